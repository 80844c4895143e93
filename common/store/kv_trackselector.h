#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/hx_datetime.h"

/// How a selector spreads its picks.
enum TTrackSelectorAlgo : int {
  stRandom = 0,    // every pick at random among the allowed tracks
  stWeighted = 1,  // often-picked tracks get much smaller weights
  stExclude = 2,   // each allowed track once before any comes back
};

/// Picks the next track out of TrackCount candidates (known only by index)
/// for random playback and repeat protection. OnCheckTrack decides which
/// indexes are allowed now; the selector remembers what it picked and makes
/// recently or often picked tracks come back rarely. One selector serves one
/// list for its whole life (or is cloned to try a pick without changing it).
///
/// A pick costs log n beside its check (the check loop through
/// OnCheckTrack asks every index; OnCheckAllTracks may set only the flags
/// that changed).
///
/// Owned by its caller and used by one thread at a time; the callbacks run on
/// that thread, inside SelectTrack. Random numbers come from the process-wide
/// generator of store/MT19937.h.
class TTrackSelector {
public:
  struct TTrack {
    int Weight = 0;        // share of the weighted draw; 0: not drawn until recomputed
    bool UseTrack = false;  // allowed in the current selection
    int N = 0;             // picks of this track beyond the least-picked track
  };

  /// AResult starts true; setting it false forbids AIndex for this selection.
  using TCheckTrackCallback = std::function<void(TTrackSelector* ASender, int AIndex, bool& AResult)>;
  using TTrackSelectorNotify = std::function<void(TTrackSelector* ASender, const QString& AMessage)>;
  /// Setting ATerminate stops the check loop; the selection then falls back
  /// to the random pick.
  using TTrackSelectorCheckTerminate = std::function<void(TTrackSelector* ASender, bool& ATerminate)>;
  /// The allowed flags as OnCheckAllTracks sees them. Every index keeps its
  /// flag from the previous selection until Set, so a caller that knows
  /// which answers changed sets only those; each Set costs log n.
  class TUseTracks {
  public:
    [[nodiscard]] int Count() const { return FOwner.FTrackCount; }
    [[nodiscard]] bool Get(int AIndex) const { return FOwner.FTracks.at(size_t(AIndex)).UseTrack; }
    void Set(int AIndex, bool AUse);
    /// True on the first call and whenever the selector changed the flags
    /// itself since the last one (a new count, the every-track fallback, a
    /// clone, a check loop through OnCheckTrack): every index must be set.
    [[nodiscard]] bool Fresh() const { return FFresh; }

  private:
    friend class TTrackSelector;
    TUseTracks(TTrackSelector& AOwner, bool AFresh) : FOwner(AOwner), FFresh(AFresh) {}
    TTrackSelector& FOwner;
    const bool FFresh;
  };
  /// Decides the indexes of one selection at once, setting each flag as
  /// OnCheckTrack would, and returns whether to terminate (as
  /// OnCheckTerminate, asked once). When set it replaces both for the
  /// check loop, so a long list costs no call per index; OnCheckTrack still
  /// serves the random pick.
  using TCheckAllTracksCallback = std::function<bool(TTrackSelector* ASender, TUseTracks& ATracks)>;
  /// Milliseconds from any fixed start; bounds the random pick's retries.
  using TTickSource = std::function<int64_t()>;

  explicit TTrackSelector(TTrackSelectorAlgo ASelectionAlgo);

  /// -1 until set.
  [[nodiscard]] int TrackCount() const { return FTrackCount; }
  /// Resets all history: weights, sum and base weight 0, every track's
  /// weight and N 0 and not allowed; the next pick is a first pick. A
  /// negative value leaves the count unset (-1).
  void SetTrackCount(int Value);

  /// The chosen index; -1 when TrackCount is 0. Throws Exception "Track
  /// count is not initialized." before SetTrackCount, "Total count is not
  /// valid (0)." when no weight can be drawn. The two warnings (see
  /// LastSelectedWarning) are no failure: an index is still returned.
  int SelectTrack(TDateTime ATimestamp);

  /// Copies the selection state (base weight, timestamp, weight sum, tracks,
  /// count, last pick, warning, algorithm, first flag) into ATarget; its
  /// callbacks, user data and tick source stay its own.
  void CloneTo(TTrackSelector& ATarget) const;

  /// LastSelected -1 and the warning cleared.
  void ResetSelected();

  [[nodiscard]] TDateTime Timestamp() const { return FTimestamp; }
  /// -1 when nothing was picked since the last reset.
  [[nodiscard]] int LastSelected() const { return FLastSelected; }
  /// The warning of the last SelectTrack, empty when there was none.
  [[nodiscard]] const QString& LastSelectedWarning() const { return FLastSelectedWarning; }
  [[nodiscard]] TTrackSelectorAlgo SelectionAlgo() const { return FSelectionAlgo; }
  /// The selection state of one index, for callers that show it.
  [[nodiscard]] const TTrack& Track(int AIndex) const { return FTracks.at(size_t(AIndex)); }
  [[nodiscard]] int BaseWeight() const { return FBaseWeight; }

  TCheckTrackCallback OnCheckTrack;
  TTrackSelectorNotify OnWarning;
  TTrackSelectorCheckTerminate OnCheckTerminate;
  TCheckAllTracksCallback OnCheckAllTracks;
  void* UserData = nullptr;  // the caller's; never touched here
  /// Tests replace it to run the one-second retry limit without waiting.
  TTickSource TickSource;

private:
  // The weighted draw walks a Fenwick tree over each track's drawable
  // weight (its Weight while UseTrack, else 0) instead of the list, so a
  // pick costs log n: the index found is the one the walk from index 0
  // would stop at, for the same draw.
  void RebuildTree();
  void SetInTree(int AIndex, bool AUse);
  void AddToTree(int AIndex, int64_t ADelta);
  [[nodiscard]] int FindInTree(int64_t ADraw, int64_t& ARemaining) const;

  bool CheckTrack(int AIndex);
  bool CheckTerminate();
  void CheckTracks();
  void CalcWeightSum();
  void CalcWeights();
  void UseAllTracks();
  void ReduceWeight(int AIndex);
  void MarkSelected(int AIndex);
  int SelectRandomTrack();
  void DoWarning(const QString& AMessage);
  int64_t Tick() const;

  int FBaseWeight = 0;              // 0 until the first weight computation
  TDateTime FTimestamp = 0;         // of the current selection
  int64_t FWeightSum = 0;           // over the allowed tracks
  std::vector<TTrack> FTracks;      // one per index
  int FTrackCount = -1;             // -1: not set
  int FLastSelected = -1;           // -1: none
  QString FLastSelectedWarning;
  bool FIsFirst = true;             // the next pick is random
  TTrackSelectorAlgo FSelectionAlgo;
  bool FAborted = false;            // the last check loop was terminated

  std::vector<int64_t> FTree;       // 1-based Fenwick sums of the drawable weights
  std::vector<uint8_t> FInTree;     // per track: its Weight is in FTree
  int64_t FTreeTotal = 0;           // the sum of all drawable weights
  int FTreeTop = 0;                 // highest power of 2 not above the count
  int FZeroN = 0;                   // tracks whose N is 0
  bool FUseTracksFresh = true;      // UseTrack changed outside TUseTracks::Set (or a check threw)
};
