/*
 * Shared helpers for the block rule dialogs, plus the "Add Track List" dialog. TrackListReference
 * packs a path and three options into one "path*HEX" string. BlockRulePickers holds the file and
 * folder pickers that PickFolderInto and PickPlaylistInto call. SmallButton and PrepareRuleDialog
 * give every dialog a compact button and a one-time translation and font setup. TfrmAddTrackList
 * collects a path and the options, and on OK with a non-empty path stores the reference in res and
 * accepts.
 */
#include "frm_tracklist.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/com_lang.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"

QString TrackListReference(const QString& path, bool random, bool recurse, bool ignoreRepeatProtection) {
  int flags = 0;
  if (random) flags |= tlRandom;
  if (recurse) flags |= tlRecurse;
  if (ignoreRepeatProtection) flags |= tlIgnoreRepeatProtection;
  // The flags are joined as uppercase hexadecimal after a '*'. If the OR of the set flags were 10,
  // the result would be path + "*A"; with no flag set it is path + "*0".
  return path + u'*' + QString::number(flags, 16).toUpper();
}

QString M3uPlaylistFilter() { return QStringLiteral("M3U Playlist|*.m3u;*.m3u8"); }

TBlockRulePickers& BlockRulePickers() {
  // A function-local static is built on the first call and shared by every caller. Assigning
  // through the returned reference changes the picker for all dialogs from then on.
  static TBlockRulePickers pickers{OpenExistingFileDialog, SelectFolderDialog};
  return pickers;
}

QPushButton* SmallButton(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  // The width is the larger of ScaleDPI(28) and the text's advance plus ScaleDPI(20). When
  // ScaleDPI returns its argument, a text 30 px wide gives 50, and "?" keeps the 28 minimum.
  b->setFixedWidth(std::max(ScaleDPI(28), b->fontMetrics().horizontalAdvance(text) + ScaleDPI(20)));
  return b;
}

void PrepareRuleDialog(QWidget* form, const QString& section) {
  // A translation error is shown as a message instead of leaving showEvent, and the font is
  // applied either way.
  try {
    TranslateForm(form, section, false);
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
  }
  ApplyDefaultFormFont(form);
}

void PickFolderInto(QLineEdit* edit) {
  QString folder = edit->text();
  // A missing picker, or one that returns false, leaves the field as it was.
  if (BlockRulePickers().PickFolder && BlockRulePickers().PickFolder(folder)) edit->setText(folder);
}

void PickPlaylistInto(QWidget* parent, QLineEdit* edit) {
  if (!BlockRulePickers().OpenFile) return;
  const QString file = BlockRulePickers().OpenFile(parent, M3uPlaylistFilter(), QStringLiteral("m3u"));
  // An empty result, as on cancel, keeps the field's old text.
  if (!file.isEmpty()) edit->setText(file);
}

TfrmAddTrackList::TfrmAddTrackList(QWidget* parent) : TFormEx(QStringLiteral("frmAddTrackList"), parent) {
  setWindowTitle(QStringLiteral("Add Track List"));
  auto* label = new QLabel(QStringLiteral("Playlist/folder:"), this);
  label->setObjectName(QStringLiteral("Label1"));
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setMinimumWidth(ScaleDPI(320));
  label->setBuddy(Edit1);
  btPlaylist = new QPushButton(QStringLiteral("Select playlist..."), this);
  btPlaylist->setObjectName(QStringLiteral("btPlaylist"));
  btFolder = new QPushButton(QStringLiteral("Select folder..."), this);
  btFolder->setObjectName(QStringLiteral("btFolder"));
  RadioButton1 = new QRadioButton(QStringLiteral("Random"), this);
  RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
  // Both radio buttons have the same parent and are its only ones, so they exclude each other: "In
  // order" is set exactly when "Random" is not.
  RadioButton1->setChecked(true);
  RadioButton2 = new QRadioButton(QStringLiteral("In order"), this);
  RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
  CheckBox1 = new QCheckBox(QStringLiteral("Recurse subfolders"), this);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  CheckBox2 = new QCheckBox(QStringLiteral("Ignore repeat protection rules"), this);
  CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
  CheckBox2->setChecked(true);
  btHelp = SmallButton(this, "btHelp", QStringLiteral("?"));

  auto* root = new QVBoxLayout(this);
  root->addWidget(label);
  root->addWidget(Edit1);
  auto* pick = new QHBoxLayout;
  pick->addWidget(btPlaylist);
  pick->addWidget(btFolder);
  pick->addStretch();
  root->addLayout(pick);
  auto* order = new QHBoxLayout;
  order->addWidget(RadioButton1);
  order->addWidget(RadioButton2);
  order->addStretch();
  root->addLayout(order);
  root->addWidget(CheckBox1);
  root->addWidget(CheckBox2);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(btHelp);
  QDialogButtonBox* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  bottom->addWidget(buttons, 1);
  root->addLayout(bottom);
  // OK goes through OkClick rather than accept, so an empty path keeps the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, &TfrmAddTrackList::OkClick);
  // Auto-default is off so that Enter in Edit1 reaches OK instead of opening a picker.
  for (QPushButton* b : {btPlaylist, btFolder}) b->setAutoDefault(false);
  connect(btPlaylist, &QPushButton::clicked, this, [this] { PickPlaylistInto(this, Edit1); });
  connect(btFolder, &QPushButton::clicked, this, [this] { PickFolderInto(Edit1); });
  connect(btHelp, &QPushButton::clicked, this,
          [] { ShowHelpTopic(GetHelpFile() + QStringLiteral("::/using_track_list.htm")); });
}

void TfrmAddTrackList::showEvent(QShowEvent* event) {
  if (!FShown) {
    FShown = true;
    PrepareRuleDialog(this, QStringLiteral("TrackList.Captions"));
  }
  TFormEx::showEvent(event);
}

void TfrmAddTrackList::OkClick() {
  // Because of the trimming, a path of only spaces counts as empty, and res gets the path without
  // its outer spaces.
  const QString path = Edit1->text().trimmed();
  if (path.isEmpty()) {
    MyMessageBox(QStringLiteral("Please select playlist/folder."), QStringLiteral("Error"), MB_OK | MB_ICONERROR);
    return;
  }
  // res is set only on this path, so after Cancel or the empty-path error it keeps whatever it
  // held before.
  res = TrackListReference(path, RadioButton1->isChecked(), CheckBox1->isChecked(), CheckBox2->isChecked());
  accept();
}
