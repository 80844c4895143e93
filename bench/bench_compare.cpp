// Sorting 100k track titles with the linguistic and the logical comparison,
// against a plain case-insensitive sort as the floor.
#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <random>

#include "platform/text_compare.h"

namespace {

// The fixed seed below makes every run and every comparison sort the same list. Each title has one
// to four words, so 100k titles still hold many duplicates.
QStringList MakeTitles(int n) {
  static const char* const words[] = {"Love", "night", "Dance", "the", "of", "Rain", "Heart", "fire",
                                      "Summer", "Blue", "dream", "Light", "Song", "Road", "Home"};
  static const QString accented[] = {QStringLiteral("Café"), QStringLiteral("Über"), QStringLiteral("Señorita"),
                                     QStringLiteral("Déjà vu")};
  std::mt19937 rng(42);
  QStringList titles;
  titles.reserve(n);
  for (int i = 0; i < n; ++i) {
    QString t;
    // rng() % 4 gives 0 to 3, so count is 1 to 4 words.
    const int count = 1 + int(rng() % 4);
    for (int w = 0; w < count; ++w) {
      if (w) t += u' ';
      // One title in ten has an accented word, one in five a track number.
      t += rng() % 10 == 0 ? accented[rng() % 4] : QString::fromLatin1(words[rng() % 15]);
    }
    // A suffix such as " 137", taken from 0 to 199.
    if (rng() % 5 == 0) t += QStringLiteral(" %1").arg(rng() % 200);
    titles << t;
  }
  return titles;
}

template <class TLess>
void SortTitles(benchmark::State& state, TLess less) {
  // The titles are built once, outside the timed loop.
  const QStringList titles = MakeTitles(int(state.range(0)));
  for (auto _ : state) {
    // The copy is made with timing paused. detach forces the deep copy of the implicitly shared
    // list here, so the sort does not pay for it.
    state.PauseTiming();
    QStringList copy = titles;
    copy.detach();
    state.ResumeTiming();
    std::sort(copy.begin(), copy.end(), less);
    benchmark::DoNotOptimize(copy.data());
  }
  // Each iteration sorts range(0) titles.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortLinguistic(benchmark::State& state) {
  SortTitles(state, [](const QString& a, const QString& b) { return LinguisticCompare(a, b) < 0; });
}

void BM_SortLogical(benchmark::State& state) {
  SortTitles(state, [](const QString& a, const QString& b) { return LogicalCompare(a, b) < 0; });
}

void BM_SortCaseInsensitive(benchmark::State& state) {
  SortTitles(state, [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

}  // namespace

// All three sort the same 100k titles and report milliseconds.
BENCHMARK(BM_SortLinguistic)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortLogical)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortCaseInsensitive)->Arg(100000)->Unit(benchmark::kMillisecond);
