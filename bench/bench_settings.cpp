// Start-up cost of settings files: parse+apply and write of a component with
// a few hundred properties (the size of player.ini; a profile is a few times
// this), from memory so the disk does not blur it.
#include <benchmark/benchmark.h>

#include "foundation/com_settings.h"
#include "support/settings_fixture.h"

namespace {

/// About 420 written properties: the test component with 100 items of four
/// properties each, every item property away from its default.
void Fill(TTestSettings& s) {
  s.FTitle = QStringLiteral("Kestrova Stream with a title long enough to wrap onto a second line");
  s.FRatio = 0.0177827941;
  s.FFade = 2.5f;
  s.FList = TStringList(QStringList{QStringLiteral("ft"), QStringLiteral("feat."), QStringLiteral("vs")});
  s.FItems.Clear();
  for (int i = 0; i < 100; ++i) {
    TTestItem& item = s.FItems.Add();
    item.FName = QStringLiteral("Item %1").arg(i);
    item.FId = QStringLiteral("id%1").arg(i);
    item.FValue = i * 7;
    item.FActive = false;
  }
}

void BM_SettingsParseApply(benchmark::State& state) {
  TTestSettings source;
  Fill(source);
  const QByteArray text = ComponentToText(source);
  for (auto _ : state) {
    TTestSettings s;
    LoadComponentFromText(s, text);
    benchmark::DoNotOptimize(s.FItems.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_SettingsParseApply);

void BM_SettingsWrite(benchmark::State& state) {
  TTestSettings source;
  Fill(source);
  qsizetype bytes = 0;
  for (auto _ : state) {
    const QByteArray text = ComponentToText(source);
    bytes = text.size();
    benchmark::DoNotOptimize(text.constData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_SettingsWrite);

}  // namespace
