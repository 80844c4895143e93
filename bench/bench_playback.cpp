// The playback controller's hot paths, on files generated for the run
// (needs ffmpeg):
//  - BM_MixToNextEngine: from an engine's mix event to the next item's
//    engine playing in the mixer (its first frame is rendered with the next
//    block), with and without the engine made ahead at the preload point.
//    Goal with preload: the main-thread work fits in one rendered block
//    (10 ms), so the next item is rendered with the very next block.
//  - BM_LoaderCold / BM_LoaderWarm: the background loader filling a
//    playlist of 10,000 tagged MP3 files (tags, per-track information in
//    SQLite, durations) against the bare TagLib loop reading the same tags
//    and lengths, timed in the same rounds. Cold: a fresh database each
//    round; warm: the database of an earlier pass. Goal: cold at least 0.8.
//  - BM_UpdateStartTime: the start times a start predicts (no goal; for
//    the record, as it runs at every mix point).
#include <benchmark/benchmark.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>

#include "audio/audio_playback_ctl.h"
#include "audio/audio_playback_engines.h"
#include "audio/thrd_trackinfoload.h"
#include "bench_corpus.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_playersettings.h"
#include "platform/sound/sound_backend.h"
#include "platform/sound/sound_channel.h"
#include "platform/sound/sound_mixer.h"
#include "platform/sound/sound_output.h"
#include "platform/sound/sound_sync.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "store/media_duration.h"

namespace {

QTemporaryDir* gDir = nullptr;
int gDatabases = 0;
constexpr int kLoaderFiles = 10000;
constexpr int kBlockMs = 10;

bool RunFfmpeg(const QStringList& args) {
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  if (ffmpeg.isEmpty()) return false;
  QProcess p;
  QStringList all{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")};
  all += args;
  p.start(ffmpeg, all);
  return p.waitForFinished(300000) && p.exitCode() == 0;
}

/// One MP3 of seconds of tone, tagged.
QString MakeMp3(const QString& name, int seconds) {
  const QString fn = gDir->filePath(name);
  if (QFile::exists(fn)) return fn;
  if (!RunFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-ac"),
                  QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                  QStringLiteral("192k"), QStringLiteral("-metadata"), QStringLiteral("title=Bench"),
                  QStringLiteral("-metadata"), QStringLiteral("artist=Suite"), fn}))
    return QString();
  return fn;
}

/// kLoaderFiles tagged copies of a one-second MP3, each with its own title.
/// SUITE_BENCH_LOADER_FILES names a folder that keeps them between runs
/// (making them takes longer than the benchmark).
const QStringList& LoaderFiles() {
  static QStringList files = [] {
    QStringList out;
    const QString base = MakeMp3(QStringLiteral("base.mp3"), 1);
    if (base.isEmpty()) return out;
    QString folder = qEnvironmentVariable("SUITE_BENCH_LOADER_FILES");
    if (folder.isEmpty()) folder = gDir->filePath(QStringLiteral("loader"));
    QDir().mkpath(folder);
    for (int i = 0; i < kLoaderFiles; ++i) {
      const QString fn = QDir(folder).filePath(QStringLiteral("Artist %1 - Title %1.mp3").arg(i));
      out.append(fn);
      if (QFile::exists(fn)) continue;
      // Tagged under another name first: a kept folder never holds a file
      // without its tags.
      const QString part = fn + QStringLiteral(".part");
      QFile::remove(part);
      QFile::copy(base, part);
      TagLib::FileRef f(QFile::encodeName(part).constData(), false);
      if (f.isNull()) return QStringList();
      f.tag()->setTitle(TagLib::String(QStringLiteral("Title %1").arg(i).toStdString(), TagLib::String::UTF8));
      f.tag()->setArtist("Artist");
      f.tag()->setAlbum("Album");
      if (!f.save() || !QFile::rename(part, fn)) return QStringList();
    }
    return out;
  }();
  return files;
}

void FreshDatabase() { dmSQLite.load()->Connect(gDir->filePath(QStringLiteral("tracks%1.db").arg(++gDatabases))); }

/// Runs the main loop until done(), sleeping while nothing arrives as a
/// program's loop does (a spinning loop would take the loader's core).
void PumpUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// ---- Mix event to the next engine ----

void BM_MixToNextEngine(benchmark::State& state) {
  const bool preload = state.range(0) != 0;
  const QString a = MakeMp3(QStringLiteral("a.mp3"), 240);
  const QString b = MakeMp3(QStringLiteral("b.mp3"), 240);
  if (a.isEmpty() || b.isEmpty()) return state.SkipWithError("ffmpeg is needed to make the files");
  FreshDatabase();
  TVirtualSoundBackend::TOptions o;
  o.Name = QStringLiteral("BenchNull");
  o.TestClock = true;
  auto dev = std::make_shared<TVirtualSoundBackend>(o);
  const int index = SoundAddDevice(dev);
  if (!SoundInit(index, 44100) || !SoundSetDevice(index)) return state.SkipWithError("no null device");
  const THSound mixer = SoundMixerStreamCreate(44100, 2, kSoundSampleFloat | kSoundMixerNonstop);
  (void)SoundChannelPlay(mixer, false);
  TPlayerSettings settings;
  settings.Preload = preload;
  double worstMs = 0;
  int64_t withinOneBlock = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      TPlaylist list;
      TPlayback ctl(mixer, nullptr, nullptr);
      ctl.PlayerSettings = &settings;
      ctl.PlaycountUpdate = false;
      list.SetPlayback(&ctl);
      list.OnPlaylistChange = [] {};
      list.AddTrack(a, TPlaylistAddParams());
      list.AddTrack(b, TPlaylistAddParams());
      ctl.SetCurrentPlaylist(&list);
      list.SetCurrentTrack(&list.Items(0));
      ctl.Play(-1, true);
      TPlaybackEngine* first = ctl.MainStream();
      if (preload) ctl.PreloadEvent(first);
      (void)dev->Advance(441);
      state.ResumeTiming();
      const auto t0 = std::chrono::steady_clock::now();
      ctl.MixEvent(first);
      const auto t1 = std::chrono::steady_clock::now();
      state.PauseTiming();
      const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
      worstMs = std::max(worstMs, ms);
      if (ms < kBlockMs && ctl.MainStream() != first && ctl.PlaybackState() == psPlay) ++withinOneBlock;
      ctl.Stop(0);
      ctl.Stop(0);
      (void)WaitForMainThreadWork([] { return !CheckQueuedEvents(); }, std::chrono::seconds(5));
      state.ResumeTiming();
    }
  }
  (void)SoundChannelFree(mixer);
  (void)SoundFree();
  state.counters["worst_ms"] = worstMs;
  state.counters["within_one_block"] = double(withinOneBlock) / double(state.iterations());
  char label[120];
  std::snprintf(label, sizeof label, "%s: worst %.2f ms, block %d ms%s", preload ? "preloaded" : "made at the mix",
                worstMs, kBlockMs, preload ? (worstMs < kBlockMs ? ", goal met" : ", goal MISSED") : "");
  state.SetLabel(label);
}

BENCHMARK(BM_MixToNextEngine)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

// ---- Start times at every start ----

// Every start predicts the start times of the next CountStartTimeFor items
// (450 by default) on the main thread: 5,000 loaded items, from the first.
void BM_UpdateStartTime(benchmark::State& state) {
  TPlayerSettings settings;
  TPlaylist list;
  TPlayback ctl(0, nullptr, nullptr);
  ctl.PlayerSettings = &settings;
  list.SetPlayback(&ctl);
  list.OnPlaylistChange = [] {};
  list.BeginUpdate();
  for (int i = 0; i < 5000; ++i) {
    list.AddTrack(QStringLiteral("/music/%1.mp3").arg(i), TPlaylistAddParams());
    TPlaylistItem& item = list.Items(i);
    item.T.Duration = 180000 + i;
    item.T.MixPoint = 2000;
    item.InfoLoaded = true;
  }
  list.EndUpdate(8, true);
  ctl.SetCurrentPlaylist(&list);
  for (auto _ : state) ctl.UpdateStartTime(&list, 0, true);
  state.SetLabel("450 items after the start item");
}

BENCHMARK(BM_UpdateStartTime)->Unit(benchmark::kMicrosecond);

// ---- The loader against the bare tag loop ----

/// One pass of the loader over a playlist of the files; items it filled.
int LoaderPass(const QStringList& files) {
  TPlayback ctl(0, nullptr, nullptr);
  auto list = std::make_unique<TPlaylist>();
  list->SetPlayback(&ctl);
  list->OnPlaylistChange = [] {};
  bool done = false;
  list->OnTracksInfoLoaded = [&](TPlaylist*) { done = true; };
  list->BeginUpdate();
  for (const QString& fn : files) list->AddTrack(fn, TPlaylistAddParams());
  list->EndUpdate(2, false);
  list->DoStartInfoLoad();
  PumpUntil([&] { return done; });
  int filled = 0;
  for (int i = 0; i < list->Count(); ++i) filled += list->Items(i).T.Duration > 0 && !list->Items(i).T.Title.isEmpty();
  return filled;
}

int BarePass(const QStringList& files) {
  int filled = 0;
  for (const QString& fn : files) {
    TagLib::FileRef f(QFile::encodeName(fn).constData(), true, TagLib::AudioProperties::Average);
    if (f.isNull() || !f.tag() || !f.audioProperties()) continue;
    // The shared bare tag reader's work: every field of a row and the whole
    // property map, as the loader reads them.
    const TagLib::Tag* t = f.tag();
    const TagLib::String title = t->title();
    benchmark::DoNotOptimize(title.size() + t->artist().size() + t->album().size() + t->genre().size() +
                             t->comment().size() + t->year() + t->track());
    const TagLib::PropertyMap pm = f.file()->properties();
    benchmark::DoNotOptimize(pm.contains("BPM"));
    filled += f.audioProperties()->lengthInMilliseconds() > 0 && !title.isEmpty();
  }
  return filled;
}

/// The loader's work without the loader: the same store calls in a plain
/// loop on this thread.
int StorePass(const QStringList& files) {
  int filled = 0;
  for (const QString& fn : files) {
    TPlaylistEntry e;
    const TTagEditResult r = ReadTrackInfo(fn, e, kReadTagsAndInfo | kReadTakeLength);
    if (!(r & trLength)) e.Duration = int32_t(GetMediaDuration(fn, e.TrackId));
    filled += e.Duration > 0 && !e.Title.isEmpty();
  }
  return filled;
}

void LoaderVsBare(benchmark::State& state, bool cold) {
  const QStringList& files = LoaderFiles();
  if (files.size() != kLoaderFiles) return state.SkipWithError("ffmpeg is needed to make the files");
  TPairedRounds rounds;
  int ours = 0, bare = 0, store = 0;
  double storeSeconds = 0;
  if (!cold) {
    FreshDatabase();
    (void)LoaderPass(files);
  }
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      FreshDatabase();
      state.ResumeTiming();
    }
    rounds.Round([&] { ours = LoaderPass(files); }, [&] { bare = BarePass(files); });
    state.PauseTiming();
    if (cold) FreshDatabase();
    const double t0 = BenchNow();
    store = StorePass(files);
    storeSeconds += BenchNow() - t0;
    state.ResumeTiming();
  }
  state.counters["store_loop_per_s"] = storeSeconds > 0 ? double(files.size()) * rounds.Rounds / storeSeconds : 0;
  state.counters["filled_store"] = store;
  const double n = double(files.size()) * rounds.Rounds;
  ReportRatio(state, cold ? "items/s, fresh database" : "items/s, second pass", rounds.Ours > 0 ? n / rounds.Ours : 0,
              rounds.Bare > 0 ? n / rounds.Bare : 0, cold ? 0.8 : 0.0);
  state.counters["filled_ours"] = ours;
  state.counters["filled_bare"] = bare;
}

void BM_LoaderCold(benchmark::State& state) { LoaderVsBare(state, true); }
void BM_LoaderWarm(benchmark::State& state) { LoaderVsBare(state, false); }

BENCHMARK(BM_LoaderCold)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoaderWarm)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  MarkMainThread();
  QTemporaryDir dir;
  gDir = &dir;
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  InitStoreUnits();
  TDatabaseParams params;
  params.Init();
  params.DBPath = dir.filePath(QStringLiteral("template.db"));
  params.UsrDir = dir.path() + QStringLiteral("/");
  InitAdditionalInfoStorage(aiSQLite, params);
  SetDurationCacheCallbacks(DurationCacheGet, DurationCacheSet);
  InstallPlaybackEngineClasses();
  TTrackInfoLoader::Install();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  (void)FinishBackgroundTerminators(std::chrono::seconds(10));
  SetDurationCacheCallbacks({}, {});
  DoneStoreUnits();
  benchmark::Shutdown();
  return 0;
}
