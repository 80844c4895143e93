/*
 * Builds the "Send to playlist" dialog: four radio buttons in one button group with ids 1 to 4,
 * and a default Send button that accepts the dialog. InsertPosition and SetInsertPosition turn the
 * checked button into that number and back. The captions are translated and the default form font
 * applied once, on the first show.
 */
#include "frm_toplayer.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "cb_export.h"
#include "foundation/hx_errors.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"

using namespace Qt::StringLiterals;

TToPlayerFrm::TToPlayerFrm(QWidget* parent) : TFormEx(u"ToPlayerFrm"_s, parent) {
  setWindowTitle(u"Send to playlist"_s);
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox;
  group->setObjectName(u"gbPosition"_s);
  auto* groupLayout = new QVBoxLayout(group);
  auto* buttons = new QButtonGroup(this);
  // The object names are what the translation section and the tests look the buttons up by, so
  // they must stay in step with the captions' order.
  const char* names[4] = {"rbEnd", "rbAfterPlaying", "rbAfterSelection", "rbReplace"};
  const QString captions[4] = {u"End of the playlist"_s, u"After playing track"_s, u"After selection"_s,
                               u"Replace playlist"_s};
  for (int i = 0; i < 4; ++i) {
    rbPosition[i] = new QRadioButton(captions[i]);
    rbPosition[i]->setObjectName(QString::fromLatin1(names[i]));
    // The group id is the array index plus one, the same number InsertPosition returns for that
    // button.
    buttons->addButton(rbPosition[i], i + 1);
    groupLayout->addWidget(rbPosition[i]);
  }
  layout->addWidget(group);
  btSend = new QPushButton(u"Send to player"_s);
  btSend->setObjectName(u"btSend"_s);
  btSend->setDefault(true);
  connect(btSend, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(btSend);
  layout->addLayout(row);
  setMinimumWidth(DPISize(260));
}

int TToPlayerFrm::InsertPosition() const {
  // Scans in array order, so the first checked button gives the result; with none checked, 0 is
  // returned.
  for (int i = 0; i < 4; ++i)
    if (rbPosition[i]->isChecked()) return i + 1;
  return 0;
}

void TToPlayerFrm::SetInsertPosition(int position) {
  // The position is passed through ValidInsertPosition first, then shifted down by one to index
  // the 0-based array.
  rbPosition[ValidInsertPosition(position) - 1]->setChecked(true);
}

void TToPlayerFrm::showEvent(QShowEvent* event) {
  // The flag keeps a second show from translating and setting the font again.
  if (!FTranslated) {
    FTranslated = true;
    ApplyDefaultFormFont(this);
    try {
      TranslateForm(this, u"SendToPlayer.Captions"_s, false);
    } catch (const Exception& e) {
      qWarning("Cratebook: %s", qUtf8Printable(e.Message()));
    }
  }
  TFormEx::showEvent(event);
}
