// Window messages between two processes and tag reads through the helper.
//  - BM_CopyDataRoundTrip: sent WM_COPYDATA records of 1 KiB to a second
//    process (this program started with --peer) per second.
//  - BM_TagRead/inprocess and /helper: one tag read of a small tagged file,
//    with the library in the process and through kestrova_helper. Goal: the
//    helper adds under 2 ms per read; the difference is printed at the end.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "platform/winmsg/winmsg.h"
#include "store/Tagger.h"
#include "store/TaggerExternal.h"

namespace {

constexpr int kTagFiles = 200;

int RunPeer(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TWinMsgEndpoint ep(QStringLiteral("TBenchPeer"), [](TMessage& m) {
    if (m.CopyData) m.Result = m.CopyData->CbData();
  });
  std::printf("handle=%u\n", ep.Handle());
  std::fflush(stdout);
  return app.exec();
}

HWND GPeer = 0;

void BM_CopyDataRoundTrip(benchmark::State& state) {
  const TCopyData record{1, QByteArray(1024, 'k')};
  for (auto _ : state) {
    LRESULT r = 0;
    if (!SendCopyDataTimeout(GPeer, 0, record, SMTO_BLOCK, 2000, &r) || r != 1024) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

/// Small WAV files with tags, written once through the library in process.
struct TTagCorpus {
  TTagCorpus() {
    QByteArray wav("RIFF");
    const uint32_t data = 4410 * 4;
    auto le = [&wav](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) wav.append(char(v >> (8 * i)));
    };
    le(36 + data, 4);
    wav.append("WAVEfmt ");
    le(16, 4), le(1, 2), le(2, 2), le(44100, 4), le(44100 * 4, 4), le(4, 2), le(16, 2);
    wav.append("data");
    le(data, 4);
    wav.append(QByteArray(int(data), '\0'));
    SetTagHelperFlag(false);
    InitTagLibLoader();
    for (int i = 0; i < kTagFiles; ++i) {
      const QString fn = Dir.filePath(QStringLiteral("track %1.wav").arg(i));
      QFile f(fn);
      if (!f.open(QIODevice::WriteOnly)) continue;
      f.write(wav);
      f.close();
      auto t = TTagLibTagger::Create();
      t->Title = QStringLiteral("Title %1").arg(i);
      t->Artist = QStringLiteral("Artist");
      t->Year = QStringLiteral("2020");
      if (t->SaveToFile(fn)) Files.append(fn);
    }
    FreeTagLibLoader();
  }
  QTemporaryDir Dir;
  QStringList Files;
};

double GNsPerRead[2] = {0, 0};

void BM_TagRead(benchmark::State& state) {
  static TTagCorpus corpus;
  const bool helper = state.range(0) == 1;
  SetTagHelperFlag(helper);
  InitTagLibLoader();
  if (corpus.Files.size() != kTagFiles) state.SkipWithError("the corpus could not be written");
  qsizetype i = 0;
  for (auto _ : state) {
    auto t = TTagLibTagger::Create();
    if (!t->ReadFromFile(corpus.Files[i++ % corpus.Files.size()])) {
      state.SkipWithError("read failed");
      break;
    }
  }
  FreeTagLibLoader();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(helper ? "helper" : "inprocess");
}

/// Keeps the time per read of each kind for the summary.
class TSummary : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_name.function_name == "BM_TagRead" && r.iterations > 0)
        GNsPerRead[r.report_label == "helper" ? 1 : 0] =
            r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_CopyDataRoundTrip)->UseRealTime();
BENCHMARK(BM_TagRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
  if (argc > 1 && QByteArray(argv[1]) == "--peer") return RunPeer(argc, argv);
  QCoreApplication app(argc, argv);
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  RegisterTagLibExternal();
  QProcess peer;
  peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer")});
  if (peer.waitForStarted() && peer.waitForReadyRead(10000)) GPeer = peer.readLine().trimmed().mid(7).toUInt();
  benchmark::Initialize(&argc, argv);
  TSummary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (GNsPerRead[0] > 0 && GNsPerRead[1] > 0)
    std::printf("helper adds %.3f ms per tag read (goal under 2 ms)\n", (GNsPerRead[1] - GNsPerRead[0]) / 1e6);
  peer.kill();
  peer.waitForFinished();
  return 0;
}
