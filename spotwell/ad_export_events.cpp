#include "ad_export_events.h"

#include <QDir>
#include <cstring>

#include "ad_context.h"
#include "ad_settings.h"
#include "foundation/hx_datetime.h"
#include "foundation/hx_inifile.h"
#include "foundation/hx_utils.h"

using namespace Qt::StringLiterals;

namespace {

const QString kTaskName = u"[Spotwell]"_s;
const QString kUpdateSection = u"event_ads_update"_s;
constexpr int kDailyPeriodMin = 1440;
constexpr int kHourlyPeriodMin = 60;

// The host acts on this file: a line break in a value would become a key
// or a section of its own.
QString OneLine(const QString& value) {
  QString v = value;
  v.remove(u'\r');
  v.remove(u'\n');
  return v;
}

QString TimeOfDay(int hour, int minute, int second) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    throw EConvertError(u"Invalid argument to time encode"_s);
  // A time alone is day 0, so the host reads it as 1899-12-30 hh:nn:ss.
  return DateTimeToStoredString(EncodeTime(hour, minute, second, 0));
}

}  // namespace

TWindowMessages::TWindowMessages() : FEndpoint(std::make_unique<TWinMsgEndpoint>(u"TWindowMessages"_s)) {}

TWindowMessages::~TWindowMessages() = default;

HWND TWindowMessages::Wnd() const noexcept { return FEndpoint->Handle(); }

QString GetEventsFilePath(const TSpotwellIni& settings) {
  QString folder = settings.FWorkFolder;
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder + u"Events.sdl"_s;
}

void CreateEventFromBlock(const TSpotwellIni& s, int blockIndex, int day, int hour, int minute,
                          const QString& playlistFile, TMemIniFile& eventsFile, const TAdContext& context) {
  if (day < 1 || day > 7) throw EConvertError(u"Invalid day of week: %1"_s.arg(day));
  const QString dateTime = TimeOfDay(hour, minute, s.Second());
  QString days(7, u'0');
  days[day - 1] = u'1';

  const QString sec = u"event"_s + QString::number(blockIndex);
  TMemIniFile& f = eventsFile;
  // The order of the keys is what the host's reader expects; keep it.
  f.WriteString(sec, u"FileName"_s, OneLine(playlistFile));
  f.WriteString(sec, u"DateTime"_s, dateTime);
  f.WriteBool(sec, u"UseDate"_s, false);
  f.WriteBool(sec, u"UseDaysOfWeek"_s, true);
  f.WriteString(sec, u"Days"_s, days);
  f.WriteString(sec, u"TaskName"_s, kTaskName);
  f.WriteBool(sec, u"Enqueue"_s, s.FEvQueue);
  f.WriteBool(sec, u"Immediately"_s, s.FEvImmediately);
  f.WriteBool(sec, u"DelPrev"_s, s.FEvDelPrev);
  f.WriteBool(sec, u"AddToPlaylistEnd"_s, s.FEvAddToPlaylistEnd);
  f.WriteBool(sec, u"ClearPlaylist"_s, s.FEvClearMainPlaylist);
  f.WriteBool(sec, u"DoNotMarkAsScheduled"_s, s.FEvDoNotDel);
  f.WriteBool(sec, u"Above"_s, s.FEvOverlay);
  f.WriteBool(sec, u"StartEarlier"_s, s.FEvStartEarlier);
  f.WriteBool(sec, u"OverrideRelay"_s, s.FEvOverrideRelay);
  f.WriteBool(sec, u"PausePlaylist"_s, s.FEvPause);
  f.WriteInteger(sec, u"MuteLev"_s, s.FEvMusicLev);
  f.WriteInteger(sec, u"FontColor"_s, s.FEvFontColor);
  f.WriteInteger(sec, u"BackColor"_s, s.FEvBackColor);
  f.WriteString(sec, u"GroupName"_s, OneLine(s.FEvGroup));
  f.WriteBool(sec, u"DoNotRunIfStopped"_s, s.FEvDoNotRunIfStopped);
  f.WriteBool(sec, u"UseFillers"_s, s.FEvUseFillers);
  f.WriteBool(sec, u"FillersRecurse"_s, s.FEvFillersRecurse);
  f.WriteString(sec, u"FillersSource"_s, OneLine(s.FEvFillersSource));
  f.WriteInteger(sec, u"FillerMaxAmount"_s, s.FEvFillerMaxAmount);
  f.WriteBool(sec, u"FillerAllowMax"_s, s.FEvFillerAllowMax);
  f.WriteBool(sec, u"DTMFOn"_s, s.FEvIsDTMF);
  f.WriteString(sec, u"DTMFString"_s, OneLine(s.FEvDTMFString));
  f.WriteBool(sec, u"DTMFExitOn"_s, s.FEvIsExitDTMF);
  f.WriteString(sec, u"DTMFExitString"_s, OneLine(s.FEvDTMFExitString));
  f.WriteBool(sec, u"DTMFOnly"_s, s.FEvDTMFOnly);
  f.WriteBool(sec, u"MaxTimeWaitOn"_s, s.FEvMaxTimeWaitOn);
  f.WriteInteger(sec, u"MaxTimeWaitSec"_s, s.FEvMaxTimeWaitSec);
  f.WriteInteger(sec, u"WaitAction"_s, s.FEvMaxTimeWaitAction);
  context.WriteLog(u"Scheduled event created"_s);
}

void WriteUpdateEvent(const TSpotwellIni& s) {
  TMemIniFile f(GetEventsFilePath(s), teUtf8);
  // A section left from an earlier write could keep keys the period no
  // longer asks for, in an order the host does not expect.
  f.EraseSection(kUpdateSection);
  // A period that was never chosen (0) is the hourly one the settings
  // dialog shows for it; "RepeatPeriod=0" would make the host spin.
  const bool daily = s.UpdateEventPeriod() == kDailyPeriodMin;
  const int period = daily ? kDailyPeriodMin : kHourlyPeriodMin;
  f.WriteString(kUpdateSection, u"FileName"_s, u"adsupdate"_s);
  f.WriteString(kUpdateSection, u"DateTime"_s, daily ? TimeOfDay(3, 0, 0) : TimeOfDay(0, 55, 0));
  f.WriteBool(kUpdateSection, u"UseDate"_s, false);
  f.WriteBool(kUpdateSection, u"UseDaysOfWeek"_s, false);
  f.WriteString(kUpdateSection, u"TaskName"_s, kTaskName);
  f.WriteString(kUpdateSection, u"GroupName"_s, OneLine(s.FUpdateEventGroup));
  if (!daily) {
    f.WriteInteger(kUpdateSection, u"RepeatPeriod"_s, period);
    f.WriteBool(kUpdateSection, u"Repeat"_s, true);
  }
  f.UpdateFile();
}

QByteArray BuildEventsFileData(const QString& eventsPath, bool replace) {
  // A cut path would name another file, which the host would then act on.
  if (eventsPath.size() > kEventsFileMaxPathChars)
    throw EEventsNotifyError(
        u"The events file path is %1 characters long; the host accepts at most %2: %3"_s.arg(eventsPath.size())
            .arg(kEventsFileMaxPathChars)
            .arg(eventsPath.left(80) + u"..."_s));
  TEventsFileData r;
  std::memset(&r, 0, sizeof r);
  PutWideField(r.Path, eventsPath);
  r.Replace = replace ? 1 : 0;
  return RecordBytes(r);
}

bool NotifyHost(const QString& eventsPath, bool replace, uint32_t timeoutMs) {
  const HWND host = HostWindow();
  if (host == 0) return false;
  const TCopyData data{COPYDATA_EVENTS_FILE, BuildEventsFileData(eventsPath, replace)};
  TWindowMessages sender;
  LRESULT ignored = 0;
  if (SendCopyDataTimeout(host, sender.Wnd(), data, SMTO_NORMAL | SMTO_ABORTIFHUNG, timeoutMs, &ignored)) return true;
  // The host keeps its earlier events: whoever runs the export must hear so.
  const QString why = IsWindow(host) ? u"the host did not answer within %1 s"_s.arg(QString::number(timeoutMs / 1000.0))
                                     : u"the host window %1 does not exist"_s.arg(host);
  throw EEventsNotifyError(u"The host was not told of %1: %2"_s.arg(QDir::toNativeSeparators(eventsPath), why));
}
