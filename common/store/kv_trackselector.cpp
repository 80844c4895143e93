/*
 * Picks a track index by drawing a random number over a Fenwick tree of the allowed tracks'
 * weights. SelectTrack first refreshes the UseTrack flags through OnCheckAllTracks or a per-index
 * OnCheckTrack loop, keeping FTree in step through SetInTree. When no weight is left, it
 * recomputes the weights from the pick counts and, failing that, allows every track. After a
 * weighted pick, MarkSelected raises the track's N and ReduceWeight shrinks its weight in the
 * tree. First picks, stRandom, and terminated check loops go through SelectRandomTrack's bounded
 * retries instead.
 */
#include "store/kv_trackselector.h"

#include <algorithm>
#include <bit>
#include <chrono>

#include "foundation/hx_errors.h"
#include "store/MT19937.h"

namespace {

// Floor of the base weight; under 250 tracks the base is 1000.
constexpr int kMinBaseWeight = 1000;
constexpr int kMinRandomDraws = 500;
constexpr int64_t kRandomDrawLimitMs = 1000;

}  // namespace

TTrackSelector::TTrackSelector(TTrackSelectorAlgo ASelectionAlgo) : FSelectionAlgo(ASelectionAlgo) {}

void TTrackSelector::SetTrackCount(int Value) {
  // A negative count keeps it unset, so SelectTrack throws.
  FTrackCount = Value < 0 ? -1 : Value;
  const int n = std::max(Value, 0);
  FTracks.assign(size_t(n), TTrack{});
  FWeightSum = 0;
  FBaseWeight = 0;
  FIsFirst = true;
  // One-based: slot 0 is unused.
  FTree.assign(size_t(n) + 1, 0);
  FInTree.assign(size_t(n), 0);
  FTreeTotal = 0;
  // The first step of FindInTree's descent; 5 tracks give 4.
  FTreeTop = n == 0 ? 0 : int(std::bit_floor(unsigned(n)));
  FZeroN = n;
  // The next OnCheckAllTracks must set every index.
  FUseTracksFresh = true;
}

int TTrackSelector::SelectTrack(TDateTime ATimestamp) {
  if (FTrackCount == -1) throw Exception(QStringLiteral("Track count is not initialized."));
  if (FTrackCount == 0) return -1;

  FTimestamp = ATimestamp;
  FLastSelectedWarning.clear();

  // The first pick after SetTrackCount and every stRandom pick skip the weights.
  if (FIsFirst || FSelectionAlgo == stRandom) {
    FIsFirst = false;
    return SelectRandomTrack();
  }

  CheckTracks();
  // A terminated loop can leave flags half set, so the weighted draw is skipped.
  if (FAborted) return SelectRandomTrack();

  CalcWeightSum();
  // All drawable weight is used up, or no allowed track has weight: recompute from N.
  if (FWeightSum <= 0) {
    CalcWeights();
    if (FWeightSum <= 0) {
      DoWarning(QStringLiteral("Unable to find suitable track; selecting a random track"));
      // After this every track is drawable with a weight of at least 1.
      UseAllTracks();
    }
  }
  if (FWeightSum <= 0) throw Exception(QStringLiteral("Total count is not valid (0)."));

  // The draw is kept for the exception text; r receives what the walk leaves of it.
  const int64_t initial = SelectorRandom(FWeightSum);
  int64_t r = initial;
  const int index = FindInTree(initial, r);
  // FindInTree returns the count only when the draw is not below the total.
  if (index >= FTrackCount) {
    throw Exception(QString::asprintf("Incorrect index in the tracks list [%d/%d ws: %lld a: %lld a2: %lld].", index,
                                      FTrackCount, static_cast<long long>(FWeightSum), static_cast<long long>(r),
                                      static_cast<long long>(initial)));
  }
  MarkSelected(index);
  ReduceWeight(index);
  return index;
}

void TTrackSelector::CloneTo(TTrackSelector& ATarget) const {
  ATarget.FBaseWeight = FBaseWeight;
  ATarget.FTimestamp = FTimestamp;
  ATarget.FWeightSum = FWeightSum;
  ATarget.FTracks = FTracks;
  ATarget.FTrackCount = FTrackCount;
  ATarget.FLastSelected = FLastSelected;
  ATarget.FLastSelectedWarning = FLastSelectedWarning;
  ATarget.FSelectionAlgo = FSelectionAlgo;
  ATarget.FIsFirst = FIsFirst;
  ATarget.FTree = FTree;
  ATarget.FInTree = FInTree;
  ATarget.FTreeTotal = FTreeTotal;
  ATarget.FTreeTop = FTreeTop;
  ATarget.FZeroN = FZeroN;
  // The target's next OnCheckAllTracks must set every flag.
  ATarget.FUseTracksFresh = true;
}

void TTrackSelector::ResetSelected() {
  FLastSelected = -1;
  FLastSelectedWarning.clear();
}

bool TTrackSelector::CheckTrack(int AIndex) {
  bool result = true;
  if (OnCheckTrack) OnCheckTrack(this, AIndex, result);
  return result;
}

bool TTrackSelector::CheckTerminate() {
  bool terminate = false;
  if (OnCheckTerminate) OnCheckTerminate(this, terminate);
  return terminate;
}

void TTrackSelector::CheckTracks() {
  FAborted = false;
  if (OnCheckAllTracks) {
    TUseTracks tracks(*this, FUseTracksFresh);
    FUseTracksFresh = true;  // until the callback returns: a throw leaves flags it did not all set
    FAborted = OnCheckAllTracks(this, tracks);
    // From now on the flags persist, so the next call may set only the changed ones.
    FUseTracksFresh = false;
    return;
  }
  FUseTracksFresh = true;
  for (int i = 0; i < FTrackCount; ++i) {
    const bool use = CheckTrack(i);
    FTracks[size_t(i)].UseTrack = use;
    SetInTree(i, use);
    // Asked after each index; the indexes past the break keep their old flags.
    if (CheckTerminate()) {
      FAborted = true;
      break;
    }
  }
}

void TTrackSelector::CalcWeightSum() { FWeightSum = FTreeTotal; }

void TTrackSelector::CalcWeights() {
  // 300 tracks give max(1200, 1000) = 1200.
  if (FBaseWeight == 0) FBaseWeight = std::max(4 * FTrackCount, kMinBaseWeight);
  for (TTrack& t : FTracks) {
    int w = 1;
    if (FSelectionAlgo == stWeighted) {
      if (t.N < 1) {
        w = FBaseWeight;
      } else {
        // (base div 200) / 10^(N-1), integer part; stops at 0 for large N.
        w = FBaseWeight / 200;
        // With a base of 1000: N 1 gives 5, N 2 gives 0, which becomes 1 below.
        for (int k = 1; k < t.N && w > 0; ++k) w /= 10;
      }
    }
    // Every track stays drawable; stRandom and stExclude always get 1.
    t.Weight = w == 0 ? 1 : w;
  }
  RebuildTree();
  CalcWeightSum();
}

void TTrackSelector::UseAllTracks() {
  for (TTrack& t : FTracks) t.UseTrack = true;
  FUseTracksFresh = true;
  RebuildTree();
  CalcWeightSum();
}

void TTrackSelector::ReduceWeight(int AIndex) {
  TTrack& t = FTracks[size_t(AIndex)];
  const int old = t.Weight;
  // With a base of 1000, a weight of 1000 becomes 5 and 5 becomes 0, which removes the track until
  // the next recompute.
  if (FSelectionAlgo == stWeighted)
    t.Weight = t.Weight < FBaseWeight / 2 ? t.Weight / 10 : t.Weight / 200;
  else
    t.Weight = 0;  // each allowed track once before the weights are recomputed
  // The delta replaces the old weight in the tree; a track outside the tree contributes nothing.
  if (FInTree[size_t(AIndex)]) AddToTree(AIndex, int64_t(t.Weight) - old);
}

void TTrackSelector::MarkSelected(int AIndex) {
  FLastSelected = AIndex;
  int& n = FTracks[size_t(AIndex)].N;
  if (n == 0) --FZeroN;
  n += 1;
  // The least N is 0 while any track has 0, so the list is only walked when
  // the last of them is picked: at most once per TrackCount picks.
  if (FZeroN > 0) return;
  // N {2,1,3} with no zero left becomes {1,0,2}, and FZeroN becomes 1.
  int least = FTracks.front().N;
  for (const TTrack& t : FTracks) least = std::min(least, t.N);
  for (TTrack& t : FTracks) {
    t.N -= least;
    FZeroN += t.N == 0;
  }
}

void TTrackSelector::RebuildTree() {
  const size_t n = FTracks.size();
  FTreeTotal = 0;
  for (size_t i = 0; i < n; ++i) {
    const TTrack& t = FTracks[i];
    FInTree[i] = t.UseTrack;
    FTree[i + 1] = t.UseTrack ? t.Weight : 0;
    FTreeTotal += FTree[i + 1];
  }
  for (size_t i = 1; i <= n; ++i)
    if (const size_t up = i + (i & (~i + 1)); up <= n) FTree[up] += FTree[i];
}

void TTrackSelector::SetInTree(int AIndex, bool AUse) {
  uint8_t& in = FInTree[size_t(AIndex)];
  // An unchanged flag returns early, so a weight is never counted twice.
  if (bool(in) == AUse) return;
  in = AUse;
  const int64_t w = FTracks[size_t(AIndex)].Weight;
  if (w != 0) AddToTree(AIndex, AUse ? w : -w);
}

void TTrackSelector::AddToTree(int AIndex, int64_t ADelta) {
  const size_t n = FTracks.size();
  // Walks up by the lowest set bit; index 2 of 4 updates nodes 3 and 4.
  for (size_t k = size_t(AIndex) + 1; k <= n; k += k & (~k + 1)) FTree[k] += ADelta;
  FTreeTotal += ADelta;
}

void TTrackSelector::TUseTracks::Set(int AIndex, bool AUse) {
  // at() throws for a bad index before the tree is touched.
  FOwner.FTracks.at(size_t(AIndex)).UseTrack = AUse;
  FOwner.SetInTree(AIndex, AUse);
}

int TTrackSelector::FindInTree(int64_t ADraw, int64_t& ARemaining) const {
  // The first index whose running sum of drawable weights exceeds the draw;
  // the count when none does (ARemaining then is the draw less the total,
  // as the walk would leave it).
  const size_t n = FTracks.size();
  size_t pos = 0;
  int64_t rest = ADraw;
  // Weights {5,5,5,5} and draw 7: nodes 4 (20) and 2 (10) are too big, node 1 (5) fits, so rest is
  // 2 and index 1 is returned.
  for (size_t step = size_t(FTreeTop); step > 0; step >>= 1)
    if (pos + step <= n && FTree[pos + step] <= rest) {
      pos += step;
      rest -= FTree[pos];
    }
  ARemaining = rest;
  return int(pos);
}

int TTrackSelector::SelectRandomTrack() {
  // At least 500 draws, or one per track.
  const int maxDraws = std::max(FTrackCount, kMinRandomDraws);
  const int64_t start = Tick();
  int index = int(SelectorRandom(FTrackCount));
  bool accepted = CheckTrack(index);
  for (int draws = 1; !accepted && draws < maxDraws && Tick() - start <= kRandomDrawLimitMs; ++draws) {
    index = int(SelectorRandom(FTrackCount));
    accepted = CheckTrack(index);
  }
  // The last drawn index is still returned.
  if (!accepted) DoWarning(QStringLiteral("Unable to find suitable track [fts]; selecting a random track"));
  // Random picks count into N but leave the weights unchanged.
  MarkSelected(index);
  return index;
}

void TTrackSelector::DoWarning(const QString& AMessage) {
  FLastSelectedWarning = AMessage;
  if (OnWarning) OnWarning(this, AMessage);
}

int64_t TTrackSelector::Tick() const {
  if (TickSource) return TickSource();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
