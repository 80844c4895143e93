#pragma once

// What the corpus benchmarks share: the benchmark corpus (a folder made by
// make-corpus.sh of the shared bench material, named by SUITE_BENCH_CORPUS,
// with its manifest.csv), paired timing of our path and the bare library
// loop in the same rounds, and the ratio with its goal in the output.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

struct TCorpusFile {
  QString Path;      // absolute
  QByteArray Name;   // Path, encoded for the C libraries
  QString Kind;      // "ok", or how the file is broken
  QString Format;    // mp3, flac, ogg, m4a, wav (what it was made as)
  QString Codec;
  QString Bitrate;   // "320", "V2", "q5", "lossless"
  int SampleRate = 0;
  int Channels = 0;
  double DurationSec = -1;  // -1 for broken files
  double LeadSec = -1;
  double TrailSec = -1;
  QString SilenceType;      // "digital", "noise-70dB" or empty
  QString Title, Artist, Album, Genre;

  bool Ok() const { return Kind == QLatin1String("ok"); }
};

class TBenchCorpus {
public:
  static const TBenchCorpus& Get() {
    static const TBenchCorpus corpus;
    return corpus;
  }
  bool Ready() const { return !Files.empty(); }
  /// For SkipWithError when the corpus is missing.
  const char* Why() const { return FWhy.constData(); }
  std::vector<const TCorpusFile*> OkFiles() const {
    std::vector<const TCorpusFile*> out;
    for (const TCorpusFile& f : Files)
      if (f.Ok()) out.push_back(&f);
    return out;
  }

  QString Folder;
  std::vector<TCorpusFile> Files;  // in manifest order

private:
  TBenchCorpus() {
    Folder = qEnvironmentVariable("SUITE_BENCH_CORPUS");
    if (Folder.isEmpty()) {
      FWhy = "set SUITE_BENCH_CORPUS to a folder made by make-corpus.sh";
      return;
    }
    QFile manifest(QDir(Folder).filePath(QStringLiteral("manifest.csv")));
    if (!manifest.open(QIODevice::ReadOnly)) {
      FWhy = "no manifest.csv in SUITE_BENCH_CORPUS";
      return;
    }
    QStringList header;
    while (!manifest.atEnd()) {
      const QStringList row = SplitCsv(QString::fromUtf8(manifest.readLine()).chopped(1));
      if (header.isEmpty()) {
        header = row;
        continue;
      }
      auto field = [&](const char* name) {
        const qsizetype i = header.indexOf(QLatin1String(name));
        return i >= 0 && i < row.size() ? row[i] : QString();
      };
      auto seconds = [&](const char* name) {
        bool ok = false;
        const double v = field(name).toDouble(&ok);
        return ok ? v : -1.0;
      };
      TCorpusFile f;
      f.Path = QDir(Folder).filePath(field("path"));
      f.Name = QFile::encodeName(f.Path);
      f.Kind = field("kind");
      f.Format = field("format");
      f.Codec = field("codec");
      f.Bitrate = field("bitrate");
      f.SampleRate = field("sample_rate").toInt();
      f.Channels = field("channels").toInt();
      f.DurationSec = seconds("duration_s");
      f.LeadSec = seconds("lead_silence_s");
      f.TrailSec = seconds("trail_silence_s");
      f.SilenceType = field("silence_type");
      f.Title = field("title");
      f.Artist = field("artist");
      f.Album = field("album");
      f.Genre = field("genre");
      Files.push_back(std::move(f));
    }
    if (Files.empty()) FWhy = "the corpus manifest lists no files";
  }

  /// One line of the manifest: commas, double quotes with "" inside.
  static QStringList SplitCsv(const QString& line) {
    QStringList out;
    QString cur;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
      const QChar c = line[i];
      if (quoted) {
        if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
          cur += u'"';
          ++i;
        } else if (c == u'"') {
          quoted = false;
        } else {
          cur += c;
        }
      } else if (c == u'"') {
        quoted = true;
      } else if (c == u',') {
        out << cur;
        cur.clear();
      } else {
        cur += c;
      }
    }
    out << cur;
    return out;
  }

  QByteArray FWhy;
};

/// Seconds since an arbitrary start.
inline double BenchNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// Runs work(i) for i in 0..count-1 on threads threads, each index once.
inline void ForEachIndex(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
    });
  for (std::thread& t : pool) t.join();
}

/// Wall seconds of both sides of a comparison, timed in the same rounds,
/// the order switching every round, so load from the rest of the machine
/// and the page cache fall on both alike.
struct TPairedRounds {
  double Ours = 0;
  double Bare = 0;
  int Rounds = 0;

  void Round(const std::function<void()>& ours, const std::function<void()>& bare) {
    auto timed = [](const std::function<void()>& f) {
      const double t0 = BenchNow();
      f();
      return BenchNow() - t0;
    };
    if (Rounds % 2 == 0) {
      Ours += timed(ours);
      Bare += timed(bare);
    } else {
      Bare += timed(bare);
      Ours += timed(ours);
    }
    ++Rounds;
  }
};

/// The spread of per-round ratios of our rate to the bare one: on a loaded
/// machine one sum over all rounds hides how far single rounds swing.
struct TRatioSpread {
  double Median = 0;
  double Min = 0;
  double Max = 0;
  int Rounds = 0;
};

/// ratios: one our-rate/bare-rate value per round, any order.
inline TRatioSpread SpreadOf(std::vector<double> ratios) {
  TRatioSpread s;
  if (ratios.empty()) return s;
  std::sort(ratios.begin(), ratios.end());
  const size_t n = ratios.size();
  s.Median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  s.Min = ratios.front();
  s.Max = ratios.back();
  s.Rounds = int(n);
  return s;
}

/// Puts our rate, the bare rate, their ratio and the goal (a ratio of at
/// least goal; none when goal is 0) into the benchmark's counters and label.
inline void ReportRatio(benchmark::State& state, const char* what, double oursPerSec, double barePerSec,
                        double goal) {
  const double ratio = barePerSec > 0 ? oursPerSec / barePerSec : 0;
  state.counters["ours_per_s"] = oursPerSec;
  state.counters["bare_per_s"] = barePerSec;
  state.counters["ratio"] = ratio;
  char label[160];
  if (goal > 0) {
    state.counters["goal"] = goal;
    std::snprintf(label, sizeof label, "%s: ratio %.3f, goal >= %.2f %s", what, ratio, goal,
                  ratio >= goal ? "met" : "MISSED");
  } else {
    std::snprintf(label, sizeof label, "%s: ratio %.3f (no goal)", what, ratio);
  }
  state.SetLabel(label);
}

/// ReportRatio with the per-round spread: "ratio" is the median round's, and
/// the goal is judged on it; ratio_min and ratio_max give the spread.
inline void ReportRatioSpread(benchmark::State& state, const char* what, double oursPerSec, double barePerSec,
                              const TRatioSpread& spread, double goal) {
  state.counters["ours_per_s"] = oursPerSec;
  state.counters["bare_per_s"] = barePerSec;
  state.counters["ratio"] = spread.Median;
  state.counters["ratio_min"] = spread.Min;
  state.counters["ratio_max"] = spread.Max;
  char label[200];
  int n = std::snprintf(label, sizeof label, "%s: ratio median %.3f (min %.3f, max %.3f, %d rounds)", what,
                        spread.Median, spread.Min, spread.Max, spread.Rounds);
  if (goal > 0 && n > 0 && size_t(n) < sizeof label) {
    state.counters["goal"] = goal;
    std::snprintf(label + n, sizeof label - size_t(n), ", goal >= %.2f %s", goal,
                  spread.Median >= goal ? "met" : "MISSED");
  }
  state.SetLabel(label);
  std::printf("%s\n", label);
}
