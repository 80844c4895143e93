#pragma once

// The repeat-protection test: the host's repeat protection simulated on the
// playable files of a folder with the shared track selector in weighted
// mode, on a clock that advances by each picked track's length. No widgets:
// the test window drives RunRepeatTest and shows its lines.

#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <vector>

#include "foundation/BaseType.h"
#include "foundation/hx_datetime.h"
#include "store/kv_trackselector.h"


/// One pick: a copy of the picked track and the clock at the pick.
struct TPlayedTrack {
  TPlaylistEntry T;
  TDateTime TS = 0;
};

/// The selector's user data.
struct TSelectorUserData {
  QString Warning;            // the last warning
  bool IgnoreRepeat = false;  // stays false in the test
  std::vector<TPlaylistEntry>* Tracks = nullptr;
};

/// The most picks one test makes, and the longest repeat window (minutes).
inline constexpr int kRepeatTestMaxPicks = 100000;
inline constexpr int kRepeatTestMaxWindow = 20160;
/// After this many warnings and errors the test gives up.
inline constexpr int kRepeatTestMaxErrors = 10;

/// What a test run reports to its window.
struct TRepeatTestSink {
  std::function<void(const QString& line)> WriteLine;
  /// Every 100th pick (n divisible by 100), with n.
  std::function<void(int n)> Progress;
};

/// The test's state: the test tracks, the played history (newest first),
/// the two repeat windows and the stop flag. One per process (Instance());
/// one thread at a time (the window runs a test on a worker), but Stop may
/// be set from any thread.
class TRepeatTest {
public:
  static TRepeatTest& Instance();

  int ArtistMinutes = 0;  // 0: the artist rule is off
  int TrackMinutes = 0;   // 0: the track rule is off
  std::atomic<bool> Stop{false};  // set by the window's Stop (any thread)

  /// The playable files of folder, recursively, linked folders not entered.
  static void ReadFolderTracks(const QString& folder, bool recursive, QStringList& list);
  /// The test tracks become the empty records of the folder's playable files.
  void LoadTestTracks(const QString& folder);
  /// Test tracks from file names directly (benchmarks and tests).
  void SetTestTracks(std::vector<TPlaylistEntry> tracks, bool loaded);
  std::vector<TPlaylistEntry>& Tracks() { return FTracks; }

  /// Empties the history (and the last-pick times it implies).
  void ClearHistory();
  /// The pick of test track index at clockMs: inserted at the head.
  void AddPlayedTrack(int index, int64_t clockMs);
  [[nodiscard]] const std::deque<TPlayedTrack>& History() const { return FHistory; }

  /// The selector's check: loads the track on first use, then applies the
  /// artist rule and the track rule at the current clock.
  bool CheckTrack(int index);
  /// CheckTrack for every test track at once, into the selector's flags.
  /// Only the tracks whose answer may have changed since the last call are
  /// set, unless the flags are fresh or full is true; so between two
  /// ClearHistory calls one selector at a time is checked this way.
  void CheckAllTracks(TTrackSelector::TUseTracks& tracks, bool full = false);
  /// The same rules by walking the history from the newest pick; the
  /// reference the fast check must match.
  bool CheckTrackByHistoryWalk(int index);
  /// Which of the two CheckTrack runs (tests compare them).
  bool UseHistoryWalk = false;

  /// Loads a test track's tags (tags only), its artist and title from the
  /// file name when both are blank, and its length when the tags gave none.
  void LoadTrack(int index);

  void SetClockMs(int64_t ms) { FClockMs = ms; }
  [[nodiscard]] int64_t ClockMs() const { return FClockMs; }

private:
  struct TLinguisticLess {
    bool operator()(const QString& a, const QString& b) const;
  };
  static constexpr int64_t kNever = INT64_MIN / 2;
  void IndexTrack(int index);
  void BlockUntil(int index, int64_t untilMs);

  std::vector<TPlaylistEntry> FTracks;
  std::vector<bool> FLoaded;
  bool FAllLoaded = false;
  // Per test track: its artist class and file class (-1: none), so a check
  // looks at two last-pick times instead of walking the history. The clock
  // only moves forward and the history is newest first, so "some pick of
  // this artist within the window" is "the last pick of this artist within
  // the window".
  std::vector<int> FArtistClass, FFileClass;
  std::vector<int64_t> FArtistLastPick, FFileLastPick;
  // The same rules per track: the last clock at which either rule still
  // rejects it, kept up to date at each pick through the class members.
  std::vector<int64_t> FBlockedUntil;
  std::vector<std::vector<int>> FArtistMembers, FFileMembers;
  // What changed since the selector's flags were last set: the tracks whose
  // block was raised, and every raise by the clock it ends at, so a check
  // sets the few flags that changed. An entry whose track was raised again
  // later is stale and only re-sets a flag to what it already is.
  std::vector<int> FRaised;
  std::priority_queue<std::pair<int64_t, int>, std::vector<std::pair<int64_t, int>>, std::greater<>> FReleases;
  int64_t FCheckedClockMs = kNever;  // the clock of the last check
  bool FCheckAll = true;             // the flags must all be set again
  std::map<QString, int, TLinguisticLess> FArtistClasses;
  QHash<QString, int> FFileClasses;
  std::deque<TPlayedTrack> FHistory;
  std::deque<int64_t> FHistoryMs;  // the clock of each history entry, exact
  int64_t FClockMs = 0;
};

/// Runs one test of count picks over the folder's playable files and
/// writes its lines to sink: "Reading folder. Please wait...", then as
/// RunRepeatTestOnTracks.
void RunRepeatTest(TRepeatTest& test, const QString& folder, int count, const TRepeatTestSink& sink);
/// The picks and the statistics over the test tracks already set, with the
/// history cleared first.
void RunRepeatTestOnTracks(TRepeatTest& test, int count, const TRepeatTestSink& sink);
