// Clipsmith from opening a track to its waveform shown, against the bare
// work it cannot avoid, in the same run on the same file (a bench program;
// each figure is one whole open).
//
//   bench_clipsmith_open <hour.mp3>
//
// Ours: the window is made and shown on the file, until the waveform has
// painted with its peaks. Bare: one TagLib read with audio properties plus
// the four-part peak read of the same file. Each round uses a fresh copy of
// the file and a fresh track database, so no cache of an earlier round
// helps; the best of three rounds each is compared (goal: at most 1.2).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <taglib/fileref.h>

#include "clipsmith/TrackReadThrd.h"
#include "clipsmith/widgets/AudioPaint.h"
#include "clipsmith/widgets/csmain.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"

namespace bench_clipsmith_open {

double Bare(const QString& file) {
  QElapsedTimer t;
  t.start();
  {
    TagLib::FileRef ref(QFile::encodeName(file).constData(), true);
    if (ref.isNull() || !ref.tag()) std::fprintf(stderr, "TagLib cannot read %s\n", qPrintable(file));
  }
  clipsmith::TTrackReads reads;
  QEventLoop loop;
  reads.OnPeaksReady = [&](TPeakReadResult&&) { loop.quit(); };
  reads.StartWaveformRead(file);
  loop.exec();
  return double(t.nsecsElapsed()) / 1e6;
}

/// Counts the waveform's paints once its peaks are there.
class TReadyPaint : public QObject {
public:
  explicit TReadyPaint(TAudioPaint* paint) : FPaint(paint) { paint->installEventFilter(this); }
  bool Done = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && FPaint->DataReady) Done = true;
    return false;
  }

private:
  TAudioPaint* FPaint;
};

double Ours(const QString& file) {
  QElapsedTimer t;
  t.start();
  TClipsmithArgs args;
  args.FileName = file;
  TForm2 window(args);
  window.resize(1200, 700);
  TReadyPaint watch(window.AudioPaint1);
  window.show();
  while (!watch.Done) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  const double ms = double(t.nsecsElapsed()) / 1e6;
  window.close();
  return ms;
}

}  // namespace bench_clipsmith_open

int main(int argc, char** argv) {
  using namespace bench_clipsmith_open;
  QApplication app(argc, argv);
  MarkMainThread();
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_clipsmith_open <hour.mp3>\n");
    return 2;
  }
  const QString source = QString::fromLocal8Bit(argv[1]);
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  double bestBare = 1e300, bestOurs = 1e300;
  for (int round = 0; round < 3; ++round) {
    QTemporaryDir dir;
    SetDataFolder(dir.path());
    InitStoreUnits();
    TDatabaseParams params;
    params.Init();
    params.DBPath = dir.filePath(QStringLiteral("tracks.db"));
    params.UsrDir = DataFolder();
    InitAdditionalInfoStorage(aiSQLite, params);
    SetTagEditorParams(TTagEditorParams::Create(QString(), false, false, false));
    const QString a = dir.filePath(QStringLiteral("a.mp3")), b = dir.filePath(QStringLiteral("b.mp3"));
    if (!QFile::copy(source, a) || !QFile::copy(source, b)) {
      std::fprintf(stderr, "cannot copy %s\n", argv[1]);
      return 1;
    }
    (void)Bare(b);  // the copies into the page cache, as the file of a real open would be
    const double bare = Bare(a);
    const double ours = Ours(b);
    std::printf("round %d: bare %.1f ms, ours %.1f ms\n", round + 1, bare, ours);
    bestBare = std::min(bestBare, bare);
    bestOurs = std::min(bestOurs, ours);
    DoneStoreUnits();
  }
  std::printf("open to waveform shown: %.1f ms against bare %.1f ms, ratio %.2f (goal at most 1.2)\n", bestOurs,
              bestBare, bestOurs / bestBare);
  return 0;
}
