/*
 * Builds the library-update scheduling dialog in the constructor, fills it from the ini on the
 * first show and writes every control back to the ini in done(), so any close saves what was
 * entered. Schedule reads the controls into a TScheduleOptions and builds a command line from
 * them. It has the command checked, wraps it with the days and the time into an event record and
 * sends that record to the host window with a timeout. Each main option box's toggled signal runs
 * UpdateEnabled, which greys that option's level box and skip box while it is off. Times are kept
 * as fractions of a day.
 */
#include "frm_scheduleupdate.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTextBlock>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <cmath>

#include "cb_schedule.h"
#include "foundation/com_baseini.h"
#include "foundation/com_paths.h"
#include "foundation/hx_errors.h"
#include "foundation/hx_msgbox.h"
#include "foundation/kv_taglist.h"
#include "foundation/widgets/HxAccessibleControls.h"
#include "foundation/widgets/com_lang_widgets.h"
#include "foundation/widgets/hx_formfonts.h"
#include "platform/widgets/qt_colors.h"
#include "platform/widgets/style_manager.h"
#include "store/widgets/HxTagsList.h"

namespace {

// Sets the object name and returns the same widget, so creating and naming fit in one expression.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// A box that edits a level in tenths within [min, max]. For example, the target loudness box
// accepts -60.0 to 100.0.
THxNumberBox* LevelBox(QWidget* parent, const char* name, double min, double max) {
  auto* box = Named(new THxNumberBox(parent), name);
  box->setDecimals(1);
  box->setSingleStep(0.1);
  box->setRange(min, max);
  return box;
}

// Keeps only the fraction of the day and turns it into milliseconds. floor keeps the fraction in
// [0, 1) even for negative values: -0.25 gives 0.75, which is 64,800,000 ms, or 18:00. The modulo
// turns a fraction that rounds up to a whole day back into midnight.
QTime TimeOfDay(TDateTime t) {
  const double frac = t - std::floor(t);
  return QTime::fromMSecsSinceStartOfDay(int(std::lround(frac * 86400000.0)) % 86400000);
}

// The inverse of TimeOfDay with a zero date part: 18:00 is 64,800,000 ms, which gives 0.75.
TDateTime FromTimeOfDay(const QTime& t) { return t.msecsSinceStartOfDay() / 86400000.0; }

}  // namespace

// Only builds and wires the controls; their values come from the ini on the first show.
TScheduleUpdateFrm::TScheduleUpdateFrm(TBaseIni& ini, const QString& libraryName, HWND host, HWND self,
                                       QWidget* parent)
    : TFormEx(QStringLiteral("ScheduleUpdateFrm"), parent), FIni(ini), FLibraryName(libraryName), FHost(host),
      FSelf(self) {
  setWindowTitle(QStringLiteral("Schedule library update"));
  auto* root = new QVBoxLayout(this);

  auto* lbFolders = Named(new QLabel(QStringLiteral("Music folders to scan:"), this), "lbFolders");
  root->addWidget(lbFolders);
  auto* folderRow = new QHBoxLayout;
  // No wrapping, so each folder stays on one visible line; AddFolder and DeleteFolderLine work one
  // line at a time.
  mmFolders = Named(new THxMemo(this), "mmFolders");
  mmFolders->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmFolders->SetAssociateLabel(lbFolders);
  folderRow->addWidget(mmFolders, 1);
  auto* folderButtons = new QVBoxLayout;
  btAddFolder = Named(new QPushButton(QStringLiteral("Add folder..."), this), "btAddFolder");
  btDelFolder = Named(new QPushButton(QStringLiteral("Delete line"), this), "btDelFolder");
  folderButtons->addWidget(btAddFolder);
  folderButtons->addWidget(btDelFolder);
  folderButtons->addStretch();
  folderRow->addLayout(folderButtons);
  root->addLayout(folderRow, 1);

  auto* dayRow = new QHBoxLayout;
  const QLocale locale = QLocale::system();
  for (int i = 0; i < 7; ++i) {
    // Qt numbers the days Monday 1 .. Sunday 7; the boxes are Sunday first.
    const int qtDay = i == 0 ? 7 : i;
    cbDay[i] = new QCheckBox(locale.dayName(qtDay, QLocale::ShortFormat), this);
    // Object names follow the record index (cb_0 is Sunday), not the position on screen.
    cbDay[i]->setObjectName(QStringLiteral("cb_%1").arg(i));
  }
  // The record keeps Sunday first; only where the boxes sit follows the locale.
  const bool mondayFirst = locale.firstDayOfWeek() == Qt::Monday;
  // With Monday first, k = 0 places box 1 (Monday) and k = 6 places (6 + 1) % 7 = 0 (Sunday),
  // which goes last. Otherwise the boxes sit in record order.
  for (int k = 0; k < 7; ++k) dayRow->addWidget(cbDay[mondayFirst ? (k + 1) % 7 : k]);
  dayRow->addSpacing(ScaleDPI(16));
  auto* lbTime = Named(new QLabel(QStringLiteral("Time:"), this), "lbTime");
  dtTime = Named(new QTimeEdit(this), "dtTime");
  // The event runs at whole minutes: no seconds, whatever the locale shows.
  QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
  // A format such as "HH:mm:ss" becomes "HH:mm"; a format without ":ss" is left as it is.
  timeFormat.remove(QStringLiteral(":ss"));
  dtTime->setDisplayFormat(timeFormat);
  lbTime->setBuddy(dtTime);
  dayRow->addWidget(lbTime);
  dayRow->addWidget(dtTime);
  dayRow->addStretch();
  root->addLayout(dayRow);

  auto* grid = new QGridLayout;
  int row = 0;
  // Puts a main box, its optional level box and its skip box on the next grid row, in columns 0, 1
  // and 2. row is captured by reference, so each call moves down one row. A null level leaves
  // column 1 empty. Only the main box is connected, because the level and skip controls follow its
  // state.
  auto addOption = [&](QCheckBox*& main, const char* mainName, const QString& mainText, THxNumberBox* level,
                       QCheckBox*& skip, const char* skipName, const QString& skipText) {
    main = Named(new QCheckBox(mainText, this), mainName);
    skip = Named(new QCheckBox(skipText, this), skipName);
    grid->addWidget(main, row, 0);
    if (level) grid->addWidget(level, row, 1);
    grid->addWidget(skip, row, 2);
    connect(main, &QCheckBox::toggled, this, &TScheduleUpdateFrm::UpdateEnabled);
    ++row;
  };
  edTargetLufs = LevelBox(this, "edTargetLufs", -60, 100);
  edTargetLufs->setSuffix(QStringLiteral(" LUFS"));
  addOption(cbNormalize, "cbNormalize", QStringLiteral("Normalize tracks"), edTargetLufs, cbNormalizeSkip,
            "cbNormalizeSkip", QStringLiteral("Skip tracks with non-zero Playback level tag"));
  addOption(cbSilence, "cbSilence", QStringLiteral("Trim silence"), nullptr, cbSilenceSkip, "cbSilenceSkip",
            QStringLiteral("Skip tracks with Start and/or End set"));
  edMixThreshold = LevelBox(this, "edMixThreshold", -90, 100);
  edMixThreshold->setSuffix(QStringLiteral(" dB"));
  addOption(cbMix, "cbMix", QStringLiteral("Set mix point based on level"), edMixThreshold, cbMixSkip, "cbMixSkip",
            QStringLiteral("Skip tracks with Mix set"));
  addOption(cbBPM, "cbBPM", QStringLiteral("Get tracks BPM"), nullptr, cbBPMSkip, "cbBPMSkip",
            QStringLiteral("Skip tracks with BPM set"));
  edMixStartThreshold = LevelBox(this, "edMixStartThreshold", -90, 100);
  edMixStartThreshold->setSuffix(QStringLiteral(" dB"));
  addOption(cbMixStart, "cbMixStart", QStringLiteral("Detect Mix Start based on level"), edMixStartThreshold,
            cbMixStartSkip, "cbMixStartSkip", QStringLiteral("Skip tracks with Mix Start set"));
  // The empty column 3 takes the spare width, so the used columns keep their natural width on the
  // left.
  grid->setColumnStretch(3, 1);
  root->addLayout(grid);

  auto* tagsRow = new QHBoxLayout;
  cbAddTags = Named(new QCheckBox(QStringLiteral("Add tags"), this), "cbAddTags");
  connect(cbAddTags, &QCheckBox::toggled, this, &TScheduleUpdateFrm::UpdateEnabled);
  tlTags = Named(new TTagsList(this), "tlTags");
  tlTags->SetHideDelButton(false);
  tagsRow->addWidget(cbAddTags);
  tagsRow->addWidget(tlTags, 1);
  root->addLayout(tagsRow);
  cbAddTagsOnlyNew = Named(new QCheckBox(QStringLiteral("Only if a track has no tags"), this), "cbAddTagsOnlyNew");
  root->addWidget(cbAddTagsOnlyNew);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btSchedule = Named(new QPushButton(QStringLiteral("Schedule"), this), "btSchedule");
  btClose = Named(new QPushButton(QStringLiteral("Close"), this), "btClose");
  // Enter in the dialog presses Schedule.
  btSchedule->setDefault(true);
  buttons->addWidget(btSchedule);
  buttons->addWidget(btClose);
  root->addLayout(buttons);

  connect(btAddFolder, &QPushButton::clicked, this, &TScheduleUpdateFrm::AddFolder);
  connect(btDelFolder, &QPushButton::clicked, this, &TScheduleUpdateFrm::DeleteFolderLine);
  connect(btSchedule, &QPushButton::clicked, this, &TScheduleUpdateFrm::Schedule);
  // Close rejects the dialog, but done() still stores the controls.
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
  resize(ScaleDPI(620), ScaleDPI(460));
}

// The setup runs on the first show only. The fixed width of cbAddTags is measured after
// translation and the form font are applied, so it fits the final caption. The tag list file is
// set before LoadControls puts the stored tags in.
void TScheduleUpdateFrm::showEvent(QShowEvent* event) {
  if (!FShown) {
    FShown = true;
    try {
      TranslateForm(this, QStringLiteral("Libupdate.Captions"), false);
    } catch (const Exception&) {
      // An unreadable language file leaves the built-in captions.
    }
    ApplyDefaultFormFont(this);
    cbAddTags->setFixedWidth(cbAddTags->fontMetrics().horizontalAdvance(cbAddTags->text()) + ScaleDPI(24));
    tlTags->SetColor(TStyleManager::GetStyleColor(scEdit));
    try {
      tlTags->SetTagsFN(GetTagsListFile());
    } catch (const Exception&) {
      // Without a tag list the chips stay empty; the rest still works.
    }
    LoadControls();
  }
  TFormEx::showEvent(event);
}

// Runs for accept, reject and a window close alike. The controls are stored before the base class
// finishes closing.
void TScheduleUpdateFrm::done(int result) {
  StoreControls();
  TFormEx::done(result);
}

// Copies each ini value into its control. UpdateEnabled is called at the end because setChecked
// emits toggled only on a change. A box that stays unchecked would otherwise leave its dependent
// controls enabled.
void TScheduleUpdateFrm::LoadControls() {
  mmFolders->setPlainText(FIni.AUFolders);
  bool days[7];
  // days is filled in cbDay's Sunday-first order.
  ParseScheduleDays(FIni.AUDays, days);
  for (int i = 0; i < 7; ++i) cbDay[i]->setChecked(days[i]);
  dtTime->setTime(TimeOfDay(FIni.AUTime));
  cbNormalize->setChecked(FIni.AUNormalize);
  edTargetLufs->setValue(FIni.TargetLufs);
  cbNormalizeSkip->setChecked(FIni.NormalizeSkipNonZero);
  cbSilence->setChecked(FIni.AUSilence);
  cbSilenceSkip->setChecked(FIni.SilenceSkipNonZero);
  cbMix->setChecked(FIni.AUMix);
  edMixThreshold->setValue(FIni.MixThreshold);
  cbMixSkip->setChecked(FIni.MixSkipNonZero);
  cbBPM->setChecked(FIni.AUBPM);
  cbBPMSkip->setChecked(FIni.BpmSkip);
  cbMixStart->setChecked(FIni.AUMixStart);
  edMixStartThreshold->setValue(FIni.MixStartThreshold);
  cbMixStartSkip->setChecked(FIni.MixStartSkipNonZero);
  cbAddTags->setChecked(FIni.AUAddTags);
  tlTags->SetTagsString(FIni.AUTags);
  cbAddTagsOnlyNew->setChecked(FIni.AUAddTagsOnlyNew);
  UpdateEnabled();
}

void TScheduleUpdateFrm::StoreControls() {
  FIni.AUFolders = mmFolders->toPlainText();
  // Only the time of day is stored, as a fraction with a zero date.
  FIni.AUTime = FromTimeOfDay(dtTime->time());
  bool days[7];
  for (int i = 0; i < 7; ++i) days[i] = cbDay[i]->isChecked();
  FIni.AUDays = FormatScheduleDays(days);
  FIni.AUNormalize = cbNormalize->isChecked();
  FIni.TargetLufs = edTargetLufs->value();
  FIni.NormalizeSkipNonZero = cbNormalizeSkip->isChecked();
  FIni.AUSilence = cbSilence->isChecked();
  FIni.SilenceSkipNonZero = cbSilenceSkip->isChecked();
  FIni.AUMix = cbMix->isChecked();
  FIni.MixThreshold = edMixThreshold->value();
  FIni.MixSkipNonZero = cbMixSkip->isChecked();
  FIni.AUBPM = cbBPM->isChecked();
  FIni.BpmSkip = cbBPMSkip->isChecked();
  FIni.AUMixStart = cbMixStart->isChecked();
  FIni.MixStartThreshold = edMixStartThreshold->value();
  FIni.MixStartSkipNonZero = cbMixStartSkip->isChecked();
  FIni.AUAddTags = cbAddTags->isChecked();
  FIni.AUTags = tlTags->TagsString();
  FIni.AUAddTagsOnlyNew = cbAddTagsOnlyNew->isChecked();
}

// Each level box and skip box follows its main box. Silence and BPM have no level box, so only
// their skip boxes change.
void TScheduleUpdateFrm::UpdateEnabled() {
  edTargetLufs->setEnabled(cbNormalize->isChecked());
  cbNormalizeSkip->setEnabled(cbNormalize->isChecked());
  cbSilenceSkip->setEnabled(cbSilence->isChecked());
  edMixThreshold->setEnabled(cbMix->isChecked());
  cbMixSkip->setEnabled(cbMix->isChecked());
  cbBPMSkip->setEnabled(cbBPM->isChecked());
  edMixStartThreshold->setEnabled(cbMixStart->isChecked());
  cbMixStartSkip->setEnabled(cbMixStart->isChecked());
  tlTags->setEnabled(cbAddTags->isChecked());
  cbAddTagsOnlyNew->setEnabled(cbAddTags->isChecked());
}

// Appends the chosen folder as a new line. A break is added only when the text is non-empty and
// does not already end in one. So "C:\A" becomes "C:\A\nC:\B" and an empty memo becomes just
// "C:\B". A cancelled folder choice changes nothing.
void TScheduleUpdateFrm::AddFolder() {
  QString folder;
  if (!SelectFolderDialog(folder)) return;
  QString text = mmFolders->toPlainText();
  if (!text.isEmpty() && !text.endsWith(u'\n')) text += u'\n';
  mmFolders->setPlainText(text + folder);
}

// Removes the line that holds the caret, together with one line break. A block's length counts its
// trailing separator, so end is the position just before it. With "A\nB", a caret in A removes
// 0..2 ("A\n") and leaves "B". A caret in B removes 1..3 ("\nB") and leaves "A". A single line is
// cleared to an empty memo.
void TScheduleUpdateFrm::DeleteFolderLine() {
  QTextCursor c = mmFolders->textCursor();
  const QTextBlock line = c.block();
  const int end = line.position() + line.length() - 1;  // before the line break
  if (line.next().isValid()) {
    c.setPosition(line.position());
    c.setPosition(line.next().position(), QTextCursor::KeepAnchor);
  } else if (line.previous().isValid()) {
    // The last line takes the break before it along.
    c.setPosition(line.position() - 1);
    c.setPosition(end, QTextCursor::KeepAnchor);
  } else {
    c.setPosition(line.position());
    c.setPosition(end, QTextCursor::KeepAnchor);
  }
  c.removeSelectedText();
}

// Steps in order: require at least one folder, read the options, build the command, check it, then
// build the record and send it. The first failed step shows an error and returns before anything
// is sent. The dialog stays open in every case.
void TScheduleUpdateFrm::Schedule() {
  const QStringList folders = ScheduleFolderLines(mmFolders->toPlainText());
  if (folders.isEmpty()) {
    MyMessageBox(QStringLiteral("No source folders are specified."), QStringLiteral("Error"), MB_ICONERROR);
    return;
  }
  TScheduleOptions o;
  o.Normalize = cbNormalize->isChecked();
  o.TargetLufs = edTargetLufs->value();
  o.NormalizeSkip = cbNormalizeSkip->isChecked();
  o.Silence = cbSilence->isChecked();
  o.SilenceSkip = cbSilenceSkip->isChecked();
  o.MixPoint = cbMix->isChecked();
  o.MixThreshold = edMixThreshold->value();
  o.MixSkip = cbMixSkip->isChecked();
  o.BPM = cbBPM->isChecked();
  o.BPMSkip = cbBPMSkip->isChecked();
  o.MixStart = cbMixStart->isChecked();
  o.MixStartThreshold = edMixStartThreshold->value();
  o.MixStartSkip = cbMixStartSkip->isChecked();
  o.AddTags = cbAddTags->isChecked();
  o.AddTagsOnlyNew = cbAddTagsOnlyNew->isChecked();
  o.Tags = tlTags->TagsString();
  // The system locale's decimal point is passed to the command builder along with the level
  // values.
  const QString command = BuildScheduleCommand(o, FLibraryName, folders, QLocale::system().decimalPoint().at(0));
  // Tags are split only when adding tags is on; otherwise an empty list is checked.
  const QStringList tags = o.AddTags ? TKVTags::SplitTagsString(o.Tags) : QStringList();
  // An empty reason means the command passed the check.
  if (const QString why = CheckScheduleCommand(FLibraryName, folders, command, tags); !why.isEmpty()) {
    MyMessageBox(why, QStringLiteral("Error"), MB_ICONERROR);
    return;
  }
  bool days[7];
  for (int i = 0; i < 7; ++i) days[i] = cbDay[i]->isChecked();
  // The record uses the same Sunday-first day order and the same day fraction that StoreControls
  // writes.
  const TScheduleEventData record = MakeScheduleEvent(days, FromTimeOfDay(dtTime->time()), command);
  LRESULT result = 0;
  // No host window (0) means nothing is sent. SMTO_ABORTIFHUNG makes the send fail early on a hung
  // host; otherwise it waits up to kScheduleSendTimeoutMs.
  const bool sent = FHost != 0 && SendCopyDataTimeout(FHost, FSelf, {COPYDATA_SCHEDULE_EVENT, RecordBytes(record)},
                                                      SMTO_ABORTIFHUNG, kScheduleSendTimeoutMs, &result);
  // Success needs a completed send and a reply of exactly 1. Any other reply, a timeout or a
  // missing host shows the error message.
  if (sent && result == 1) {
    MyMessageBox(QStringLiteral("Automatic library update successfully scheduled. Event added to Kestrova "
                                "scheduler under \"LibraryUpdate-%1\" name.")
                     .arg(FLibraryName),
                 QStringLiteral("Success"), MB_ICONINFORMATION);
  } else {
    MyMessageBox(QStringLiteral("An error occurred while scheduling automatic library update. Please start "
                                "Cratebook from within Kestrova."),
                 QStringLiteral("Error"), MB_ICONERROR);
  }
}
