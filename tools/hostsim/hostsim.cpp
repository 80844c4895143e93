// The substitute host: a stand-in for the host program's main window that
// the integration tests of the four programs talk to.
//
//   hostsim --log <file> [--script <file>] [--data <folder>] [--class <name>]
//           [--blendry <program> --file <f0> --file <f1> [--file <f2>] [--options <text>]]
//
// It registers a window, prints "handle=<n>" on standard output, answers
// what the programs ask, and appends one JSON object per line to the log for
// every message it got (with the files it was pointed to, read at that
// moment) and for every answer it sent. The script (JSON) sets its answers:
//   "ready"          result of MSG_QUERY_READY (default 10000)
//   "scheduleResult" result of a COPYDATA_SCHEDULE_EVENT record (default 1)
//   "track"          answers to MSG_TRACK_NAVIGATE, in order: a file name
//                    (COPYDATA_TOOL_OPEN) or null (MSG_TRACK_NONE); when used
//                    up, MSG_TRACK_NONE
//   "crossfade"      answers to MSG_CROSSFADE_NAVIGATE, in order:
//                    {"files": [f0, f1, f2], "options": "..."}; when used up,
//                    no answer
//   "rect"           its window frame [left, top, width, height], told to
//                    WM_QUERY_WINDOWRECT (default: none, not answered)
//   "busyMs"         the window thread is busy this long (ms) before it
//                    handles a message, as a host that is loading (default 0)
//   "busyCount"      how many messages, the first ones, find it busy
//                    (default: every one)
// With "--blendry" it opens the transition editor on the files, as the host
// does, and ends with it (hostsim_blendry.h). The programs are those of the
// program folder the build lays out, for example:
//   hostsim --log host.log --blendry build/default/bin/blendry --file a.mp3 --file b.mp3
// It ends with its parent process.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

#include "hostsim_blendry.h"
#include "platform/winmsg/winmsg.h"
#include "platform/winmsg/winmsg_messages.h"

namespace {

constexpr uint32_t kAnswerTimeoutMs = 1000;  // as the partners send COPYDATA_TOOL_OPEN
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

QString MessageName(uint32_t msg, uint64_t dwData) {
  switch (msg) {
    case MSG_QUERY_READY: return QStringLiteral("MSG_QUERY_READY");
    case MSG_LOAD_TEMP_PLAYLIST: return QStringLiteral("MSG_LOAD_TEMP_PLAYLIST");
    case MSG_PRELISTEN_STATE: return QStringLiteral("MSG_PRELISTEN_STATE");
    case MSG_TRACK_NAVIGATE: return QStringLiteral("MSG_TRACK_NAVIGATE");
    case MSG_CROSSFADE_NAVIGATE: return QStringLiteral("MSG_CROSSFADE_NAVIGATE");
    case WM_COPYDATA:
      switch (dwData) {
        case COPYDATA_SCHEDULE_EVENT: return QStringLiteral("COPYDATA_SCHEDULE_EVENT");
        case COPYDATA_EVENTS_FILE: return QStringLiteral("COPYDATA_EVENTS_FILE");
        case COPYDATA_CROSSFADE_RESULT: return QStringLiteral("COPYDATA_CROSSFADE_RESULT");
        default: return QStringLiteral("WM_COPYDATA");
      }
    default: return QStringLiteral("other");
  }
}

QJsonArray IntArray(const int32_t (&v)[3]) { return {v[0], v[1], v[2]}; }

class THost {
public:
  THost(const QString& logPath, const QJsonObject& script, const QString& dataFolder, const QString& className)
      : FLog(logPath), FScript(script), FDataFolder(dataFolder),
        FWnd(className, [this](TMessage& m) { Handle(m); }) {
    FTrack = script.value(QStringLiteral("track")).toArray();
    FCrossfade = script.value(QStringLiteral("crossfade")).toArray();
    FBusyMs = script.value(QStringLiteral("busyMs")).toInteger(0);
    FBusyLeft = script.value(QStringLiteral("busyCount")).toInteger(-1);
    const QJsonArray rect = script.value(QStringLiteral("rect")).toArray();
    if (rect.size() == 4) {
      const TWindowRect r{int32_t(rect[0].toInt()), int32_t(rect[1].toInt()), int32_t(rect[2].toInt()),
                          int32_t(rect[3].toInt())};
      FWnd.SetGeometrySource([r](TWindowRect& out) {
        out = r;
        return true;
      });
    }
  }

  bool Open() { return FLog.open(QIODevice::WriteOnly | QIODevice::Append); }
  HWND Wnd() const { return FWnd.Handle(); }

private:
  void Handle(TMessage& m) {
    if (FBusyMs > 0 && FBusyLeft != 0) {
      // Blocks the whole window thread, so senders wait as on a hung host.
      QThread::msleep(static_cast<unsigned long>(FBusyMs));
      if (FBusyLeft > 0) --FBusyLeft;
    }
    QJsonObject e;
    e[QStringLiteral("n")] = FCount++;
    e[QStringLiteral("msg")] = qint64(m.Msg);
    e[QStringLiteral("name")] = MessageName(m.Msg, m.CopyData ? m.CopyData->DwData : 0);
    e[QStringLiteral("wParam")] = qint64(m.WParam);
    e[QStringLiteral("lParam")] = qint64(m.LParam);
    e[QStringLiteral("send")] = m.IsSend;
    e[QStringLiteral("senderPid")] = qint64(m.SenderPid);
    switch (m.Msg) {
      case MSG_QUERY_READY:
        m.Result = FScript.value(QStringLiteral("ready")).toInteger(READY_ANSWER);
        break;
      case MSG_LOAD_TEMP_PLAYLIST:
        if (!FDataFolder.isEmpty()) AddFile(e, FDataFolder + QStringLiteral("/Temp/CBTemp.m3u8"));
        break;
      case MSG_TRACK_NAVIGATE:
        AnswerTrack(m);
        break;
      case MSG_CROSSFADE_NAVIGATE:
        AnswerCrossfade(m);
        break;
      case WM_COPYDATA:
        CopyData(m, e);
        break;
      default:
        break;
    }
    e[QStringLiteral("result")] = qint64(m.Result);
    Write(e);
  }

  void CopyData(TMessage& m, QJsonObject& e) {
    const TCopyData& d = *m.CopyData;
    e[QStringLiteral("sender")] = qint64(m.Sender);
    e[QStringLiteral("dwData")] = qint64(d.DwData);
    e[QStringLiteral("cbData")] = qint64(d.CbData());
    e[QStringLiteral("data")] = QString::fromLatin1(d.Data.toHex());
    switch (d.DwData) {
      case COPYDATA_SCHEDULE_EVENT: {
        // Only a whole record is an event the host could add.
        if (d.CbData() != sizeof(TScheduleEventData)) break;
        const auto r = RecordFromCopyData<TScheduleEventData>(d);
        e[QStringLiteral("days")] = QString::fromLatin1(r.Days, 7);
        e[QStringLiteral("time")] = r.Time;
        e[QStringLiteral("command")] = GetWideField(r.Command);
        m.Result = FScript.value(QStringLiteral("scheduleResult")).toInteger(1);
        break;
      }
      case COPYDATA_EVENTS_FILE: {
        const auto r = RecordFromCopyData<TEventsFileData>(d);
        e[QStringLiteral("replace")] = int(r.Replace);
        AddFile(e, GetWideField(r.Path));
        break;
      }
      case COPYDATA_CROSSFADE_RESULT: {
        const auto r = RecordFromCopyData<TCrossfadeResultData>(d);
        e[QStringLiteral("trackCount")] = r.TrackCount;
        e[QStringLiteral("cueIn")] = IntArray(r.CueIn);
        e[QStringLiteral("fadeIn")] = IntArray(r.FadeIn);
        e[QStringLiteral("fadeOut")] = IntArray(r.FadeOut);
        e[QStringLiteral("cueOut")] = IntArray(r.CueOut);
        e[QStringLiteral("mixPoint")] = IntArray(r.MixPoint);
        e[QStringLiteral("level")] = QJsonArray{r.Level[0], r.Level[1], r.Level[2]};
        e[QStringLiteral("files")] =
            QJsonArray{GetWideField(r.FileName[0]), GetWideField(r.FileName[1]), GetWideField(r.FileName[2])};
        break;
      }
      default:
        break;
    }
  }

  /// The file as it is now: the program may change or delete it right after.
  static void AddFile(QJsonObject& e, const QString& path) {
    e[QStringLiteral("file")] = path;
    QFile f(path);
    const bool ok = f.open(QIODevice::ReadOnly);
    e[QStringLiteral("fileExists")] = ok;
    if (ok) e[QStringLiteral("fileContent")] = QString::fromLatin1(f.read(kMaxFileBytes).toBase64());
  }

  /// The partner named in lParam, when it is a window of the process that
  /// sent: the host answers nobody else.
  HWND Partner(const TMessage& m, QJsonObject& answer) {
    const HWND to = m.LParam > 0 && m.LParam <= 0x7FFFFFFF ? HWND(m.LParam) : 0;
    answer[QStringLiteral("to")] = qint64(to);
    if (to == 0 || GetWindowProcessId(to) != m.SenderPid) {
      answer[QStringLiteral("answer")] = QStringLiteral("refused");
      answer[QStringLiteral("why")] = QStringLiteral("lParam is no window of the sender");
      return 0;
    }
    return to;
  }

  void AnswerTrack(const TMessage& m) {
    QJsonValue next;  // null: no track
    if (m.WParam != 0 && FTrackPos < FTrack.size()) next = FTrack.at(FTrackPos++);
    const uint32_t sender = uint32_t(m.SenderPid);
    const TMessage copy = m;
    // Answered after this handler returns, as the host does.
    QTimer::singleShot(0, [this, copy, next, sender] {
      QJsonObject a;
      a[QStringLiteral("senderPid")] = qint64(sender);
      const HWND to = Partner(copy, a);
      if (to && next.isString()) {
        TOpenTrackData r{};
        PutWideField(r.FileName, next.toString());
        LRESULT result = 0;
        const bool ok = SendCopyDataTimeout(to, Wnd(), {COPYDATA_TOOL_OPEN, RecordBytes(r)},
                                            SMTO_BLOCK | SMTO_ERRORONEXIT, kAnswerTimeoutMs, &result);
        a[QStringLiteral("answer")] = QStringLiteral("COPYDATA_TOOL_OPEN");
        a[QStringLiteral("file")] = next.toString();
        a[QStringLiteral("delivered")] = ok;
      } else if (to) {
        a[QStringLiteral("answer")] = QStringLiteral("MSG_TRACK_NONE");
        a[QStringLiteral("delivered")] = PostMessage(to, MSG_TRACK_NONE, 0, 0);
      }
      Write(a);
    });
  }

  void AnswerCrossfade(const TMessage& m) {
    if (FCrossfadePos >= FCrossfade.size()) return;
    const QJsonObject next = FCrossfade.at(FCrossfadePos++).toObject();
    const TMessage copy = m;
    QTimer::singleShot(0, [this, copy, next] {
      QJsonObject a;
      const HWND to = Partner(copy, a);
      if (to) {
        const QJsonArray files = next.value(QStringLiteral("files")).toArray();
        TCrossfadeOpenData r{};
        PutWideField(r.File0, files.at(0).toString());
        PutWideField(r.File1, files.at(1).toString());
        PutWideField(r.File2, files.at(2).toString());
        PutWideField(r.Options, next.value(QStringLiteral("options")).toString());
        LRESULT result = 0;
        const bool ok = SendCopyDataTimeout(to, Wnd(), {COPYDATA_TOOL_OPEN, RecordBytes(r)},
                                            SMTO_BLOCK | SMTO_ERRORONEXIT, kAnswerTimeoutMs, &result);
        a[QStringLiteral("answer")] = QStringLiteral("COPYDATA_TOOL_OPEN");
        a[QStringLiteral("files")] = files;
        a[QStringLiteral("options")] = next.value(QStringLiteral("options"));
        a[QStringLiteral("delivered")] = ok;
      }
      Write(a);
    });
  }

  void Write(const QJsonObject& e) {
    FLog.write(QJsonDocument(e).toJson(QJsonDocument::Compact) + '\n');
    FLog.flush();
  }

  QFile FLog;
  const QJsonObject FScript;
  const QString FDataFolder;
  QJsonArray FTrack;
  QJsonArray FCrossfade;
  qsizetype FTrackPos = 0;      // next answer in FTrack
  qsizetype FCrossfadePos = 0;  // next answer in FCrossfade
  qint64 FCount = 0;            // messages logged
  qint64 FBusyMs = 0;           // ms busy before a message is handled
  qint64 FBusyLeft = -1;        // messages still to find it busy; -1: all
  TWinMsgEndpoint FWnd;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  auto option = [&args](const char* name) {
    const qsizetype i = args.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
  };
  const QString logPath = option("--log");
  if (logPath.isEmpty()) {
    std::fprintf(stderr, "usage: hostsim --log <file> [--script <file>] [--data <folder>] [--class <name>]\n");
    return 2;
  }
  QJsonObject script;
  if (const QString scriptPath = option("--script"); !scriptPath.isEmpty()) {
    QFile f(scriptPath);
    QJsonParseError err{};
    const QJsonDocument doc = f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll(), &err) : QJsonDocument();
    if (!doc.isObject()) {
      std::fprintf(stderr, "hostsim: cannot read the script %s\n", scriptPath.toLocal8Bit().constData());
      return 2;
    }
    script = doc.object();
  }
  QString className = option("--class");
  if (className.isEmpty()) className = QStringLiteral("TKestrovaHost");

  THost host(logPath, script, option("--data"), className);
  if (!host.Open()) {
    std::fprintf(stderr, "hostsim: cannot write the log %s\n", logPath.toLocal8Bit().constData());
    return 2;
  }
  std::printf("handle=%u\n", host.Wnd());
  std::fflush(stdout);
  if (!StartBlendryFromArguments(args, host.Wnd())) return 2;

  const pid_t parent = getppid();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [parent] {
    if (getppid() != parent) QCoreApplication::quit();
  });
  watch.start(200);
  return app.exec();
}
