#include "store/kv_trackselector.h"

#include <algorithm>
#include <chrono>

#include "foundation/hx_errors.h"
#include "store/MT19937.h"

namespace {

constexpr int kMinBaseWeight = 1000;
constexpr int kMinRandomDraws = 500;
constexpr int64_t kRandomDrawLimitMs = 1000;

}  // namespace

TTrackSelector::TTrackSelector(TTrackSelectorAlgo ASelectionAlgo) : FSelectionAlgo(ASelectionAlgo) {}

void TTrackSelector::SetTrackCount(int Value) {
  FTrackCount = Value < 0 ? -1 : Value;
  FTracks.assign(size_t(std::max(Value, 0)), TTrack{});
  FWeightSum = 0;
  FBaseWeight = 0;
  FIsFirst = true;
}

int TTrackSelector::SelectTrack(TDateTime ATimestamp) {
  if (FTrackCount == -1) throw Exception(QStringLiteral("Track count is not initialized."));
  if (FTrackCount == 0) return -1;

  FTimestamp = ATimestamp;
  FLastSelectedWarning.clear();

  if (FIsFirst || FSelectionAlgo == stRandom) {
    FIsFirst = false;
    return SelectRandomTrack();
  }

  CheckTracks();
  if (FAborted) return SelectRandomTrack();

  CalcWeightSum();
  if (FWeightSum <= 0) {
    CalcWeights();
    if (FWeightSum <= 0) {
      DoWarning(QStringLiteral("Unable to find suitable track; selecting a random track"));
      UseAllTracks();
    }
  }
  if (FWeightSum <= 0) throw Exception(QStringLiteral("Total count is not valid (0)."));

  const int64_t initial = SelectorRandom(FWeightSum);
  int64_t r = initial;
  int index = 0;
  for (; index < FTrackCount; ++index) {
    const TTrack& t = FTracks[size_t(index)];
    if (!t.UseTrack) continue;
    r -= t.Weight;
    if (r < 0) break;
  }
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
    FAborted = OnCheckAllTracks(this, FTracks);
    return;
  }
  for (int i = 0; i < FTrackCount; ++i) {
    FTracks[size_t(i)].UseTrack = CheckTrack(i);
    if (CheckTerminate()) {
      FAborted = true;
      break;
    }
  }
}

void TTrackSelector::CalcWeightSum() {
  int64_t sum = 0;
  for (const TTrack& t : FTracks)
    if (t.UseTrack) sum += t.Weight;
  FWeightSum = sum;
}

void TTrackSelector::CalcWeights() {
  if (FBaseWeight == 0) FBaseWeight = std::max(4 * FTrackCount, kMinBaseWeight);
  for (TTrack& t : FTracks) {
    int w = 1;
    if (FSelectionAlgo == stWeighted) {
      if (t.N < 1) {
        w = FBaseWeight;
      } else {
        // (base div 200) / 10^(N-1), integer part; stops at 0 for large N.
        w = FBaseWeight / 200;
        for (int k = 1; k < t.N && w > 0; ++k) w /= 10;
      }
    }
    t.Weight = w == 0 ? 1 : w;
  }
  CalcWeightSum();
}

void TTrackSelector::UseAllTracks() {
  for (TTrack& t : FTracks) t.UseTrack = true;
  CalcWeightSum();
}

void TTrackSelector::ReduceWeight(int AIndex) {
  TTrack& t = FTracks[size_t(AIndex)];
  if (FSelectionAlgo == stWeighted)
    t.Weight = t.Weight < FBaseWeight / 2 ? t.Weight / 10 : t.Weight / 200;
  else
    t.Weight = 0;  // each allowed track once before the weights are recomputed
}

void TTrackSelector::MarkSelected(int AIndex) {
  FLastSelected = AIndex;
  FTracks[size_t(AIndex)].N += 1;
  int least = FTracks.front().N;
  for (const TTrack& t : FTracks) least = std::min(least, t.N);
  if (least != 0)
    for (TTrack& t : FTracks) t.N -= least;
}

int TTrackSelector::SelectRandomTrack() {
  const int maxDraws = std::max(FTrackCount, kMinRandomDraws);
  const int64_t start = Tick();
  int index = int(SelectorRandom(FTrackCount));
  bool accepted = CheckTrack(index);
  for (int draws = 1; !accepted && draws < maxDraws && Tick() - start <= kRandomDrawLimitMs; ++draws) {
    index = int(SelectorRandom(FTrackCount));
    accepted = CheckTrack(index);
  }
  if (!accepted) DoWarning(QStringLiteral("Unable to find suitable track [fts]; selecting a random track"));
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
