// The waveform painter: RenderBuffer over 10 M and 80 M peaks at 1,000,
// 8,000 and 32,000 px (200 px high) beside a bare loop that finds the same
// column maxima over the same array; a level change at an unchanged width;
// and, at 32,000 px in a scroll area, a cursor move against a full repaint
// of the visible part.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>

#include "clipsmith/widgets/AudioPaint.h"
#include "foundation/hx_math.h"

namespace {

constexpr int kHeight = 200;

// Peaks shaped like music: a slow envelope with noise on top.
const TFileData& Peaks(int64_t n) {
  static std::map<int64_t, TFileData> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  TFileData d(static_cast<size_t>(n));
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> noise(0.6, 1.0);
  for (int64_t i = 0; i < n; ++i) {
    const double t = double(i) / 11025.0;
    const double env = 0.45 + 0.35 * std::sin(t * 0.9) * std::sin(t * 0.13);
    d[size_t(i)] = int16_t(std::clamp(env * noise(rng), 0.0, 1.0) * 16384.0);
  }
  return cache.emplace(n, std::move(d)).first->second;
}

// The bare loop: every column's largest |peak| over the same ranges.
std::vector<int32_t> BareColumns(const int16_t* d, int64_t n, int width) {
  std::vector<int32_t> out(static_cast<size_t>(width));
  const double step = double(n) / double(width);
  int64_t first = 0;
  for (int x = 0; x < width; ++x) {
    const int64_t last = std::min<int64_t>(int64_t(double(x + 1) * step), n);
    int m = 0;
    for (int64_t k = first; k < last; ++k) m = std::max(m, std::abs(int(d[k])));
    out[size_t(x)] = m;
    first = last;
  }
  return out;
}

// The same with the maximum and minimum kept in 16 bits, which vectorises
// better; the figures compare with the faster of the two.
std::vector<int32_t> BareColumnsMinMax(const int16_t* d, int64_t n, int width) {
  std::vector<int32_t> out(static_cast<size_t>(width));
  const double step = double(n) / double(width);
  int64_t first = 0;
  for (int x = 0; x < width; ++x) {
    const int64_t last = std::min<int64_t>(int64_t(double(x + 1) * step), n);
    int16_t hi = 0, lo = 0;
    for (int64_t k = first; k < last; ++k) {
      hi = std::max(hi, d[k]);
      lo = std::min(lo, d[k]);
    }
    out[size_t(x)] = std::max<int32_t>(hi, -int32_t(lo));
    first = last;
  }
  return out;
}

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10'000'000, 80'000'000})
    for (int w : {1000, 8000, 32000}) b->Args({n, w});
  b->Unit(benchmark::kMillisecond);
}

void BM_Bare(benchmark::State& state) {
  const TFileData& d = Peaks(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(BareColumns(d.data(), int64_t(d.size()), int(state.range(1))));
}
BENCHMARK(BM_Bare)->Apply(Args);

void BM_BareMinMax(benchmark::State& state) {
  const TFileData& d = Peaks(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(BareColumnsMinMax(d.data(), int64_t(d.size()), int(state.range(1))));
}
BENCHMARK(BM_BareMinMax)->Apply(Args);

void BM_RenderBuffer(benchmark::State& state) {
  TAudioPaint w;
  w.resize(int(state.range(1)), kHeight);
  w.FileData = Peaks(state.range(0));
  w.FileLen = int64_t(w.FileData.size()) * 32;
  w.BytesInSecond = 352800;
  w.MaxFileData = 1;
  w.DataReady = true;
  for (auto _ : state) {
    w.NeedRepaint();
    w.RenderBuffer();
  }
}
BENCHMARK(BM_RenderBuffer)->Apply(Args);

void BM_LevelChange(benchmark::State& state) {
  TAudioPaint w;
  w.resize(int(state.range(1)), kHeight);
  w.FileData = Peaks(state.range(0));
  w.FileLen = int64_t(w.FileData.size()) * 32;
  w.BytesInSecond = 352800;
  w.DataReady = true;
  w.RenderBuffer();
  double db = 0;
  for (auto _ : state) {
    db = db > 5 ? -6 : db + 0.5;
    w.SetLevelChange(db);
    w.RenderBuffer();
  }
}
BENCHMARK(BM_LevelChange)->Apply(Args);

// A lane of 32,000 px seen through a 1,600 px window.
struct Lane {
  QScrollArea area;
  TAudioPaint* w = new TAudioPaint;
  Lane() {
    area.resize(1600, kHeight + 40);
    area.setWidget(w);
    w->resize(32000, kHeight);
    w->FileData = Peaks(10'000'000);
    w->FileLen = int64_t(w->FileData.size()) * 32;
    w->BytesInSecond = 352800;
    w->DataReady = true;
    area.show();
    QApplication::processEvents();
  }
};

void BM_FullVisibleRepaint(benchmark::State& state) {
  Lane lane;
  for (auto _ : state) {
    lane.w->NeedRepaint();
    lane.w->repaint();
  }
}
BENCHMARK(BM_FullVisibleRepaint)->Unit(benchmark::kMillisecond);

void BM_VisibleRepaintWithoutRender(benchmark::State& state) {
  Lane lane;
  for (auto _ : state) lane.w->repaint();
}
BENCHMARK(BM_VisibleRepaintWithoutRender)->Unit(benchmark::kMillisecond);

void BM_CursorMove(benchmark::State& state) {
  Lane lane;
  int64_t pos = 0;
  for (auto _ : state) {
    pos = (pos + 352800 / 10) % (lane.w->FileLen / 20);
    lane.w->SetCursorPos(pos);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_CursorMove)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
