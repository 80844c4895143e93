#pragma once

// The scheduling engine: which ads are active, the weekly blocks they fall
// into, their order within a block, and one playlist per block with intro,
// separators, outro and sweepers, plus the block's event in Events.sdl.
//
// A run takes its whole world from a TAdContext (settings, clock, random
// numbers, durations, silence scans, track information, track lists, log and
// error sinks), so the same code serves the export threads, the hidden
// command-line export, the block previews of the windows and the tests.
//
// Threads: a run or a preview belongs to the thread that calls it; runs are
// not re-entrant. The process-wide active-ads cache and RemoteMode are the
// only state shared between calls (the cache is guarded by its own lock, but
// an export and a preview should still not use it at the same time: the
// ads it points at belong to one settings object on one thread).

#include <QString>
#include <QStringList>
#include <cstdint>
#include <QHash>
#include <algorithm>
#include <memory>
#include <vector>

#include "ad_context.h"
#include "foundation/hx_datetime.h"

class TAdTrackPar;
class TMemIniFile;
class TSpotwellIni;

// ---- Entry points ----

/// One export of the context's profile into its working folder. hasOwner is
/// false for the hidden command-line export (no window). Returns the number
/// of playlists written, or -1 after an error, which was already reported
/// through context.Error as "Export error: <text>" (caption "Spotwell",
/// error icon). Playlists written before the error stay.
int RunExport(const TAdContext& context, bool hasOwner, bool noUpdateEvent, bool remoteModeFlag);

/// The flag of the last RunExport: intro and outro are always resolved as
/// track lists while it is on. Any thread.
[[nodiscard]] bool RemoteMode();

/// Which ads fall into one weekly slot, as an export would put them there.
/// Made by CreateBlockTester; main thread (like the windows that ask).
class IBlockTester {
public:
  virtual ~IBlockTester() = default;
  /// The slot's ads in export order (priority, type separation). The caller
  /// owns the list, not the ads, which belong to the context's settings and
  /// stay valid until an ad changes. Logs "Loaded %d ads" and "Blocks
  /// initialized" like an export. Throws on a failure of the type search.
  virtual void GetAds(std::vector<TAdTrackPar*>& list) = 0;
  /// The number of (ad, mark) matches for the slot; logs nothing.
  [[nodiscard]] virtual int GetTrackCount() = 0;
};

/// A tester for the slot day (1 = Sunday .. 7 = Saturday), hour, minute.
[[nodiscard]] std::shared_ptr<IBlockTester> CreateBlockTester(const TAdContext& context, int hour, int minute,
                                                              int day);

/// Frees the active-ads cache; the next run or preview tests activity again.
/// Any thread.
void FreeAdCache();
/// The windows call this after any change to an ad or its marks (edits,
/// bulk edits, enable / disable all, paste, presets): frees the cache so it
/// never holds a deleted ad or a stale activity.
void MarkAdsChanged();

// ---- The engine's parts (used by the entry points and the tests) ----

/// One weekly slot and the ads that go into it (not owned).
struct TBlock {
  TBlock(int day, int hour, int minute) : FDay(day), FMinute(minute), FHour(hour) { FAds.reserve(10); }

  int FDay;                        // 1 = Sunday .. 7 = Saturday
  int FMinute;                     // 0..59
  int FHour;                       // 0..23
  std::vector<TAdTrackPar*> FAds;  // in playlist order once assigned
  int FAdsCount = 0;               // (ad, mark) matches, preview mode only
};

/// A completed search of a block's order: a permutation of its positions.
struct TSolution {
  std::vector<int> Indices;  // Indices[k]: the block position at place k
  double Score = 0;          // -10 per pair of neighbours of one type; 0 is best
};

class TExport;

/// Reorders one block so that neighbours differ in type where the priority
/// order allows it. Uses the run's generator; one call per block.
class TResolveTypeConflict {
public:
  TResolveTypeConflict(TBlock& block, TAdRandom& random) : B(block), FRandom(random) {}

  /// algo 1: the greedy order; anything else: the local search from the
  /// present order. Blocks of fewer than 3 ads stay as they are. Throws
  /// Exception "ResolveTypeConflict item count mismatch" when the greedy
  /// order loses an ad.
  void Execute(int algo);

  [[nodiscard]] double Score(const std::vector<int>& indices) const;
  [[nodiscard]] TSolution GreedySolution() const;
  [[nodiscard]] TSolution CreateNeighborSolution(const TSolution& solution);

private:
  [[nodiscard]] bool SameType(int a, int b) const;  // block positions
  [[nodiscard]] int PriorityOf(int position) const;

  TBlock& B;
  TAdRandom& FRandom;
};

/// The best-fit choice of sweepers: combinations of distinct sweepers (at
/// most MaxSweepers, at most 5) whose total lies in [target, target +
/// margin], one picked uniformly at random. The lengths must be sorted
/// ascending. Memory stays constant however many combinations there are.
class TSweeperSearch {
public:
  TSweeperSearch(const std::vector<int64_t>& lengths, int maxSweepers, int64_t marginMs)
      : Len(lengths), FMaxSweepers(maxSweepers), FMargin(marginMs) {}

  /// Calls visit(indices, count) for every combination, in search order.
  template <typename TVisit>
  void FindCombinations(int64_t targetMs, TVisit&& visit) const;

  /// One uniformly chosen combination in random order; empty when none.
  /// combinations receives how many there were.
  [[nodiscard]] std::vector<int> Choose(int64_t targetMs, TAdRandom& random, int64_t* combinations = nullptr) const;

  static constexpr int kMaxLevels = 5;

private:
  template <typename TVisit>
  bool Search(int level, int from, int64_t remainder, int* picked, TVisit& visit) const;

  const std::vector<int64_t>& Len;  // ascending, ms
  const int FMaxSweepers;
  const int64_t FMargin;  // ms
};

/// One export run or one preview. Call order: construct, LoadAds,
/// CreateBlocks (or AddBlock), AssignTracks, then CreatePlaylists (not in
/// preview mode). Everything it holds lives for the run.
class TExport {
public:
  TExport(const TAdContext& context, bool preview);
  ~TExport();
  TExport(const TExport&) = delete;
  TExport& operator=(const TExport&) = delete;

  /// The active ads of the settings, from the cache when it belongs to them.
  void LoadAds();
  [[nodiscard]] bool IsAdActiveNow(const TAdTrackPar& ad) const;
  /// Warns once per ad taking part and file of it that does not exist. The
  /// file stays in the rotation: the host may see it where this process
  /// cannot, and the playlists are what the schedule says.
  void CheckAdFiles() const;
  void CreateBlocks();
  void AddBlock(std::unique_ptr<TBlock> block);
  void AssignTracks();
  void ResolveTypeConflicts(TBlock& block);
  /// Returns the number of playlists written; throws on any failure.
  int CreatePlaylists();
  /// Work folder + the file-name template's name for block (folders made).
  [[nodiscard]] QString GetPlaylistFileName(const TBlock& block) const;

  // Run-wide memos: the same file is measured and the same folder listed
  // at most once per run.
  [[nodiscard]] int64_t Duration(const QString& fileName);
  [[nodiscard]] const QStringList& SeparatorFiles();

  [[nodiscard]] const TAdContext& Context() const { return FContext; }
  [[nodiscard]] TSpotwellIni& Ini() const { return *FIni; }
  [[nodiscard]] bool Preview() const { return FPreview; }

  std::vector<TAdTrackPar*> AL;               // taking part, in AdTracks order (not owned)
  std::vector<std::unique_ptr<TBlock>> BL;    // creation order numbers the events
  QStringList IntroTL;                        // resolved track-list entries still to use
  QStringList OutroTL;
  QStringList SweeperList;                    // the sweeper pool, sorted by length once searched
  std::vector<int64_t> SweeperLen;            // ms, beside SweeperList
  bool SweepersLoaded = false;                // the sweeper folder was listed this run

private:
  const TAdContext& FContext;
  std::shared_ptr<TSpotwellIni> FIni;  // kept alive for the run
  const bool FPreview;
  const TDateTime FNow;  // days; the host-time-zone moment activity is judged at
  QHash<QString, int64_t> FDurations;    // ms
  QStringList FSeparatorFiles;
  bool FSeparatorsListed = false;
};

/// Builds and writes one block's playlist.
class TPlaylistCreator {
public:
  TPlaylistCreator(TExport& exportRun, const TBlock& block) : FBlock(block), FExport(exportRun) {}

  /// Returns whether a playlist was written (its path in FileName()).
  bool CreatePlaylist();
  [[nodiscard]] const QString& FileName() const { return FFileName; }
  [[nodiscard]] const QStringList& Tracks() const { return FTracks; }

  int AddIntroOutro(const QString& source, QStringList& queue, bool processTL);
  void AddSeparator();
  void AddSweepers();
  /// Appends the chosen sweepers; returns their total length in ms.
  int64_t FindSweeper(int64_t amountMs);
  /// The sweeper's length without its trailing silence, ms.
  [[nodiscard]] int64_t GapKillerLength(const QString& fileName) const;
  void SavePlaylist();

  int64_t FSeparatorLen = 0;  // ms
  int64_t FAdsLen = 0;        // ms

private:
  /// A later ad of the block still has a file to give, so a separator may
  /// go after position j: none follows the block's last ad.
  [[nodiscard]] bool AnotherAdFollows(size_t j) const;

  QStringList FTracks;      // the playlist lines
  const TBlock& FBlock;
  TExport& FExport;
  QStringList FSeparators;  // this block's separator pool
  QString FFileName;
};

// ---- Helpers with rules of their own ----

/// The value of one argument of FormatTemplate.
struct TFormatArg {
  bool IsText = false;
  int64_t Number = 0;
  QString Text;
};

/// The class library's Format over a user template: "%" ["index:"] ["-"]
/// [width] ["." precision] type, with types d, u, x (numbers) and s
/// (texts), and "%%". Throws EConvertError on a bad specifier or an argument
/// of the wrong kind; never passes the template to printf.
[[nodiscard]] QString FormatTemplate(const QString& format, const std::vector<TFormatArg>& args);

/// Deletes the playlists and events files (".m3u8", ".sdl", ".m3u") directly
/// in folder, never below it. Refuses (Exception) an empty folder, a root,
/// and the home, current, data and user folders and every folder above
/// them (links resolved).
void ClearWorkFolder(const QString& folder);

// ---- Template bodies ----

template <typename TVisit>
void TSweeperSearch::FindCombinations(int64_t targetMs, TVisit&& visit) const {
  int picked[kMaxLevels];
  Search(1, static_cast<int>(Len.size()) - 1, targetMs, picked, visit);
}

// Level 1 walks up through the lengths (and stops once one is too long for
// any combination); deeper levels walk down from below the previous pick, so
// every combination is found once. Returns false to end the whole search.
template <typename TVisit>
bool TSweeperSearch::Search(int level, int from, int64_t remainder, int* picked, TVisit& visit) const {
  const int maxLevels = std::min(FMaxSweepers, kMaxLevels);
  if (level == 1) {
    const int count = static_cast<int>(Len.size());
    for (int i = 0; i < count; ++i) {
      picked[0] = i;
      if (remainder <= Len[i] && Len[i] <= remainder + FMargin) {
        visit(static_cast<const int*>(picked), 1);
      } else if (FMaxSweepers != 1) {
        if (Len[i] > remainder + FMargin) return false;
        Search(2, i - 1, remainder - Len[i], picked, visit);
      }
    }
    return true;
  }
  for (int i = from; i >= 0; --i) {
    picked[level - 1] = i;
    if (remainder <= Len[i] && Len[i] <= remainder + FMargin) {
      visit(static_cast<const int*>(picked), level);
    } else if (level < maxLevels && Len[i] < remainder) {
      Search(level + 1, i - 1, remainder - Len[i], picked, visit);
    }
  }
  return true;
}
