// Pictures of the shared dialogs and a sample form in every style, for a
// person to look at (SUITE_RENDER_DIR; run again with QT_SCALE_FACTOR=1.5).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTreeView>

#include "foundation/widgets/HxAccessibleControls.h"
#include "foundation/widgets/HxConfirmCheckBox.h"
#include "foundation/widgets/TBar.h"
#include "foundation/widgets/frm_columns.h"
#include "foundation/widgets/frm_myinputquery.h"
#include "foundation/widgets/frm_querylist_widgets.h"
#include "foundation/widgets/kv_styles.h"
#include "platform/widgets/style_manager.h"
#include "support/render_png.h"

namespace {

// Builds a parentless form with one of each control the gallery pictures, several in both enabled
// and disabled states, in a two-column grid. The caller owns the returned widget; every control is
// placed through the grid and so ends up a child of form.
QWidget* SampleForm() {
  auto* form = new QWidget;
  form->setWindowTitle(QStringLiteral("Sample"));
  auto* grid = new QGridLayout(form);
  auto* label = new QLabel(QStringLiteral("Artist:"));
  auto* edit = new THxEdit;
  edit->setText(QStringLiteral("The Band"));
  edit->SetAssociateLabel(label);
  grid->addWidget(label, 0, 0);
  grid->addWidget(edit, 0, 1);
  auto* disabled = new THxEdit;
  disabled->setText(QStringLiteral("Disabled edit"));
  disabled->setEnabled(false);
  grid->addWidget(new QLabel(QStringLiteral("Disabled:")), 1, 0);
  grid->addWidget(disabled, 1, 1);
  auto* combo = new THxComboBox;
  combo->addItems({"Include", "Exclude"});
  grid->addWidget(new QLabel(QStringLiteral("Mode:")), 2, 0);
  grid->addWidget(combo, 2, 1);
  auto* number = new THxNumberBox;
  number->setRange(0, 99);
  number->setValue(5);
  number->setSuffix(QStringLiteral(" sec"));
  grid->addWidget(new QLabel(QStringLiteral("Next track after:")), 3, 0);
  grid->addWidget(number, 3, 1);
  auto* bar = new TTBar;
  bar->setRange(0, 200);
  bar->setValue(100);
  grid->addWidget(new QLabel(QStringLiteral("Volume:")), 4, 0);
  grid->addWidget(bar, 4, 1);
  auto* group = new QGroupBox(QStringLiteral("Options"));
  auto* gl = new QVBoxLayout(group);
  auto* confirm = new THxConfirmCheckBox(QStringLiteral("Disable track"));
  confirm->setChecked(true);
  gl->addWidget(confirm);
  gl->addWidget(new QRadioButton(QStringLiteral("Radio choice")));
  auto* off = new QCheckBox(QStringLiteral("Disabled check box"));
  off->setEnabled(false);
  gl->addWidget(off);
  // Row 5, column 0, one row high and two columns wide, so the group spans the whole form width.
  grid->addWidget(group, 5, 0, 1, 2);
  auto* list = new QListWidget;
  list->addItems({"First row", "Second row (selected)", "Third row"});
  // Index 1 is the second entry, so the row whose text says "selected" is the highlighted one.
  list->setCurrentRow(1);
  list->setMaximumHeight(70);
  grid->addWidget(list, 6, 0, 1, 2);
  auto* memo = new THxMemo;
  memo->setPlainText(QStringLiteral("Memo text\nsecond line"));
  memo->setMaximumHeight(50);
  grid->addWidget(memo, 7, 0, 1, 2);
  auto* ok = new QPushButton(QStringLiteral("OK"));
  // Default makes OK show the current style's default-button look beside the plain and disabled
  // buttons.
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  auto* dis = new QPushButton(QStringLiteral("Disabled"));
  dis->setEnabled(false);
  auto* row = new QHBoxLayout;
  row->addWidget(ok);
  row->addWidget(cancel);
  row->addWidget(dis);
  grid->addLayout(row, 8, 0, 1, 2);
  return form;
}

TEST(StyleGallery, SharedDialogsInEveryStyle) {
  if (!RenderingRequested()) GTEST_SKIP() << "set SUITE_RENDER_DIR to write the pictures";
  // Zero rows and four columns: only the header labels are used, as the column names the columns
  // dialog lists below.
  QStandardItemModel model(0, 4);
  model.setHorizontalHeaderLabels({"Artist", "Title", "Album", "Year"});
  QTreeView tree;
  tree.setModel(&model);
  // Hides column 2 (Album), the same column whose item the loop below leaves unchecked.
  tree.header()->setSectionHidden(2, true);
  // The style is applied before any form of this pass is built, so every picture shows that style.
  for (const QString& style : TStyleManager::StyleNames()) {
    QString name = style;
    ASSERT_TRUE(ApplyStyle(name));
    // Spaces become underscores so the style name fits in the picture file names, e.g. "High
    // Contrast" gives "sample-High_Contrast".
    const QString tag = QString(style).replace(QLatin1Char(' '), QLatin1Char('_'));
    // unique_ptr deletes the sample form, and with it all its children, at the end of each pass.
    std::unique_ptr<QWidget> sample(SampleForm());
    RenderToPng(sample.get(), QStringLiteral("sample-") + tag);

    TRenameFrm rename;
    rename.setWindowTitle(QStringLiteral("Rename"));
    rename.edString->setText(QStringLiteral("/music/Artist - Title.mp3"));
    RenderToPng(&rename, QStringLiteral("rename-") + tag);

    TColumnsFrm columns;
    // Points at the tree declared outside the loop, which outlives each dialog built inside it.
    columns.List = &tree;
    for (int i = 0; i < 4; ++i) {
      // Passing columns.ListView1 as the parent adds the item to that list, which then owns it.
      auto* item = new QListWidgetItem(model.headerData(i, Qt::Horizontal).toString(), columns.ListView1);
      // Only index 2 is unchecked, matching the hidden Album section of the tree.
      item->setCheckState(i == 2 ? Qt::Unchecked : Qt::Checked);
    }
    RenderToPng(&columns, QStringLiteral("columns-") + tag);

    TQueryListFrm list;
    list.setWindowTitle(QStringLiteral("Genre list"));
    list.Memo1->setPlainText(QStringLiteral("Blues\nJazz\nPop\nRock"));
    RenderToPng(&list, QStringLiteral("querylist-") + tag);
  }
  // Puts back the system style so tests that run later do not inherit the last style in the list.
  TStyleManager::SetSystemStyle();
}

}  // namespace
