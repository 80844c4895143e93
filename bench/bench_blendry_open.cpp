// Blendry's open of a file set from the host (a bench program: each figure
// is one whole open).
//
//   bench_blendry_open [<f0> <f1> <f2>]
//
// Without files, three 5-minute MP3s (a tone with a silent start and end,
// made by ffmpeg) go into a temporary folder. In the same run:
// - the bare parallel decode of the three files (libav, one thread each);
// - from the host's COPYDATA_TOOL_OPEN to the lanes ready (goal: at most 1.2
//   times the bare parallel decode);
// - the lane readers alone, for where the time goes;
// - how long the host's send takes to return, against a bare send to a
//   window that only answers (goal: at most 2 times it).
// Each figure is the best of three. Run with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bare_decode.h"
#include "blendry/widgets/Blfade.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "platform/winmsg/winmsg_messages.h"

namespace bench_blendry_open {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

double BareParallelDecode(const QStringList& files) {
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (const QString& f : files) {
    threads.emplace_back([f] {
      TCorpusFile c;
      c.Path = f;
      c.Name = f.toLocal8Bit();
      std::vector<float> buf;
      (void)DecodeBare(c, buf);
    });
  }
  for (std::thread& t : threads) t.join();
  return Seconds(t0, Clock::now());
}

/// Runs send on another thread while the main thread handles messages;
/// the seconds the send took.
double SendFromHost(const std::function<void()>& send) {
  std::atomic<bool> done{false};
  Clock::time_point t0, t1;
  std::thread host([&] {
    t0 = Clock::now();
    send();
    t1 = Clock::now();
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  host.join();
  return Seconds(t0, t1);
}

/// The lane readers alone over the files, as the open starts them.
double LaneReadsAlone(const QStringList& files) {
  blendry::TLaneReads reads;
  QEventLoop loop;
  reads.OnLanesReady = [&loop](std::vector<TPeakReadResult>&&) { loop.quit(); };
  const auto t0 = Clock::now();
  reads.StartRead(files);
  loop.exec();
  return Seconds(t0, Clock::now());
}

/// Lets the window finish what it was doing (painting the last lanes), so
/// the send meets it idle, as the host's does after Next.
void Settle(int ms = 300) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QByteArray OpenRecord(const QStringList& files) {
  TCrossfadeOpenData r{};
  PutWideField(r.File0, files.value(0));
  PutWideField(r.File1, files.value(1));
  PutWideField(r.File2, files.value(2));
  return RecordBytes(r);
}

}  // namespace bench_blendry_open

int main(int argc, char** argv) {
  using namespace bench_blendry_open;
  QApplication app(argc, argv);
  MarkMainThread();
  QStringList files = app.arguments().mid(1);
  QTemporaryDir dir;
  // The window keeps its position in the data folder: never the current folder.
  SetDataFolder(dir.path() + u'/');
  if (files.size() != 3) {
    files.clear();
    for (int i = 0; i < 3; ++i) {
      const QString f = dir.filePath(QStringLiteral("track%1.mp3").arg(i));
      const QString source = QStringLiteral("sine=frequency=%1:duration=298,apad=pad_dur=1,adelay=1000|1000")
                                 .arg(220 + 110 * i);
      const int rc = QProcess::execute(QStringLiteral("ffmpeg"),
                                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                                        QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"),
                                        QStringLiteral("44100"), QStringLiteral("-b:a"), QStringLiteral("192k"), f});
      if (rc != 0) {
        std::fprintf(stderr, "ffmpeg could not make %s\n", qUtf8Printable(f));
        return 2;
      }
      files << f;
    }
  }

  TWinMsgEndpoint host(QStringLiteral("TKestrovaHost"));
  TWinMsgEndpoint bare(QStringLiteral("TBare"), [](TMessage& m) { m.Result = 1; });
  blendry::TForm4 form({QStringLiteral("blendry"), QStringLiteral("-fn0=") + files[0],
                        QStringLiteral("-fn1=") + files[1], QStringLiteral("-fn2=") + files[2],
                        QStringLiteral("-handle=%1").arg(host.Handle())});
  QSignalSpy ready(&form, &blendry::TForm4::LanesReadyChanged);
  form.show();
  if (!ready.wait(120000)) {
    std::fprintf(stderr, "the first lanes did not come\n");
    return 2;
  }

  double bestBare = 1e9, bestOpen = 1e9, bestSend = 1e9, bestRoundTrip = 1e9, bestLanes = 1e9;
  const TCopyData record{COPYDATA_TOOL_OPEN, OpenRecord(files)};
  for (int run = 0; run < 3; ++run) {
    bestBare = std::min(bestBare, BareParallelDecode(files));
    bestLanes = std::min(bestLanes, LaneReadsAlone(files));
    Settle();
    ready.clear();
    Clock::time_point t0;
    const double send = SendFromHost([&] {
      t0 = Clock::now();
      LRESULT r = 0;
      (void)SendCopyDataTimeout(form.Handle(), host.Handle(), record, SMTO_BLOCK, 10000, &r);
    });
    if (!ready.wait(120000)) {
      std::fprintf(stderr, "the lanes did not come\n");
      return 2;
    }
    bestOpen = std::min(bestOpen, Seconds(t0, Clock::now()));
    bestSend = std::min(bestSend, send);
    Settle();
    // More sends, each from an idle window, for a send figure as steady as
    // the bare one; every one starts a read that the next replaces.
    for (int k = 0; k < 20; ++k) {
      bestSend = std::min(bestSend, SendFromHost([&] {
        LRESULT r = 0;
        (void)SendCopyDataTimeout(form.Handle(), host.Handle(), record, SMTO_BLOCK, 10000, &r);
      }));
      Settle(50);
    }
    ready.clear();
    if (!ready.wait(120000)) return 2;
    Settle();
    for (int k = 0; k < 20; ++k) {
      bestRoundTrip = std::min(bestRoundTrip, SendFromHost([&] {
        LRESULT r = 0;
        (void)SendCopyDataTimeout(bare.Handle(), host.Handle(), record, SMTO_BLOCK, 10000, &r);
      }));
      Settle(50);  // as between the sends to Blendry
    }
  }
  std::printf("bare parallel decode of 3 files   %8.3f s\n", bestBare);
  std::printf("COPYDATA to lanes ready           %8.3f s   ratio %.2f (goal at most 1.2)\n", bestOpen,
              bestOpen / bestBare);
  std::printf("lane readers alone                %8.3f s   ratio %.2f\n", bestLanes, bestLanes / bestBare);
  std::printf("bare COPYDATA round trip          %8.3f ms\n", bestRoundTrip * 1000);
  std::printf("host's send to Blendry            %8.3f ms   ratio %.2f (goal at most 2)\n", bestSend * 1000,
              bestSend / bestRoundTrip);
  form.close();
  return 0;
}
