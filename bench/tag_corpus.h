#pragma once

// What the tag benchmarks share: kFiles tagged MP3 copies of one short
// tone, made once per run (needs ffmpeg; empty without it), and a console
// reporter that keeps each run's rate for the ratios printed at the end.
#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <string>
#include <vector>

class TTagCorpus {
public:
  static constexpr int kFiles = 2000;

  TTagCorpus() {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString base = FDir.filePath(QStringLiteral("base.mp3"));
    if (ffmpeg.isEmpty()) return;
    QProcess p;
    p.start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=1"),
                     QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-y"), base});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return;
    for (int i = 0; i < kFiles; ++i) {
      const QString fn = FDir.filePath(QStringLiteral("Artist %1 - Title %1.mp3").arg(i));
      QFile::copy(base, fn);
      TagLib::FileRef f(QFile::encodeName(fn).constData(), false);
      if (f.isNull()) return;
      f.tag()->setTitle(TagLib::String(QStringLiteral("Title %1").arg(i).toStdString(), TagLib::String::UTF8));
      f.tag()->setArtist("Artist");
      f.tag()->setAlbum("Album");
      f.tag()->setYear(2001);
      f.tag()->setTrack(unsigned(i % 20 + 1));
      f.save();
      FFiles.append(fn);
    }
  }
  bool Ready() const { return FFiles.size() == kFiles; }
  QString Folder() const { return FDir.path(); }
  QStringList FFiles;

private:
  QTemporaryDir FDir;
};

inline TTagCorpus& TagCorpus() {
  static TTagCorpus corpus;
  return corpus;
}

class TRateReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) FRates[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  /// items per second of the run named name ("BM_X/min_time:2.000"); 0 when none.
  double Rate(const std::string& name) const {
    const auto it = FRates.find(name);
    return it == FRates.end() ? 0.0 : it->second;
  }

private:
  std::map<std::string, double> FRates;
};
