/*
 * Builds the "Select Track" dialog: a text field for a block intro or outro source, buttons that
 * fill it from a playlist picker, a playable-file picker or the track-list dialog, a button that
 * clears it, and the track-list processing check box. The text moves from FRes into the field on
 * the first show and from the field back into FRes only on OK. EditBlockSource wraps that round
 * trip: it seeds FRes and the check box, runs the dialog modally and copies both back to the
 * caller only when the dialog is accepted.
 */
#include "frm_selecttrack.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/com_paths.h"
#include "foundation/kv_utils.h"
#include "frm_tracklist.h"

TSelectTrackFrm::TSelectTrackFrm(QWidget* parent) : TFormEx(QStringLiteral("SelectTrackFrm"), parent) {
  setWindowTitle(QStringLiteral("Select Track"));
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setMinimumWidth(ScaleDPI(360));
  // Picker buttons are not auto-default, so a focused picker does not become the default button
  // and Enter does not fire it.
  const auto button = [this](const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
  };
  btPlaylist = button("btPlaylist", QStringLiteral("Playlist"));
  btTrack = button("btTrack", QStringLiteral("Track"));
  btTrackList = button("btTrackList", QStringLiteral("Track List"));
  btClear = button("btClear", QStringLiteral("Clear"));
  chProcessTrackList = new QCheckBox(QStringLiteral("Process Track List while generating playlists"), this);
  chProcessTrackList->setObjectName(QStringLiteral("chProcessTrackList"));

  auto* root = new QVBoxLayout(this);
  root->addWidget(Edit1);
  auto* sources = new QHBoxLayout;
  for (QPushButton* b : {btPlaylist, btTrack, btTrackList, btClear}) sources->addWidget(b);
  sources->addStretch();
  root->addLayout(sources);
  root->addWidget(chProcessTrackList);
  QDialogButtonBox* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  root->addWidget(buttons);
  // FRes is assigned only here, so Cancel or closing the window leaves it as the caller set it.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    FRes = Edit1->text();
    accept();
  });
  connect(btPlaylist, &QPushButton::clicked, this, [this] { PickPlaylistInto(this, Edit1); });
  connect(btTrack, &QPushButton::clicked, this, [this] {
    // With no open-file picker registered the Track button does nothing; an empty result, as from
    // a cancelled file dialog, keeps the current text.
    if (!BlockRulePickers().OpenFile) return;
    const QString file = BlockRulePickers().OpenFile(this, GetPlayableFileFilterText(), QString());
    if (!file.isEmpty()) Edit1->setText(file);
  });
  connect(btTrackList, &QPushButton::clicked, this, &TSelectTrackFrm::TrackListClick);
  connect(btClear, &QPushButton::clicked, Edit1, &QLineEdit::clear);
}

void TSelectTrackFrm::showEvent(QShowEvent* event) {
  // Only the first show translates the captions and copies FRes into the field, so FRes must be
  // set before exec; a later show keeps what the user typed.
  if (!FShown) {
    FShown = true;
    PrepareRuleDialog(this, QStringLiteral("Ads.SelectTrack.Captions"));
    Edit1->setText(FRes);
  }
  TFormEx::showEvent(event);
}

void TSelectTrackFrm::TrackListClick() {
  // The track-list dialog is the shared one, so its texts are in "lang.ini".
  const TLanguageFileScope lang(QStringLiteral("lang.ini"));
  TfrmAddTrackList frm(this);
  frm.CheckBox2->setChecked(true);
  // The track-list dialog's reference replaces the whole text only on its OK; cancelling it leaves
  // the field alone.
  if (frm.exec() == QDialog::Accepted) Edit1->setText(frm.res);
}

bool EditBlockSource(QWidget* parent, QString& source, bool& processTrackList) {
  TSelectTrackFrm frm(parent);
  frm.FRes = source;
  frm.chProcessTrackList->setChecked(processTrackList);
  // On Cancel the function returns before touching either argument, so both keep the caller's
  // values.
  if (frm.exec() != QDialog::Accepted) return false;
  source = frm.FRes;
  processTrackList = frm.chProcessTrackList->isChecked();
  return true;
}
