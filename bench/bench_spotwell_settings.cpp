// Opening and closing a large schedule: read plus save of a profile with
// 1,000 ads of 50 marks each (about 200,000 lines), through the real files
// with their ".bak" copy, as the main window does at start and at close.
// Goal: under 100 ms for the pair.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "ad_settings.h"
#include "platform/secret_store.h"

namespace {

void Fill(TSpotwellIni& s) {
  s.FSHours = QString(24, u'1');
  s.FSMinutes = QString(60, u'1');
  s.SetRemotePassword(QStringLiteral("remote password"));
  for (int i = 0; i < 1000; ++i) {
    TAdTrackPar& ad = s.FAdTracks.Add().Value();
    ad.FDisplayName = QStringLiteral("Client %1 spring campaign").arg(i);
    ad.FDisplayGroup = QStringLiteral("Group %1").arg(i % 20);
    ad.FAType = QStringLiteral("Type %1").arg(i % 7);
    ad.FPriority = i % 99;
    ad.FPriorityUpdated = true;
    ad.FAltTracks.Add(QStringLiteral("/media/ads/client_%1_a.mp3").arg(i));
    ad.FAltTracks.Add(QStringLiteral("/media/ads/client_%1_b.mp3").arg(i));
    for (int m = 0; m < 50; ++m) {
      TMarkItem& mark = ad.FMarks.Add();
      mark.FDay = m % 7 + 1;
      mark.FHour = (m * 5 + i) % 24;
      mark.FMinute = (m * 13) % 60;
    }
  }
}

/// A user folder with the 1,000-ad profile saved in it, for one benchmark.
class TProfileFile {
public:
  TProfileFile() {
    SetUserFolder(FDir.path());
    SetUserSecretKeyFile(FDir.filePath(QStringLiteral("secret.key")));
    TSpotwellIni source;
    Fill(source);
    source.Save(File());
  }
  ~TProfileFile() { SetUserSecretKeyFile(QString()); }
  QString File() const { return FDir.filePath(QStringLiteral("spotwell.ini")); }

private:
  QTemporaryDir FDir;
};

void BM_SpotwellProfileRead(benchmark::State& state) {
  const TProfileFile profile;
  for (auto _ : state) {
    TSpotwellIni s;
    s.Read(profile.File());
    benchmark::DoNotOptimize(s.FAdTracks.Count());
  }
}
BENCHMARK(BM_SpotwellProfileRead)->Unit(benchmark::kMillisecond);

// Text, temporary file, flush to disk and rename, then the same for ".bak".
void BM_SpotwellProfileSave(benchmark::State& state) {
  const TProfileFile profile;
  TSpotwellIni s;
  s.Read(profile.File());
  for (auto _ : state) benchmark::DoNotOptimize(s.Save(profile.File()));
}
BENCHMARK(BM_SpotwellProfileSave)->Unit(benchmark::kMillisecond);

void BM_SpotwellProfileReadSave(benchmark::State& state) {
  const TProfileFile profile;
  for (auto _ : state) {
    TSpotwellIni s;
    s.Read(profile.File());
    s.Save(profile.File());
    benchmark::DoNotOptimize(s.FAdTracks.Count());
  }
}
BENCHMARK(BM_SpotwellProfileReadSave)->Unit(benchmark::kMillisecond);

}  // namespace
