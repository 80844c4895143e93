/*
 * Edits the voice-insert parameters kept as one text. The constructor parses the text into a
 * TVIParams and shows the path, the position, the probability, the level and the expiry. OK writes
 * them back with FormatVIParams. EditVoiceInsert runs the dialog modally and replaces the caller's
 * text only when it is accepted. The path comes from typing, from a file or folder dialog, or from
 * a recorder process started with this dialog's native handle. A message from the recorder makes
 * WndProc put the first entry of the library's temporary playlist into the path. FResult starts as
 * the input text, so Result returns it unchanged until OK succeeds.
 */
#include "clipsmith/widgets/frm_editvi.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstring>

#include "audio/m3u_playlist.h"
#include "clipsmith/widgets/cs_dialogs.h"
#include "foundation/BaseType.h"
#include "foundation/com_lang.h"
#include "foundation/com_paths.h"
#include "foundation/hx_datetime.h"
#include "foundation/hx_math.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "foundation/kv_utils.h"
#include "platform/process.h"
#include "platform/widgets/qt_filedialog.h"
#include "platform/winmsg/winmsg_messages.h"

namespace frm_editvi {

// Sets the object name and returns the same pointer, so a widget is created, named and used in one
// expression.
template <class T>
T* Named(T* widget, const QString& name) {
  widget->setObjectName(name);
  return widget;
}

// The slider's tenths as text: -300 gives "-30.0 dB" and 15 gives "1.5 dB".
QString LevelText(int tenths) { return QString::asprintf("%.1f dB", tenths / 10.0); }

}  // namespace frm_editvi

using frm_editvi::Named;

TVoiceInsertFrm::TVoiceInsertFrm(const QString& paramsText, QWidget* parent)
    : TFormEx(QStringLiteral("VoiceInsertFrm"), parent), FInput(paramsText), FResult(paramsText) {
  setWindowTitle(QStringLiteral("Voice Insert"));
  TVIParams params;
  // Init gives every field its default before the parse, and the parse result is not checked.
  params.Init();
  (void)ParseVIParams(paramsText, params);  // a short text keeps the defaults

  edPath = Named(new QLineEdit(params.Path, this), QStringLiteral("edPath"));
  btPath = Named(new QToolButton(this), QStringLiteral("btPath"));
  btPath->setText(QStringLiteral("..."));
  pmPath = Named(new QMenu(this), QStringLiteral("pmPath"));
  connect(Named(pmPath->addAction(QStringLiteral("Select file...")), QStringLiteral("miSelectFile")),
          &QAction::triggered, this, &TVoiceInsertFrm::SelectFileClick);
  connect(Named(pmPath->addAction(QStringLiteral("Select folder...")), QStringLiteral("miSelectFolder")),
          &QAction::triggered, this, &TVoiceInsertFrm::SelectFolderClick);
  connect(Named(pmPath->addAction(QStringLiteral("Record...")), QStringLiteral("miRecord")),
          &QAction::triggered, this, &TVoiceInsertFrm::RecordClick);
  connect(btPath, &QToolButton::clicked, this, &TVoiceInsertFrm::PathButtonClick);

  // Position 1 selects End, and any other value selects Start.
  rbStart = Named(new QRadioButton(QStringLiteral("Start"), this), QStringLiteral("rbStart"));
  rbEnd = Named(new QRadioButton(QStringLiteral("End"), this), QStringLiteral("rbEnd"));
  (params.Position == 1 ? rbEnd : rbStart)->setChecked(true);

  uProbability = Named(new QSpinBox(this), QStringLiteral("uProbability"));
  uProbability->setRange(0, 100);
  uProbability->setSuffix(QStringLiteral(" %"));
  uProbability->setAlignment(Qt::AlignRight);
  uProbability->setValue(params.Probability);

  tbLevel = Named(new QSlider(Qt::Horizontal, this), QStringLiteral("tbLevel"));
  tbLevel->setRange(-300, 300);
  tbLevel->setPageStep(10);
  tbLevel->setTickInterval(100);
  tbLevel->setTickPosition(QSlider::TicksBelow);
  lbLevel = Named(new QLabel(this), QStringLiteral("lbLevel"));
  lbLevel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Sized for the widest text, "-30.0 dB".
  lbLevel->setMinimumWidth(lbLevel->fontMetrics().horizontalAdvance(frm_editvi::LevelText(-300)) + ScaleDPI(4));
  connect(tbLevel, &QSlider::valueChanged, lbLevel, [this](int v) { lbLevel->setText(frm_editvi::LevelText(v)); });
  // A level of -2.34 dB becomes round(-23.4) = -23 tenths; values past ±30 dB are clamped by the
  // slider's range.
  tbLevel->setValue(DelphiRound32(params.Level * 10));
  // When the level is 0, the slider's starting value, setValue emits nothing, so the text is also
  // set directly.
  lbLevel->setText(frm_editvi::LevelText(tbLevel->value()));

  chExpires = Named(new QCheckBox(QStringLiteral("Do not play after"), this), QStringLiteral("chExpires"));
  dpExpires = Named(new QDateTimeEdit(DateTimeToQt(params.Expires), this), QStringLiteral("dpExpires"));
  dpExpires->setCalendarPopup(true);
  chExpires->setChecked(params.Expiration);
  // The date editor is enabled only while the box is ticked, both here and through the toggle
  // connection.
  dpExpires->setEnabled(params.Expiration);
  connect(chExpires, &QCheckBox::toggled, dpExpires, &QWidget::setEnabled);

  auto* buttons = CreateOkCancelButtons(this, btOK, btCancel);
  btHelp = Named(buttons->addButton(QStringLiteral("?"), QDialogButtonBox::HelpRole), QStringLiteral("btHelp"));
  btHelp->setAutoDefault(false);
  // accepted goes to OkClick rather than accept, so the path is checked before the dialog closes.
  connect(buttons, &QDialogButtonBox::accepted, this, &TVoiceInsertFrm::OkClick);
  connect(btHelp, &QPushButton::clicked, this,
          [] { ShowHelpTopic(GetHelpFile() + QStringLiteral("::/Voiceovers.htm")); });

  auto* grid = new QGridLayout;
  const auto label = [this](const QString& name, const QString& text, QWidget* buddy) {
    auto* l = Named(new QLabel(text, this), name);
    l->setBuddy(buddy);
    return l;
  };
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(edPath, 1);
  pathRow->addWidget(btPath);
  grid->addWidget(label(QStringLiteral("lbPath"), QStringLiteral("File or folder"), edPath), 0, 0);
  grid->addLayout(pathRow, 0, 1, 1, 2);
  auto* positionRow = new QHBoxLayout;
  positionRow->addWidget(rbStart);
  positionRow->addWidget(rbEnd);
  positionRow->addStretch();
  grid->addWidget(label(QStringLiteral("lbPosition"), QStringLiteral("Position"), rbStart), 1, 0);
  grid->addLayout(positionRow, 1, 1, 1, 2);
  grid->addWidget(label(QStringLiteral("lbProbability"), QStringLiteral("Probability"), uProbability), 2, 0);
  grid->addWidget(uProbability, 2, 1, Qt::AlignLeft);
  grid->addWidget(label(QStringLiteral("lbLevelCaption"), QStringLiteral("Level"), tbLevel), 3, 0);
  grid->addWidget(tbLevel, 3, 1);
  grid->addWidget(lbLevel, 3, 2);
  grid->addWidget(chExpires, 4, 0);
  grid->addWidget(dpExpires, 4, 1, Qt::AlignLeft);
  grid->setColumnStretch(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch();
  layout->addWidget(buttons);
  setMinimumWidth(ScaleDPI(420));

  // The endpoint gives the dialog a native handle, and the messages sent to it go to WndProc.
  FEndpoint = new TWinMsgEndpoint(QStringLiteral("TVoiceInsertFrm"), [this](TMessage& m) { WndProc(m); }, this);
}

TVoiceInsertFrm::~TVoiceInsertFrm() = default;

HWND TVoiceInsertFrm::Handle() const { return FEndpoint->Handle(); }

void TVoiceInsertFrm::showEvent(QShowEvent* event) {
  if (!FShown) {
    FShown = true;
    PrepareClipsmithDialog(this, QStringLiteral("Clipsmith.VI"));
  }
  TFormEx::showEvent(event);
}

void TVoiceInsertFrm::PathButtonClick() { (void)PopupMenuBelowEdit(edPath, pmPath); }

void TVoiceInsertFrm::SelectFileClick() {
  // An existing file opens the dialog in its folder with its name; anything
  // else is taken as the folder to start in.
  const QString chosen = TFileDialog::GetOpenFileName(this, QString(), edPath->text(),
                                                      QtFileFilter(GetPlayableFileFilterText()));
  // A cancelled dialog returns an empty name and leaves the path unchanged.
  if (!chosen.isEmpty()) edPath->setText(chosen);
}

void TVoiceInsertFrm::SelectFolderClick() {
  QString folder = edPath->text();
  // The dialog starts from the current text, and the path changes only when it returns true.
  if (SelectFolderDialog(folder)) edPath->setText(folder);
}

void TVoiceInsertFrm::RecordClick() {
  // By its absolute path and an argument vector: no shell, no search path.
  const QString program = ProgramFolder() + kRecorderName;
  TProcessHandle process;
  // The dialog's handle goes to the recorder as decimal text, so its messages come back to
  // WndProc; the error code is read with strerror.
  const int error = SpawnProcess({program, QString::number(Handle())}, process);
  if (error != 0) {
    ShowErrorMessage(QStringLiteral("Cannot start the recorder (%1): %2")
                         .arg(program, QString::fromLocal8Bit(std::strerror(error))));
    return;
  }
  process.Close();  // the recorder runs on its own and answers through our window
}

void TVoiceInsertFrm::LoadTempPlaylist() {
  TPlaylistEntryArr entries;
  // Only a readable, non-empty playlist changes the path: the first entry's file name is taken and
  // the rest are ignored.
  if (LoadPlaylistFile(GetLibraryTempPlaylist(), entries) == prOK && !entries.isEmpty()) {
    edPath->setText(entries.first().Filename);
  }
}

void TVoiceInsertFrm::WndProc(TMessage& m) {
  switch (m.Msg) {
    case MSG_QUERY_READY:
      // The readiness query is answered in m.Result, and other messages are left untouched.
      m.Result = READY_ANSWER;
      break;
    case MSG_LOAD_TEMP_PLAYLIST:
      LoadTempPlaylist();
      break;
    default:
      break;
  }
}

void TVoiceInsertFrm::OkClick() {
  // "|" separates the fields of the stored text, which the host reads too:
  // such a path would come back cut.
  if (edPath->text().contains(u'|')) {
    // Focus returns to the path, and the dialog stays open with FResult unchanged.
    ShowErrorMessage(QStringLiteral("The voice-insert path cannot contain \"|\"."));
    edPath->setFocus();
    return;
  }
  TVIParams params;
  params.Path = edPath->text();
  params.Position = rbEnd->isChecked() ? 1 : 0;
  params.Probability = uProbability->value();
  // The level is the slider's tenths, e.g. 15 gives 1.5 dB.
  params.Level = tbLevel->value() / 10.0;
  params.Expiration = chExpires->isChecked();
  params.Expires = DateTimeFromQt(dpExpires->dateTime());
  // FResult changes only here, so after Cancel or a rejected path Result is still the input text.
  FResult = FormatVIParams(params);
  accept();
}

// Returns whether the dialog was accepted; the caller's text is replaced only then.
bool EditVoiceInsert(QString& text, QWidget* parent) {
  TVoiceInsertFrm form(text, parent);
  if (form.exec() != QDialog::Accepted) return false;
  text = form.Result();
  return true;
}
