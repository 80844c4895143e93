/*
 * Simulates a run of track picks to test repeat protection: a TTrackSelector chooses tracks while
 * a millisecond clock advances by each picked track's length. TRepeatTest groups tracks into
 * artist classes (trimmed artist) and file classes (lower-cased file name), keeps each class's
 * last pick time and each track's blocked-until time, and answers whether a track may be picked,
 * either one track at a time or for the whole list at once. The whole-list check is incremental:
 * tracks whose block was raised go on a list, their release times into a queue, and only those are
 * set again unless a full pass is needed. Tags are read lazily on a track's first check. Before
 * each pick the clock is set; after it AddPlayedTrack records the pick.
 */
#include "kv_trackselectortest.h"

#include <algorithm>

#include "foundation/hx_utils.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_utils.h"
#include "store/TagEdit.h"
#include "store/kv_trackselector.h"
#include "store/media_duration.h"

namespace {

constexpr double kMsPerDay = 86400000.0;

// Converts clock milliseconds to a TDateTime day count: 43,200,000 ms gives 0.5.
TDateTime ClockDays(int64_t ms) { return double(ms) / kMsPerDay; }

}  // namespace

TRepeatTest& TRepeatTest::Instance() {
  // One shared instance, built on first use.
  static TRepeatTest test;
  return test;
}

bool TRepeatTest::TLinguisticLess::operator()(const QString& a, const QString& b) const {
  return CompareTextLinguistic(a, b) < 0;
}

void TRepeatTest::ReadFolderTracks(const QString& folder, bool recursive, QStringList& list) {
  ListFiles(folder, recursive, PlayableFileFilter, list);
}

void TRepeatTest::LoadTestTracks(const QString& folder) {
  QStringList files;
  ReadFolderTracks(folder, true, files);
  std::vector<TPlaylistEntry> tracks(size_t(files.size()));
  for (qsizetype i = 0; i < files.size(); ++i) tracks[size_t(i)].Filename = files[i];
  // Only file names are known, so tracks are passed as not loaded and their tags are read on their
  // first check.
  SetTestTracks(std::move(tracks), false);
}

// Every per-track array is resized to the new count and the class tables emptied; ClearHistory
// then resets the picks and blocks.
void TRepeatTest::SetTestTracks(std::vector<TPlaylistEntry> tracks, bool loaded) {
  FTracks = std::move(tracks);
  const size_t n = FTracks.size();
  FLoaded.assign(n, false);
  FAllLoaded = false;
  FArtistClass.assign(n, -1);
  FFileClass.assign(n, -1);
  FArtistClasses.clear();
  FFileClasses.clear();
  FArtistLastPick.clear();
  FFileLastPick.clear();
  FArtistMembers.clear();
  FFileMembers.clear();
  FBlockedUntil.assign(n, kNever);
  ClearHistory();
  // Tracks given as already loaded are indexed into their classes now instead of on their first
  // check.
  if (loaded)
    for (size_t i = 0; i < n; ++i) {
      FLoaded[i] = true;
      IndexTrack(int(i));
    }
}

// Forgets the picks but keeps the class membership; the clock returns to 0, and FCheckAll makes
// the next whole-list check a full pass.
void TRepeatTest::ClearHistory() {
  FHistory.clear();
  FHistoryMs.clear();
  std::fill(FArtistLastPick.begin(), FArtistLastPick.end(), kNever);
  std::fill(FFileLastPick.begin(), FFileLastPick.end(), kNever);
  std::fill(FBlockedUntil.begin(), FBlockedUntil.end(), kNever);
  FRaised.clear();
  FReleases = {};
  FCheckedClockMs = kNever;
  FCheckAll = true;
  FClockMs = 0;
}

void TRepeatTest::LoadTrack(int index) {
  TPlaylistEntry& t = FTracks[size_t(index)];
  // A track is loaded once, whether or not the database gave it an id.
  FLoaded[size_t(index)] = true;
  // The file name is saved and put back because ReadTrackInfo fills the whole entry.
  const QString file = t.Filename;
  (void)ReadTrackInfo(file, t, kReadTags);
  t.Filename = file;
  if (t.Title.trimmed().isEmpty() && t.Artist.trimmed().isEmpty()) SplitArtistTitle(file, t.Artist, t.Title);
  // A missing or non-positive length is taken from the media file and clamped to 0..INT32_MAX, so
  // the simulated clock never runs backwards.
  if (t.Duration <= 0) t.Duration = int32_t(std::clamp<int64_t>(GetMediaDuration(t.Filename, -1), 0, INT32_MAX));
  IndexTrack(index);
}

void TRepeatTest::IndexTrack(int index) {
  const TPlaylistEntry& t = FTracks[size_t(index)];
  if (!t.Artist.isEmpty()) {
    // A new artist gets the next class id, which is also its slot in the last-pick and member
    // vectors pushed just below.
    const auto [it, added] = FArtistClasses.try_emplace(t.Artist.trimmed(), int(FArtistLastPick.size()));
    if (added) {
      FArtistLastPick.push_back(kNever);
      FArtistMembers.emplace_back();
    }
    FArtistClass[size_t(index)] = it->second;
    FArtistMembers[size_t(it->second)].push_back(index);
  }
  if (!t.Filename.isEmpty()) {
    // File classes ignore case: "A.mp3" and "a.MP3" share one class and one last-pick time.
    const QString key = t.Filename.toLower();
    auto it = FFileClasses.find(key);
    if (it == FFileClasses.end()) {
      it = FFileClasses.insert(key, int(FFileLastPick.size()));
      FFileLastPick.push_back(kNever);
      FFileMembers.emplace_back();
    }
    FFileClass[size_t(index)] = it.value();
    FFileMembers[size_t(it.value())].push_back(index);
  }
  // A track loaded after picks of its artist or file inherits them.
  if (const int a = FArtistClass[size_t(index)]; a >= 0 && ArtistMinutes != 0 && FArtistLastPick[size_t(a)] != kNever)
    BlockUntil(index, FArtistLastPick[size_t(a)] + int64_t(ArtistMinutes) * 60000);
  if (const int f = FFileClass[size_t(index)]; f >= 0 && TrackMinutes != 0 && FFileLastPick[size_t(f)] != kNever)
    BlockUntil(index, FFileLastPick[size_t(f)] + int64_t(TrackMinutes) * 60000);
}

void TRepeatTest::BlockUntil(int index, int64_t untilMs) {
  int64_t& until = FBlockedUntil[size_t(index)];
  // A block only ever moves later; an equal or earlier time changes nothing and queues nothing.
  if (untilMs <= until) return;
  until = untilMs;
  // Each raise is recorded for the next incremental check and queues its release time.
  FRaised.push_back(index);
  FReleases.emplace(untilMs, index);
}

void TRepeatTest::AddPlayedTrack(int index, int64_t clockMs) {
  // History is kept newest first, in parallel with FHistoryMs, as the history walk expects.
  FHistory.push_front({FTracks[size_t(index)], ClockDays(clockMs)});
  FHistoryMs.push_front(clockMs);
  if (const int a = FArtistClass[size_t(index)]; a >= 0) {
    FArtistLastPick[size_t(a)] = clockMs;
    if (ArtistMinutes != 0)
      for (int m : FArtistMembers[size_t(a)]) BlockUntil(m, clockMs + int64_t(ArtistMinutes) * 60000);
  }
  if (const int f = FFileClass[size_t(index)]; f >= 0) {
    FFileLastPick[size_t(f)] = clockMs;
    if (TrackMinutes != 0)
      for (int m : FFileMembers[size_t(f)]) BlockUntil(m, clockMs + int64_t(TrackMinutes) * 60000);
  }
}

void TRepeatTest::CheckAllTracks(TTrackSelector::TUseTracks& tracks, bool full) {
  if (UseHistoryWalk) {
    // The history-walk mode has no incremental state and checks each track on its own.
    for (int i = 0; i < tracks.Count(); ++i) tracks.Set(i, CheckTrack(i));
    return;
  }
  // Only tracks that exist on both sides are checked.
  const size_t n = std::min(size_t(std::max(tracks.Count(), 0)), FTracks.size());
  if (!FAllLoaded) {
    // The first check reads every file's tags: Stop must not wait for it.
    for (size_t i = 0; i < n; ++i) {
      // Returning here leaves FAllLoaded false, so the next call resumes loading at the first
      // track still unloaded.
      if (Stop.load(std::memory_order_relaxed)) return;
      if (!FLoaded[i]) LoadTrack(int(i));
    }
    FAllLoaded = n == FTracks.size();
    // Loading can add classes and blocks, so the first check after it always covers every track.
    full = true;
  }
  // A clock that went back could block tracks no release names.
  full = full || tracks.Fresh() || FCheckAll || FClockMs < FCheckedClockMs;
  FCheckAll = false;
  FCheckedClockMs = FClockMs;
  // Ages are compared in whole milliseconds: a pick exactly one window ago
  // still rejects.
  const int64_t clock = FClockMs;
  const int64_t* until = FBlockedUntil.data();
  if (full) {
    // A track is free only when the clock has passed its block: blocked until 4,600,000, it is
    // still rejected at 4,600,000 and free at 4,600,001.
    for (size_t i = 0; i < n; ++i) tracks.Set(int(i), clock > until[i]);
  } else {
    // In an incremental pass only tracks raised since the last check are set; the others keep the
    // state the selector already holds.
    for (int i : FRaised)
      if (size_t(i) < n) tracks.Set(i, clock > until[i]);
  }
  FRaised.clear();
  // Every track still blocked at the last check has its release queued;
  // the ones due now are set free (or, when raised since, set again).
  while (!FReleases.empty() && FReleases.top().first < clock) {
    const int i = FReleases.top().second;
    FReleases.pop();
    // In a full pass every track was just set, so popping the due releases only clears the queue.
    if (!full && size_t(i) < n) tracks.Set(i, clock > until[i]);
  }
}

bool TRepeatTest::CheckTrack(int index) {
  // The track's tags and classes are needed before its classes' pick times can be read.
  if (!FLoaded[size_t(index)]) LoadTrack(index);
  if (UseHistoryWalk) return CheckTrackByHistoryWalk(index);
  // Ages are compared in whole milliseconds, so a pick exactly one window
  // ago is still inside it, without rounding through day fractions.
  if (ArtistMinutes != 0) {
    const int a = FArtistClass[size_t(index)];
    // With ArtistMinutes 60, a pick at 0 still rejects the artist's tracks at 3,600,000 ms and
    // frees them at 3,600,001.
    if (a >= 0 && FClockMs - FArtistLastPick[size_t(a)] <= int64_t(ArtistMinutes) * 60000) return false;
  }
  if (TrackMinutes != 0) {
    const int f = FFileClass[size_t(index)];
    if (f >= 0 && FClockMs - FFileLastPick[size_t(f)] <= int64_t(TrackMinutes) * 60000) return false;
  }
  return true;
}

bool TRepeatTest::CheckTrackByHistoryWalk(int index) {
  const TPlaylistEntry& t = FTracks[size_t(index)];
  if (ArtistMinutes != 0 && !t.Artist.isEmpty()) {
    const QString artist = t.Artist.trimmed();
    // History is newest first, so the walk stops at the first entry older than the window; artists
    // compare linguistically after trimming.
    for (size_t i = 0; i < FHistory.size() && FClockMs - FHistoryMs[i] <= int64_t(ArtistMinutes) * 60000; ++i)
      if (CompareTextLinguistic(FHistory[i].T.Artist.trimmed(), artist) == 0) return false;
  }
  if (TrackMinutes != 0 && !t.Filename.isEmpty()) {
    const QString file = t.Filename.toLower();
    for (size_t i = 0; i < FHistory.size() && FClockMs - FHistoryMs[i] <= int64_t(TrackMinutes) * 60000; ++i)
      if (FHistory[i].T.Filename.toLower() == file) return false;
  }
  return true;
}

void RunRepeatTest(TRepeatTest& test, const QString& folder, int count, const TRepeatTestSink& sink) {
  sink.WriteLine(QStringLiteral("Reading folder. Please wait..."));
  // Clears picks left by an earlier run before the folder's tracks replace the list.
  test.ClearHistory();
  test.LoadTestTracks(folder);
  RunRepeatTestOnTracks(test, count, sink);
}

void RunRepeatTestOnTracks(TRepeatTest& test, int count, const TRepeatTestSink& sink) {
  test.ClearHistory();
  std::vector<TPlaylistEntry>& tracks = test.Tracks();
  TSelectorUserData data;
  data.Tracks = &tracks;
  TTrackSelector selector(stWeighted);
  selector.UserData = &data;
  selector.OnCheckTrack = [&test, &data](TTrackSelector*, int index, bool& accept) {
    // While the selector's user data says to ignore repeats, every track is accepted without a
    // check.
    accept = data.IgnoreRepeat || test.CheckTrack(index);
  };
  selector.OnWarning = [&data](TTrackSelector*, const QString& text) { data.Warning = text; };
  // One call per selection instead of one per track: the pick loop asks
  // for the stop.
  bool ignored = false;
  // The flag remembers whether the previous call let every track through; passed as full, it makes
  // the next real check recompute all tracks instead of only the raised ones.
  selector.OnCheckAllTracks = [&test, &data, &ignored](TTrackSelector*, TTrackSelector::TUseTracks& t) {
    if (data.IgnoreRepeat) {
      for (int i = 0; i < t.Count(); ++i) t.Set(i, true);
    } else {
      test.CheckAllTracks(t, ignored);
    }
    ignored = data.IgnoreRepeat;
    // The stop flag is returned from each whole-list check, so a stop request reaches the
    // selector's pick loop.
    return test.Stop.load();
  };
  selector.SetTrackCount(int(tracks.size()));

  sink.WriteLine(QStringLiteral("Processing..."));
  int errors = 0;
  int64_t clockMs = 0;
  for (int n = 0; n < count; ++n) {
    // The clock is set before each pick, so the checks during the selection see the time of this
    // pick.
    test.SetClockMs(clockMs);
    data.Warning.clear();
    const int picked = selector.SelectTrack(ClockDays(clockMs));
    if (!data.Warning.isEmpty()) {
      sink.WriteLine(QStringLiteral("WARNING! ") + data.Warning);
      ++errors;
    }
    if (picked == -1) {
      sink.WriteLine(QStringLiteral("ERROR! No track selected!"));
      ++errors;
    } else {
      TPlaylistEntry& t = tracks[size_t(picked)];
      ++t.PlayCount;
      // The pick blocks its artist and file classes from this clock time on, before the clock
      // advances.
      test.AddPlayedTrack(picked, clockMs);
      // A negative length would run the clock backwards.
      clockMs += std::max<int32_t>(t.Duration, 0);
    }
    // Progress is reported at picks 0, 100, 200 and so on.
    if (n % 100 == 0 && sink.Progress) sink.Progress(n);
    // Warnings and failed picks both count; the run stops once they exceed kRepeatTestMaxErrors.
    if (errors > kRepeatTestMaxErrors) {
      sink.WriteLine(QStringLiteral(" > Too many errors; aborting."));
      break;
    }
    if (test.Stop) break;
  }

  sink.WriteLine(QStringLiteral("Tracks total: %1").arg(tracks.size()));
  sink.WriteLine(QStringLiteral("Tracks selected: %1").arg(test.History().size()));
  if (!tracks.empty()) {
    int64_t sum = 0;
    int least = tracks.front().PlayCount, most = least;
    for (const TPlaylistEntry& t : tracks) {
      sum += t.PlayCount;
      least = std::min(least, t.PlayCount);
      most = std::max(most, t.PlayCount);
    }
    // The average is an integer division: play counts summing to 7 over 3 tracks print as 2.
    sink.WriteLine(QStringLiteral("Average playcount: %1").arg(sum / int64_t(tracks.size())));
    sink.WriteLine(QStringLiteral("Min playcount: %1").arg(least));
    sink.WriteLine(QStringLiteral("Max playcount: %1").arg(most));
  }
  sink.WriteLine(QStringLiteral("Done."));
}
