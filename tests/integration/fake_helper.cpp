// A scripted tag helper for the helper-protocol tests: the real protocol
// (helper_server.h) with made-up tags and chosen faults.
//
//   fake_helper --mode <mode> --info <handle>
//     echo        title = the file name, artist "fake", year 1999, picture "PIC" when asked
//     records15   a tag reply one record short
//     slow        every reply 300 ms late
//     slow-named  a reply 2500 ms late for a file whose name begins with "slow"
//     silent      accepts and never replies
//   fake_helper --be-owner <fake_helper path>
//     a program that starts its helper (mode echo), reads one tag, prints
//     "helper=<pid>" and waits to be killed
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <thread>

#include "kestrova_helper/helper_server.h"
#include "store/TaggerExternal.h"
#include "store/kv_pipes.h"

namespace {

QByteArray EchoReply(uint64_t command, const QString& fileName, int records) {
  QByteArray out;
  if (command == hcReadProperties) {
    for (const char* v : {"1000", "128", "44100", "2"}) AppendTextRecord(out, QLatin1String(v));
    return out;
  }
  if (command == hcWriteTag) {
    AppendTextRecord(out, QStringLiteral("0"));
    return out;
  }
  const QString texts[15] = {QStringLiteral("fake"), {}, fileName, {}, {}, QStringLiteral("1999"), {}, {},
                             QStringLiteral("3"), {}, {}, {}, {}, {}, {}};
  for (int i = 0; i < std::min(records, 15); ++i) AppendTextRecord(out, texts[i]);
  if (records == 16) AppendRecord(out, command == hcReadTagPicture ? QByteArray("PIC") : QByteArray());
  return out;
}

int BeOwner(const QString& helperPath) {
  TTagLibExternal ext({helperPath, QStringLiteral("--mode"), QStringLiteral("echo"), QStringLiteral("--info"),
                       QLatin1String(kHelperWndPlaceholder)},
                      [] {
                        // Roomy waits: a sanitizer build starts slowly.
                        THelperTimings t;
                        t.IdleWaitMs = 20000;
                        t.SendMs = t.PingMs = t.DataMs = 5000;
                        return t;
                      }());
  BSTR fn = SysAllocStringLen(u"x", 1);
  BSTR title = nullptr;
  TTaggerData data{};
  data.title = &title;
  const int32_t r = ext.ReadTag(fn, data);
  SysFreeString(fn);
  SysFreeString(title);
  std::printf("helper=%d result=%d\n", int(ext.Helper().HelperPid()), r);
  std::fflush(stdout);
  return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 3 && args[1] == QLatin1String("--be-owner")) return BeOwner(args[2]);
  const qsizetype m = args.indexOf(QStringLiteral("--mode"));
  const QString mode = m >= 0 && m + 1 < args.size() ? args[m + 1] : QStringLiteral("echo");
  THelperServer server([&](uint64_t command, const QStringList& f) -> std::optional<QByteArray> {
    if (mode == QLatin1String("silent")) return std::nullopt;
    if (mode == QLatin1String("slow")) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (mode == QLatin1String("slow-named") && f.value(0).startsWith(QLatin1String("slow")))
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return EchoReply(command, f.value(0), mode == QLatin1String("records15") ? 15 : 16);
  });
  QString error;
  if (!server.Start(args, error)) {
    std::fprintf(stderr, "fake_helper: %s\n", error.toLocal8Bit().constData());
    return 1;
  }
  return app.exec();
}
