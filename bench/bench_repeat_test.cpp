// The repeat-protection test's picks: 100,000 picks over 5,000 tracks whose
// tags and lengths are loaded beforehand, with both repeat windows at one
// hour and at one week, timing the picks only. Beside it, a shorter seeded
// run with the history walk the rules are written as, which must pick the
// same tracks. Goal: the 100,000 picks in under 1 s.
//
//   build/default/bench/bench_repeat_test
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "kv_trackselectortest.h"
#include "store/MT19937.h"

namespace {

std::vector<TPlaylistEntry> Library(int tracks, int artists) {
  std::vector<TPlaylistEntry> v(static_cast<size_t>(tracks));
  for (int i = 0; i < tracks; ++i) {
    v[size_t(i)].Artist = QStringLiteral("Artist %1").arg(i * 7919 % artists);
    v[size_t(i)].Title = QStringLiteral("Title %1").arg(i);
    v[size_t(i)].Filename = QStringLiteral("/srv/music/%1/Track %2.mp3").arg(i % 97).arg(i);
    v[size_t(i)].Duration = 150000 + (i * 104729) % 150000;  // 2.5 to 5 minutes
  }
  return v;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct TRun {
  double Ms = 0;
  double CpuMs = 0;
  size_t Picks = 0;
  int Warnings = 0;
  std::vector<int64_t> Order;
};

TRun Run(int tracks, int artists, int picks, int windowMinutes, bool walk) {
  TRepeatTest test;
  test.SetTestTracks(Library(tracks, artists), true);
  test.ArtistMinutes = test.TrackMinutes = windowMinutes;
  test.UseHistoryWalk = walk;
  TRun r;
  TRepeatTestSink sink;
  sink.WriteLine = [&r](const QString& line) { r.Warnings += line.startsWith(QStringLiteral("WARNING")); };
  MTSeed(20261216);
  QElapsedTimer t;
  t.start();
  const double cpu0 = ThreadCpuMs();
  RunRepeatTestOnTracks(test, picks, sink);
  r.CpuMs = ThreadCpuMs() - cpu0;
  r.Ms = double(t.nsecsElapsed()) / 1e6;
  r.Picks = test.History().size();
  for (const TPlayedTrack& p : test.History()) r.Order.push_back(int64_t(qHash(p.T.Filename)));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int kTracks = 5000, kArtists = 4000;
  const int kPicks = argc > 1 ? atoi(argv[1]) : 100000;
  std::printf("repeat test: %d picks over %d tracks (%d artists), tags loaded beforehand\n", kPicks, kTracks, kArtists);
  bool ok = true;
  for (const auto& [name, minutes] : {std::pair{"1 hour", 60}, std::pair{"1 week", 10080}}) {
    const TRun r = Run(kTracks, kArtists, kPicks, minutes, false);
    // The digest of the picks lets runs of two builds be compared.
    uint64_t digest = 1469598103934665603ull;
    for (int64_t v : r.Order) digest = (digest ^ uint64_t(v)) * 1099511628211ull;
    std::printf("  windows %-7s %8.1f ms (%.1f ms CPU) for %zu picks (%d warnings, digest %016llx)  goal < 1000 ms: %s\n",
                name, r.Ms, r.CpuMs, r.Picks, r.Warnings, static_cast<unsigned long long>(digest),
                r.Ms < 1000 && r.Picks == size_t(kPicks) ? "met" : "MISSED");
    ok = ok && r.Ms < 1000;
  }
  // The walk is quadratic in the window: a shorter run is enough to compare.
  constexpr int kShort = 600, kShortTracks = 400, kShortArtists = 300;
  const TRun fast = Run(kShortTracks, kShortArtists, kShort, 360, false);
  const TRun walk = Run(kShortTracks, kShortArtists, kShort, 360, true);
  const bool same = fast.Order == walk.Order;
  std::printf("  %d picks over %d tracks, 6 hours: last-pick check %.1f ms, history walk %.1f ms (%.0fx); "
              "same picks: %s\n",
              kShort, kShortTracks, fast.Ms, walk.Ms, walk.Ms / fast.Ms, same ? "yes" : "NO");
  return ok && same ? 0 : 1;
}
