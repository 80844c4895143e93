/*
 * Holds the settings model and the process-wide state around it: the schedule's marks, the ad
 * parameters, and the profile settings object. Each of these is described to the settings streamer
 * by a StaticClassInfo table. The file also holds the folder and profile paths and the current
 * settings instance. InitAdSettings runs first: it registers the classes, picks the data folder
 * and installs a fresh TSpotwellIni, which later code reaches through AdSettings or AdSettingsPtr.
 * Profile switches go through SaveAndReset, which can save the current settings, then installs a
 * new object and drops the active-ads cache; the new profile path is set and read after that. The
 * user folder, the current profile and the settings pointer share one mutex in TState.
 */
#include "ad_settings.h"

#include "ad_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/com_bootstrap.h"
#include "foundation/com_paths.h"
#include "foundation/hx_assert.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_msgbox.h"
#include "foundation/hx_utils.h"
#include "kv_preset_list.h"
#include "platform/secret_store.h"

using namespace Qt::StringLiterals;

namespace {

// Binds the cipher text to this one setting: a value copied into another
// protected field does not decrypt there.
constexpr char kPasswordPurpose[] = "spotwell/RemotePassword";

// Adds a trailing slash so callers can append names directly; an empty path stays empty rather
// than becoming "/".
QString WithDelimiter(const QString& path) {
  if (path.isEmpty() || path.endsWith(u'/')) return path;
  return path + u'/';
}

/// The class name of a failure for the messages that show it.
QString ErrorClassName(const Exception& e) {
  // The first matching cast wins, so a class checked earlier is reported instead of any class it
  // derives from.
  if (dynamic_cast<const EFCreateError*>(&e)) return QStringLiteral("EFCreateError");
  if (dynamic_cast<const EFOpenError*>(&e)) return QStringLiteral("EFOpenError");
  if (dynamic_cast<const EWriteError*>(&e)) return QStringLiteral("EWriteError");
  if (dynamic_cast<const EReadError*>(&e)) return QStringLiteral("EReadError");
  if (dynamic_cast<const EStreamError*>(&e)) return QStringLiteral("EStreamError");
  if (dynamic_cast<const EOSError*>(&e)) return QStringLiteral("EOSError");
  return QStringLiteral("Exception");
}

/// Makes mask exactly length characters: anything else becomes all "0".
void NormaliseMask(QString& mask, int length) {
  // A 23-character hour mask becomes 24 zeros, so no hour is a block hour. A mask of the right
  // length keeps any stray characters.
  if (mask.size() != length) mask = QString(length, u'0');
}

/// Why a block mask read from a file is not what it says: a wrong length
/// (NormaliseMask then clears every block) or a character other than "0"
/// and "1" (no block there). Empty for a good mask or none at all.
QString MaskProblem(const QString& name, const QString& mask, int length, const QString& unit) {
  // An empty mask is not reported here, although NormaliseMask later turns it into all zeros.
  if (mask.isEmpty()) return QString();
  const QString head = u"Error reading TSpotwellIni.%1 (value '%2'): "_s.arg(name, mask);
  if (mask.size() != length)
    return head + u"a mask of block %1s has %2 characters, not %3, so no %1 is a block %1"_s.arg(unit)
                      .arg(mask.size())
                      .arg(length);
  // Only the first bad character is reported. The message numbers it from 1, while the block it
  // names counts from 0.
  for (qsizetype i = 0; i < mask.size(); ++i)
    if (mask[i] != u'0' && mask[i] != u'1')
      return head + u"character %1 is \"%2\", neither 0 nor 1, so %3 %4 is no block %3"_s.arg(i + 1)
                        .arg(mask[i])
                        .arg(unit)
                        .arg(i);
  return QString();
}

// Grouped so that one mutex covers all three; State creates the object on first use.
struct TState {
  std::mutex Lock;                       // guards every field below
  QString UserFolder;
  QString CurrentProfile;
  std::shared_ptr<TSpotwellIni> Settings;
};

TState& State() {
  static TState s;
  return s;
}

// An atomic outside TState, read and written without the lock; relaxed order, since no other data
// is published through it.
std::atomic<uint32_t> gHostWindow{0};

}  // namespace

// ---------------------------------------------------------------------------
// TMarkItem, TMarks

const TClassInfo& TMarkItem::StaticClassInfo() {
  // The strings name each field for the settings streamer.
  static const TClassInfo info = MakeClassInfo<TMarkItem, TCollectionItem>("TMarkItem", [](auto& b) {
    b.Int("Hour", &TMarkItem::FHour);
    b.Int("Minute", &TMarkItem::FMinute);
    b.Int("Day", &TMarkItem::FDay);
  });
  return info;
}

// Linear search that returns the first matching mark's index, or -1.
int TMarks::GetMarkIdx(int hour, int minute, int day) const {
  for (int i = 0; i < Count(); ++i) {
    const TMarkItem& m = (*this)[i];
    if (m.FDay == day && m.FHour == hour && m.FMinute == minute) return i;
  }
  return -1;
}

// Duplicates are not checked; use GetMarkIdx first when a mark must be unique.
TMarkItem& TMarks::AddMark(int hour, int minute, int day) {
  TMarkItem& m = Add();
  m.FHour = hour;
  m.FMinute = minute;
  m.FDay = day;
  return m;
}

void TMarks::CleanMarks(TSpotwellIni& settings) {
  // Walks backwards so that Delete(i) does not shift marks not yet visited.
  for (int i = Count() - 1; i >= 0; --i) {
    const TMarkItem& m = (*this)[i];
    // A mark outside 0..23 / 0..59 names no block hour or minute at all.
    const bool hourOk = m.FHour >= 0 && m.FHour < 24 && settings.GetHours(m.FHour);
    // The range tests run first, so out-of-range values never reach the index checks in GetHours
    // and GetMinutes.
    const bool minuteOk = m.FMinute >= 0 && m.FMinute < 60 && settings.GetMinutes(m.FMinute);
    if (!hourOk || !minuteOk) Delete(i);
  }
}

// Uses the process-wide settings, which AdSettingsPtr makes on first use if none exist.
void TMarks::CleanMarks() { CleanMarks(AdSettings()); }

// ---------------------------------------------------------------------------
// TAdTrackPar

TAdTrackPar::TAdTrackPar(const QString& parFileName) : FParFileName(parFileName) {}

const TClassInfo& TAdTrackPar::StaticClassInfo() {
  // Start and End2 go through accessors, so SetStoredDay can reject a day out of range.
  static const TClassInfo info = MakeClassInfo<TAdTrackPar, TSettingsComponent>("TAdTrackPar", [](auto& b) {
    using T = TAdTrackPar;
    b.Collection("Marks", &T::FMarks);
    b.Int("Priority", &T::FPriority);
    b.Bool("PriorityUpdated", &T::FPriorityUpdated);
    b.Bool("Active", &T::FActive);
    b.Bool("IsStart", &T::FIsStart);
    b.Int64("Start", {&T::StoredStart, &T::SetStoredStart});
    b.Int("StartH", &T::FStartH);
    b.Bool("IsEnd", &T::FIsEnd);
    b.Int64("End2", {&T::StoredEnd, &T::SetStoredEnd});
    b.Int("EndH", &T::FEndH);
    b.String("AType", &T::FAType);
    b.String("Comment", &T::FComment);
    b.String("DisplayGroup", &T::FDisplayGroup);
    b.String("DisplayName", &T::FDisplayName);
    b.Strings("AltTracks", &T::FAltTracks);
    b.Color("BgColor", &T::FBgColor);
  });
  return info;
}

namespace ad_settings {

/// Takes a stored day for a date, or drops the date: a day number the date
/// type cannot hold would overflow every turn into milliseconds.
void SetStoredDay(int64_t& field, bool& used, int64_t day) {
  // A day outside kFirstDay..kLastDay clears both the date and its flag before the throw, so a
  // caught error leaves no half-set date.
  if (day >= TAdTrackPar::kFirstDay && day <= TAdTrackPar::kLastDay) {
    field = day;
    return;
  }
  field = 0;
  used = false;
  throw EReadError(QStringLiteral("Property value out of range"));
}

}  // namespace ad_settings

void TAdTrackPar::SetStoredStart(int64_t day) { ad_settings::SetStoredDay(FStart, FIsStart, day); }

void TAdTrackPar::SetStoredEnd(int64_t day) { ad_settings::SetStoredDay(FEnd2, FIsEnd, day); }

// Copies field by field. The marks are added one by one into this ad's own collection, and
// FAltTracks is copied last.
void TAdTrackPar::Assign(const TAdTrackPar& source) {
  // Without this test, FMarks.Clear() would empty the source before the loop copies from it.
  if (&source == this) return;
  FDisplayName = source.FDisplayName;
  FPriority = source.FPriority;
  FActive = source.FActive;
  FIsStart = source.FIsStart;
  FStart = source.FStart;
  FStartH = source.FStartH;
  FIsEnd = source.FIsEnd;
  FEnd2 = source.FEnd2;
  FEndH = source.FEndH;
  FAType = source.FAType;
  FParFileName = source.FParFileName;
  FAdFileName = source.FAdFileName;
  FComment = source.FComment;
  FDisplayGroup = source.FDisplayGroup;
  FBgColor = source.FBgColor;
  FPriorityUpdated = source.FPriorityUpdated;
  FMarks.Clear();
  for (int i = 0; i < source.FMarks.Count(); ++i) {
    const TMarkItem& from = source.FMarks[i];
    FMarks.AddMark(from.FHour, from.FMinute, from.FDay);
  }
  FAltTracks = source.FAltTracks;
}

void TAdTrackPar::Read() {
  // A missing name or file leaves the fields as they are, without a message.
  if (FParFileName.isEmpty() || !QFileInfo::exists(FParFileName)) return;
  // Stream and parser errors are caught here and not reported.
  try {
    LoadComponentFromTextFile(*this, FParFileName);
  } catch (const EStreamError&) {
  } catch (const EParserError&) {
  }
}

bool TAdTrackPar::Save() {
  // The folder is made first, so a preset in a folder that does not exist yet can still be
  // created.
  QDir().mkpath(QFileInfo(FParFileName).absolutePath());
  AllowReplacingFile();  // a preset saved again under its name replaces it, read or not
  return SaveSettings(FParFileName);
}

void TAdTrackPar::ReportSaveError(const Exception& error) const {
  MyMessageBox(QStringLiteral("Unable to save track parameters for %1 (%2: %3)")
                   .arg(FAdFileName, ErrorClassName(error), error.Message()),
               QStringLiteral("Error"), MB_OK | MB_ICONERROR);
}

// ---------------------------------------------------------------------------
// TAdTrack, TAdTracks

const TClassInfo& TAdTrack::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TAdTrack, TCollectionItem>("TAdTrack", [](auto& b) {
    b.Object("Value", static_cast<TAdTrackPar& (TAdTrack::*)()>(&TAdTrack::Value));
  });
  return info;
}

int TAdTracks::IndexOf(const TAdTrackPar* ad) const {
  for (int i = 0; i < Count(); ++i)
    if (&(*this)[i].Value() == ad) return i;
  return -1;
}

// from may be null for a blank ad. Either way the new ad is flagged as already on the new priority
// scale, so TSpotwellIni::Read never converts it.
TAdTrackPar& TAdTracks::AddNew(const TAdTrackPar* from) {
  TAdTrackPar& ad = Add().Value();
  if (from) ad.Assign(*from);
  ad.FPriorityUpdated = true;
  return ad;
}

// Maps p to p × 10 + 9, clamped to 0..98: 4 gives 49, 9 gives 98 (from 99), -1 gives 0. The
// int64_t keeps a huge stored p from overflowing before the clamp.
int32_t ConvertPriority(int32_t p) {
  const int64_t v = int64_t{p} * 10 + 9;
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 98));
}

// ---------------------------------------------------------------------------
// TSpotwellIni

TSpotwellIni::TSpotwellIni() : FWorkFolder(UserFolder() + QStringLiteral("AdPlaylists/")) {}

const TClassInfo& TSpotwellIni::StaticClassInfo() {
  // WorkFolder, Style and FileNameTemplate are marked NoDefault. Second, MaxSweepers,
  // PlaylistFormat, UpdateEventPeriod, Start and End2 are read through setters that clamp or
  // translate the stored value, and RemotePassword through its protecting accessors.
  static const TClassInfo info = MakeClassInfo<TSpotwellIni, TSettingsComponent>("TSpotwellIni", [](auto& b) {
    using T = TSpotwellIni;
    b.Int("Version", &T::FVersion);
    b.String("ProfileReportName", &T::FProfileReportName);
    b.String("InstanceName", &T::FInstanceName);
    b.String("SHours", &T::FSHours);
    b.String("SMinutes", &T::FSMinutes);
    b.Int("Second", {&T::Second, &T::SetSecond});
    b.Strings("Ads", &T::FAds);
    b.Collection("AdTracks", &T::FAdTracks);
    b.String("WorkFolder", &T::FWorkFolder).NoDefault();
    b.Bool("FirstRun", &T::FFirstRun);
    b.Bool("GenerateEmpty", &T::FGenerateEmpty);
    b.Bool("PackIntoContainer", &T::FPackIntoContainer);
    b.String("ContainerName", &T::FContainerName);
    b.Int("SortColumn", &T::FSortColumn);
    b.Int("SortDirection", &T::FSortDirection);
    b.Strings("MinimizedGroups", &T::FMinimizedGroups);
    b.Color("ColorFontChecked", &T::FColorFontChecked);
    b.Color("ColorFontUnchecked", &T::FColorFontUnchecked);
    b.Color("ColorChecked", &T::FColorChecked);
    b.Color("ColorUnchecked", &T::FColorUnchecked);
    b.String("CustomColors", &T::FCustomColors);
    b.Bool("EvImmediately", &T::FEvImmediately);
    b.Bool("EvQueue", &T::FEvQueue);
    b.Bool("EvDelPrev", &T::FEvDelPrev);
    b.Bool("EvClearMainPlaylist", &T::FEvClearMainPlaylist);
    b.Bool("EvAddToPlaylistEnd", &T::FEvAddToPlaylistEnd);
    b.Bool("EvShuffle", &T::FEvShuffle);
    b.Bool("EvDoNotDel", &T::FEvDoNotDel);
    b.Bool("EvOverlay", &T::FEvOverlay);
    b.Bool("EvOverrideRelay", &T::FEvOverrideRelay);
    b.Bool("EvPause", &T::FEvPause);
    b.Int("EvMusicLev", &T::FEvMusicLev);
    b.Bool("EvIsDTMF", &T::FEvIsDTMF);
    b.String("EvDTMFString", &T::FEvDTMFString);
    b.Bool("EvIsExitDTMF", &T::FEvIsExitDTMF);
    b.Bool("EvDTMFOnly", &T::FEvDTMFOnly);
    b.String("EvDTMFExitString", &T::FEvDTMFExitString);
    b.Int("EvFontColor", &T::FEvFontColor);
    b.Int("EvBackColor", &T::FEvBackColor);
    b.String("EvGroup", &T::FEvGroup);
    b.Bool("EvDoNotRunIfStopped", &T::FEvDoNotRunIfStopped);
    b.Bool("EvMaxTimeWaitOn", &T::FEvMaxTimeWaitOn);
    b.Int("EvMaxTimeWaitSec", &T::FEvMaxTimeWaitSec);
    b.Int("EvMaxTimeWaitAction", &T::FEvMaxTimeWaitAction);
    b.Bool("EvUseFillers", &T::FEvUseFillers);
    b.String("EvFillersSource", &T::FEvFillersSource);
    b.Int("EvFillerMaxAmount", &T::FEvFillerMaxAmount);
    b.Bool("EvFillersRecurse", &T::FEvFillersRecurse);
    b.Bool("EvFillerAllowMax", &T::FEvFillerAllowMax);
    b.Bool("EvStartEarlier", &T::FEvStartEarlier);
    b.Int("WarnBlockSec", &T::FWarnBlockSec);
    b.Int("WarnAdsCnt", &T::FWarnAdsCnt);
    b.Int("PlaylistFormat", {&T::PlaylistFormat, &T::SetPlaylistFormat});
    b.String("Style", &T::FStyle).NoDefault();
    b.String("FileNameTemplate", &T::FFileNameTemplate).NoDefault();
    b.String("BlockIntro", &T::FBlockIntro);
    b.String("BlockOutro", &T::FBlockOutro);
    b.Bool("BlockOutroProcessTL", &T::FBlockOutroProcessTL);
    b.Bool("BlockIntroProcessTL", &T::FBlockIntroProcessTL);
    b.Bool("EmptyIntro", &T::FEmptyIntro);
    b.Bool("EmptyOutro", &T::FEmptyOutro);
    b.Bool("EmptySweeper", &T::FEmptySweeper);
    b.Bool("ExtendedPriorityRange", &T::FExtendedPriorityRange);
    b.Bool("ShowAdCountInCells", &T::FShowAdCountInCells);
    b.Int("DesiredBlockLength", &T::FDesiredBlockLength);
    b.String("SweeperFolder", &T::FSweeperFolder);
    b.Bool("UseSweepers", &T::FUseSweepers);
    b.Int("SweeperSelection", &T::FSweeperSelection);
    b.Int("SweeperMargin", &T::FSweeperMargin);
    b.Int("MaxSweepers", {&T::MaxSweepers, &T::SetMaxSweepers});
    b.Bool("SweeperUseGapKiller", &T::FSweeperUseGapKiller);
    b.Bool("UseSeparators", &T::FUseSeparators);
    b.String("SeparatorsFolder", &T::FSeparatorsFolder);
    b.Int("SeparatorProbability", &T::FSeparatorProbability);
    b.Bool("ExportEvents", &T::FExportEvents);
    b.Bool("CreateUpdateEvent", &T::FCreateUpdateEvent);
    b.String("UpdateEventGroup", &T::FUpdateEventGroup);
    b.Int("UpdateEventPeriod", {&T::UpdateEventPeriod, &T::SetUpdateEventPeriod});
    b.Bool("Remote", &T::FRemote);
    b.String("RemoteAddress", &T::FRemoteAddress);
    b.Int("RemotePort", &T::FRemotePort);
    b.String("RemotePassword", {&T::StoredRemotePassword, &T::SetStoredRemotePassword});
    b.Bool("RemoteExportAudio", &T::FRemoteExportAudio);
    b.Int("State", &T::FState);
    b.Int("X", &T::FX);
    b.Int("Y", &T::FY);
    b.Int("W", &T::FW);
    b.Int("H", &T::FH);
    b.Int("PrelistenVol", &T::FPrelistenVol);
    b.String("TypeList", &T::FTypeList);
    b.Collection("ListCols", &T::FListCols);
    b.Bool("ResolveTypeConflicts", &T::FResolveTypeConflicts);
    b.Int("ResolveTypeConflictAlgo", &T::FResolveTypeConflictAlgo);
  });
  return info;
}

TSettingsComponent::TReadResult TSpotwellIni::Read(const QString& fileName) {
  TReadResult r;
  try {
    // The read is silent; every problem comes back in r for the caller to show.
    r = ReadSettings(fileName, /*silent=*/true);
  } catch (const Exception& e) {
    // The ".bak" could not be copied back: the file is missing or empty, so
    // the defaults serve, as for any unreadable file.
    r.StreamError = true;
    r.ErrorText = e.Message();
  }
  // The masks are cut back to no blocks only when used, but a mistyped one
  // thins or empties the schedule, so the read names it like a skipped value.
  for (const QString& problem : {MaskProblem(u"SHours"_s, FSHours, 24, u"hour"_s),
                                 MaskProblem(u"SMinutes"_s, FSMinutes, 60, u"minute"_s)})
    if (!problem.isEmpty()) r.Skipped << problem;
  // Ads stored before the 0..98 scale are converted once, then flagged so a later read leaves them
  // alone.
  for (int i = 0; i < FAdTracks.Count(); ++i) {
    TAdTrackPar& ad = FAdTracks[i].Value();
    if (!ad.FPriorityUpdated) {
      ad.FPriority = ConvertPriority(ad.FPriority);
      ad.FPriorityUpdated = true;
    }
  }
  return r;
}

bool TSpotwellIni::Save(const QString& fileName) const { return SaveSettings(fileName); }

void TSpotwellIni::ReportSaveError(const Exception& error) const {
  MyMessageBox(QStringLiteral("Error saving: ") + error.Message(), QStringLiteral("Error"),
               MB_OK | MB_ICONERROR);
}

bool TSpotwellIni::GetHours(int idx) {
  // Normalising on every access means a wrong-length mask read from a file counts as no hours;
  // SetHours then starts from all zeros.
  NormaliseMask(FSHours, 24);
  // An index outside 0..23 takes the macro's block and gets false.
  VERIFY_OR_DEBUG_ASSERT(idx >= 0 && idx < 24) { return false; }
  return FSHours[idx] == u'1';
}

bool TSpotwellIni::GetMinutes(int idx) {
  NormaliseMask(FSMinutes, 60);
  VERIFY_OR_DEBUG_ASSERT(idx >= 0 && idx < 60) { return false; }
  return FSMinutes[idx] == u'1';
}

void TSpotwellIni::SetHours(int idx, bool value) {
  NormaliseMask(FSHours, 24);
  VERIFY_OR_DEBUG_ASSERT(idx >= 0 && idx < 24) { return; }
  FSHours[idx] = value ? u'1' : u'0';
}

void TSpotwellIni::SetMinutes(int idx, bool value) {
  NormaliseMask(FSMinutes, 60);
  VERIFY_OR_DEBUG_ASSERT(idx >= 0 && idx < 60) { return; }
  FSMinutes[idx] = value ? u'1' : u'0';
}

// Lists the block hours and minutes in ascending order as unpadded decimal strings, such as "6"
// and "7".
void TSpotwellIni::GetHoursAndMinutesList(QStringList& hours, QStringList& minutes) {
  hours.clear();
  minutes.clear();
  for (int h = 0; h < 24; ++h)
    if (GetHours(h)) hours << QString::number(h);
  for (int m = 0; m < 60; ++m)
    if (GetMinutes(m)) minutes << QString::number(m);
}

// A stored 75 becomes 59, and -3 becomes 0.
void TSpotwellIni::SetSecond(int32_t value) { FSecond = std::clamp(value, 0, 59); }

// Held to 1..5, so a stored 0 still gives one sweeper.
void TSpotwellIni::SetMaxSweepers(int32_t value) { FMaxSweepers = std::clamp(value, 1, 5); }

// Only 0 asks for the ANSI ".m3u"; whatever else a file holds gets the
// UTF-8 ".m3u8" the settings dialog starts from.
void TSpotwellIni::SetPlaylistFormat(int32_t value) { FPlaylistFormat = value == 0 ? 0 : 1; }

// The export dialog offers "Every hour" and "Every day" only and shows any
// other number as the first; an event repeating every 0 minutes would keep
// the host busy, so the stored value is held to the two the dialog knows.
void TSpotwellIni::SetUpdateEventPeriod(int32_t value) { FUpdateEventPeriod = value == 1440 ? 1440 : 60; }

void TSpotwellIni::SetRemotePassword(const QString& password) {
  // Setting the same password again keeps the cached cipher text. A new password clears that text,
  // so the next StoredRemotePassword protects it afresh.
  if (password == FRemotePassword && !FRemotePasswordStored.isEmpty()) return;
  FRemotePassword = password;
  FRemotePasswordStored.clear();
}

QString TSpotwellIni::StoredRemotePassword() const {
  if (FRemotePassword.isEmpty()) return FRemotePasswordStored;  // empty, or kept unreadable text
  // Protection happens on the first save after a change. Its result is cached in a field this
  // const method can assign, so it must be mutable.
  if (FRemotePasswordStored.isEmpty()) {
    QString stored;
    QString errorText;
    // A failed protection throws rather than handing back the plain text.
    if (!UserSecretStore().Protect(FRemotePassword, kPasswordPurpose, stored, errorText))
      throw EWriteError(QStringLiteral("Cannot protect the remote password: ") + errorText);
    FRemotePasswordStored = stored;
  }
  return FRemotePasswordStored;
}

void TSpotwellIni::SetStoredRemotePassword(const QString& stored) {
  // Both fields are cleared first, so nothing from an earlier read survives.
  FRemotePassword.clear();
  FRemotePasswordStored.clear();
  if (stored.isEmpty()) return;
  if (!TSecretStore::IsProtected(stored)) {
    FRemotePassword = stored;  // an older file's plain text; protected on the next save
    return;
  }
  QString plain;
  QString errorText;
  if (UserSecretStore().Unprotect(stored, kPasswordPurpose, plain, errorText)) {
    FRemotePassword = plain;
    FRemotePasswordStored = stored;
  } else {
    // Made under another key (another user, a lost key file): no password
    // here, but the text is written back unchanged until a new one is set.
    FRemotePasswordStored = stored;
  }
}

// ---------------------------------------------------------------------------
// Folders and profile paths

QString UserFolder() {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.UserFolder;
}

void SetUserFolder(const QString& folder) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  // Stored with a trailing slash, so every path built on it appends names directly.
  s.UserFolder = WithDelimiter(folder);
}

// Picks the data folder in this order: a folder named after the UID in uid.ini, under the user's
// application data; the program folder when it is writable; otherwise a fixed folder under
// application data.
void InitDataFolder(const QString& programFolder) {
  const QString program = WithDelimiter(programFolder);
  QString uid;
  try {
    const TMemIniFile ini(program + QStringLiteral("uid.ini"), ivmProfileString);
    uid = ini.ReadString(QStringLiteral("Settings"), QStringLiteral("UID"), QString());
  } catch (const Exception&) {
    // An unreadable uid.ini counts as a missing one.
  }
  QString folder;
  if (!uid.isEmpty()) {
    folder = GetSpecialFolderPath(CSIDL_APPDATA) + QStringLiteral("Norvane/Kestrova_") + uid + u'/';
    QDir().mkpath(folder);
  } else if (QFileInfo(program).isWritable()) {
    folder = program;
  } else {
    // An installed program's folder belongs to root: keep the user's
    // schedule where the user can write it.
    folder = GetSpecialFolderPath(CSIDL_APPDATA) + QStringLiteral("Norvane/Kestrova/");
    QDir().mkpath(folder);
  }
  SetUserFolder(folder);
}

QString ProfileExt() { return QStringLiteral("adsprofile"); }

QString GetProfileFolder() { return UserFolder() + QStringLiteral("Profile/Spotwell/"); }

// Rejects a name that is empty, "." or "..", or that holds a slash, a backslash or a control
// character, so a name can never leave the profile folder.
bool IsValidProfileName(const QString& name) {
  if (name.isEmpty() || name == u"."_s || name == u".."_s) return false;
  for (const QChar c : name)
    if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  return true;
}

QString GetProfilePath(const QString& name) {
  // An invalid name yields an empty path, never a path outside the profile folder.
  if (!IsValidProfileName(name)) return QString();
  return GetProfileFolder() + name + u'.' + ProfileExt();
}

QString GetDefaultSettingsPath() { return UserFolder() + QStringLiteral("spotwell.ini"); }

QString CurrentProfile() {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.CurrentProfile;
}

bool SetCurrentProfile(const QString& name) {
  // Accepts an empty name (the default profile), a valid profile name, or the default settings
  // path itself, compared without regard to case.
  if (!name.isEmpty() && !IsValidProfileName(name) && name.compare(GetDefaultSettingsPath(), Qt::CaseInsensitive) != 0)
    return false;
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.CurrentProfile = name;
  return true;
}

bool IsDefaultProfile() {
  const QString current = CurrentProfile();
  // Both an empty current profile and the default settings path count as the default.
  return current.isEmpty() || current.compare(GetDefaultSettingsPath(), Qt::CaseInsensitive) == 0;
}

QString GetSettingsPath() {
  return IsDefaultProfile() ? GetDefaultSettingsPath() : GetProfilePath(CurrentProfile());
}

std::unique_ptr<TAdTrackPar> LoadLegacyAdParams(const QString& adFile) {
  // The older program lower-cased the name; a file system that keeps case
  // may still hold it under the ad's own spelling, so that comes first.
  // The older program lower-cased the whole path, which its file system
  // ignored. Here the folders keep their case, so the ad's own spelling
  // comes first, then its lower-cased name in its own folder, then the
  // older program's form.
  const QString ext = QStringLiteral(".spotwell");
  const QFileInfo fi(adFile);
  // For /Ads/Jingle.MP3 the candidates are /Ads/Jingle.MP3.spotwell, /Ads/jingle.mp3.spotwell and
  // /ads/jingle.mp3.spotwell, tried in that order.
  const QString candidates[] = {
      adFile + ext,
      fi.path() + u'/' + fi.fileName().toLower() + ext,
      adFile.toLower() + ext,
  };
  // When no candidate exists the last form is kept, and Read then finds no file and keeps the
  // defaults.
  QString parFile = candidates[2];
  for (const QString& c : candidates) {
    if (QFileInfo::exists(c)) {
      parFile = c;
      break;
    }
  }
  auto ad = std::make_unique<TAdTrackPar>(parFile);
  ad->FAdFileName = adFile;
  // Parameters are read only while the ad file itself exists.
  if (QFileInfo::exists(adFile)) ad->Read();
  return ad;
}

bool ConvertLegacyAds(TSpotwellIni& settings) {
  // Runs only once: version 1 or later, or an empty legacy list, means there is nothing to
  // convert.
  if (settings.FVersion > 0 || settings.FAds.Count() == 0) return false;
  for (int i = 0; i < settings.FAds.Count(); ++i) {
    const QString& file = settings.FAds[i];
    const std::unique_ptr<TAdTrackPar> legacy = LoadLegacyAdParams(file);
    TAdTrackPar& ad = settings.FAdTracks.Add().Value();
    ad.Assign(*legacy);
    // The ad's file becomes its first alternative track, and the legacy file and ad names are
    // cleared.
    ad.FAltTracks.Insert(0, file);
    ad.FParFileName.clear();
    ad.FAdFileName.clear();
    ad.FDisplayName = QFileInfo(file).completeBaseName();
    // Parameters read from an older file are on the 0..9 scale; an ad
    // without them has the default, already on the 0..98 scale, which a
    // later read must not convert again (49 would become 98).
    const bool read = QFileInfo::exists(file) && QFileInfo::exists(legacy->FParFileName);
    if (!ad.FPriorityUpdated && read) ad.FPriority = ConvertPriority(ad.FPriority);
    ad.FPriorityUpdated = true;
  }
  // Raising the version and clearing FAds make a second call return false.
  settings.FVersion = 1;
  settings.FAds.Clear();
  return true;
}

// ---------------------------------------------------------------------------
// Process-wide state

std::shared_ptr<TSpotwellIni> AdSettingsPtr() {
  TState& s = State();
  {
    std::lock_guard<std::mutex> g(s.Lock);
    if (s.Settings) return s.Settings;
  }
  // Made outside the lock: the constructor reads UserFolder().
  auto fresh = std::make_shared<TSpotwellIni>();
  std::lock_guard<std::mutex> g(s.Lock);
  // If another thread installed settings in the meantime, its object is kept and fresh is dropped,
  // so every caller gets the same instance.
  if (!s.Settings) s.Settings = std::move(fresh);
  return s.Settings;
}

// The reference stays valid only while some shared pointer to the object lives; ReplaceAdSettings
// drops the one TState holds.
TSpotwellIni& AdSettings() { return *AdSettingsPtr(); }

std::shared_ptr<TSpotwellIni> ReplaceAdSettings(std::shared_ptr<TSpotwellIni> settings) {
  TState& s = State();
  {
    std::lock_guard<std::mutex> g(s.Lock);
    // After the swap, settings holds the old object, which goes back to the caller.
    std::swap(s.Settings, settings);
  }
  // The active-ads cache points into the object just replaced.
  FreeAdCache();
  return settings;
}

uint32_t HostWindow() { return gHostWindow.load(std::memory_order_relaxed); }

void SetHostWindow(uint32_t handle) { gHostWindow.store(handle, std::memory_order_relaxed); }

void InitAdSettings(const QString& programFolder) {
  RegisterSettingsClass(TSpotwellIni::StaticClassInfo());
  RegisterSettingsClass(TAdTrack::StaticClassInfo());
  RegisterSettingsClass(TAdTrackPar::StaticClassInfo());
  RegisterSettingsClass(TMarkItem::StaticClassInfo());
  RegisterSettingsClass(TMyColumn::StaticClassInfo());
  QString program = programFolder;
  if (program.isEmpty()) program = ProgramFolder();
  if (program.isEmpty()) program = DetectProgramFolder();
  InitDataFolder(program);
  // Made after InitDataFolder, because the constructor builds its work folder from UserFolder().
  ReplaceAdSettings(std::make_shared<TSpotwellIni>());
}

// Drops the process's reference and the ad cache; a later AdSettingsPtr would make a new default
// object.
void DoneAdSettings() { ReplaceAdSettings(nullptr); }

QString ProfileReadFailure(const TSettingsComponent::TReadResult& result, const QString& fileName) {
  // A stream error always counts as a failure, and a parser error only when no backup was
  // restored. An empty result means the read is usable.
  if (result.StreamError)
    return u"The profile %1 could not be read: %2"_s.arg(QDir::toNativeSeparators(fileName), result.ErrorText);
  if (result.ParserError && !result.FromBackup)
    return u"The profile %1 is damaged and has no usable backup: %2"_s.arg(QDir::toNativeSeparators(fileName),
                                                                          result.ErrorText);
  return QString();
}

QStringList ProfileSkippedLines(const TSettingsComponent::TReadResult& result, const QString& fileName) {
  QStringList lines;
  for (const QString& skipped : result.Skipped)
    lines << u"The profile %1 was read without a value: %2"_s.arg(QDir::toNativeSeparators(fileName), skipped);
  return lines;
}

TSettingsComponent::TReadResult ReadCurrentProfile() {
  auto fresh = std::make_shared<TSpotwellIni>();
  const TSettingsComponent::TReadResult r = fresh->Read(GetSettingsPath());
  ReplaceAdSettings(std::move(fresh));
  return r;
}

// ---------------------------------------------------------------------------
// Profiles

QStringList ListProfileFiles() {
  QStringList files = GetPresetList(GetProfileFolder(), ProfileExt());
  // Preset files whose base names fail IsValidProfileName are left out of the list.
  files.removeIf([](const QString& file) { return !IsValidProfileName(ProfileNameOf(file)); });
  return files;
}

QString ProfileNameOf(const QString& profileFile) {
  const QString name = QFileInfo(profileFile).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  // Only the last extension is cut, and a leading dot is kept: "a.b.adsprofile" gives "a.b", while
  // ".x" stays ".x".
  return dot > 0 ? name.left(dot) : name;
}

QString CleanProfileName(const QString& typed) {
  // "&" is removed on top of the invalid file-name characters.
  QString name = RemoveInvalidFileNameChars(typed);
  name.remove(u'&');
  return name;
}

TProfileCreateResult CreateProfile(const QString& typed, const QString& dataFolder, QString* createdName,
                                   bool saveCurrent) {
  // The working folder keeps the "&"; the file name does not.
  const QString folderName = RemoveInvalidFileNameChars(typed);
  const QString name = CleanProfileName(typed);
  // A name of only spaces counts as empty.
  if (name.trimmed().isEmpty()) return pcEmptyName;
  // "..", say, would make the profile's working folder the data folder,
  // which the export then clears.
  if (!IsValidProfileName(name) || !IsValidProfileName(folderName)) return pcInvalidName;
  for (const QString& file : ListProfileFiles())
    if (ProfileNameOf(file).compare(name, Qt::CaseInsensitive) == 0) return pcExists;

  QDir().mkpath(GetProfileFolder());
  // Claim the name before anything is saved: a second program making the
  // same profile at the same moment gets pcExists, never a shared file.
  const QString path = GetProfilePath(name);
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // Any open failure other than an existing file counts as a failed save.
  if (fd < 0) return errno == EEXIST ? pcExists : pcSaveFailed;
  ::close(fd);

  // The current settings are saved if asked and replaced by a fresh object. That object takes the
  // new work folder and becomes the profile's content.
  const std::shared_ptr<TSpotwellIni> fresh = SaveAndReset(saveCurrent);
  fresh->FWorkFolder = WithDelimiter(dataFolder) + QStringLiteral("AdPlaylists/") + folderName + u'/';
  SetCurrentProfile(name);
  if (!fresh->Save(path)) {
    QFile::remove(path);  // the empty claim only; Save reported why
    return pcSaveFailed;
  }
  if (createdName) *createdName = name;
  return pcCreated;
}

std::shared_ptr<TSpotwellIni> SaveAndReset(bool saveCurrent) {
  // Saves to the path of the profile that was current before the switch, so this must run before
  // SetCurrentProfile.
  if (saveCurrent) AdSettings().Save(GetSettingsPath());
  auto fresh = std::make_shared<TSpotwellIni>();
  ReplaceAdSettings(fresh);
  return fresh;
}

bool LoadProfile(const QString& profileFile, bool saveCurrent, TSettingsComponent::TReadResult* read) {
  // An empty file name selects the default profile.
  const QString name = profileFile.isEmpty() ? QString() : ProfileNameOf(profileFile);
  if (!name.isEmpty() && !IsValidProfileName(name)) return false;
  const std::shared_ptr<TSpotwellIni> fresh = SaveAndReset(saveCurrent);
  SetCurrentProfile(name);
  // Read errors do not make this return false; they reach the caller through read.
  const TSettingsComponent::TReadResult r = fresh->Read(GetSettingsPath());
  if (read) *read = r;
  return true;
}

bool DeleteProfile(const QString& profileFile, TSettingsComponent::TReadResult* read) {
  const QFileInfo info(profileFile);
  // Only a file directly in the profile folder, with the profile extension and a valid name, can
  // be deleted; anything else returns false and is left untouched.
  if (!IsValidProfileName(ProfileNameOf(profileFile)) || info.suffix() != ProfileExt() ||
      QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(QFileInfo(GetProfileFolder()).absoluteFilePath()))
    return false;
  if (QFileInfo::exists(profileFile) && !QFile::remove(profileFile)) return false;
  // The backup is removed too, and the result of that removal is ignored.
  QFile::remove(profileFile + QStringLiteral(".bak"));
  // Deleting a profile other than the current one ends here.
  if (IsDefaultProfile() || QFileInfo(profileFile).absoluteFilePath() !=
                                QFileInfo(GetSettingsPath()).absoluteFilePath())
    return true;
  // The deleted profile is not saved back.
  const std::shared_ptr<TSpotwellIni> fresh = SaveAndReset(false);
  // The default profile becomes current and is read in place of the deleted one.
  SetCurrentProfile(QString());
  const TSettingsComponent::TReadResult r = fresh->Read(GetSettingsPath());
  if (read) *read = r;
  return true;
}
