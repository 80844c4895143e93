/*
 * Tests the track check: CheckTrackFile's fault texts and silence limit on generated audio files,
 * how SliceFiles and ValidateThreadCount split a file list, and how workers from
 * MakeValidateThreads or a single TValidateThread share that list, report problems, stop and set
 * their priority. Before each test the fixture points the tag layer at a database in a temporary
 * folder, and it shuts the layer down afterwards. Workers pass only files with a problem to a
 * callback that several threads may call at once. They count every checked file in a shared
 * TValidateProgress.
 */
#include "thrd_validate.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>
#include <QSet>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cerrno>

#include "platform/sound/sound_errors.h"
#include "platform/msgbox.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "support/msgbox_recorder.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"
#include "thrd_process.h"

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

/// The tag layer started on a database in a temporary folder, and audio
/// files made there.
class ValidateTest : public ::testing::Test {
protected:
  // The store units are initialised before the additional-info storage is opened on the temporary
  // database, and TearDown undoes these steps in reverse order, switching the low priority back
  // on.
  void SetUp() override {
    SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
    SetValidateLowPriority(false);  // the suite shares the machine with other work
    InitStoreUnits();
    TDatabaseParams p;
    p.Init();
    p.DBPath = FDir.File(u"tracks.db"_s);
    p.UsrDir = FDir.Path() + u'/';
    InitAdditionalInfoStorage(aiSQLite, p);
  }
  void TearDown() override {
    DoneStoreUnits();
    SetValidateLowPriority(true);
    SetTagLibFolder(QString());
  }

  // Tags are written when either string is non-null, so two null strings leave the file untagged,
  // while a blank but non-null artist is still written for the check to reject.
  QString Wav(const QString& name, const TTestAudio& audio, const QString& artist = u"Artist"_s,
              const QString& title = u"Title"_s) {
    const QString fn = FDir.File(name);
    WriteWavFile(fn, audio);
    if (!artist.isNull() || !title.isNull()) {
      TPlaylistEntry e;
      e.Artist = artist;
      e.Title = title;
      EXPECT_TRUE(WriteTrackInfo(fn, e, kWriteTags).testFlag(trTag)) << name.toStdString();
    }
    return fn;
  }

  TTestDir FDir;
  TMsgBoxRecorder FBoxes;
};

// With a 5 s limit, each silence, corruption or tag text ends in a space and the texts join in
// that order, while a missing file gives only its own text.
TEST_F(ValidateTest, EachFaultKindGivesItsTexts) {
  const TValidateTexts texts;
  const QString tone = Wav(u"tone.wav"_s, TTestAudio().Tone(3, 440));

  // A FLAC file cut to 40 %: its header still tells the whole length.
  const QString truncated = FDir.File(u"truncated.flac"_s);
  WriteWavFile(FDir.File(u"whole.wav"_s), TTestAudio().Tone(4, 440));
  ConvertWithFfmpeg(FDir.File(u"whole.wav"_s), truncated, {u"-c:a"_s, u"flac"_s});
  {
    QFile f(truncated);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Cutting the bytes keeps the header, so the decoded audio ends well before the length the
    // header gives.
    ASSERT_TRUE(f.resize(f.size() * 4 / 10));
  }

  // VBR without a Xing frame, opening quiet: FFmpeg estimates the length
  // from the first frame's low bitrate, far past the decoded end.
  const QString vbr = FDir.File(u"vbr-no-xing.mp3"_s);
  WriteWavFile(FDir.File(u"quiet-then-loud.wav"_s), TTestAudio().Silence(1).Tone(3, 3000, 0.9));
  ConvertWithFfmpeg(FDir.File(u"quiet-then-loud.wav"_s), vbr,
                    {u"-c:a"_s, u"libmp3lame"_s, u"-q:a"_s, u"0"_s, u"-write_xing"_s, u"0"_s});
  TPlaylistEntry tags;
  tags.Artist = u"Artist"_s;
  tags.Title = u"Title"_s;
  ASSERT_TRUE(WriteTrackInfo(vbr, tags, kWriteTags).testFlag(trTag));

  // A WAV cut in half: its data chunk still tells the whole length.
  const QString cutWav = Wav(u"cut.wav"_s, TTestAudio().Tone(4, 440), QString(), QString());
  {
    QFile f(cutWav);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() / 2));
  }

  TTestAudio offset;
  // Samples are interleaved, so Rate times Channels times 8 values make 8 s; a level that never
  // moves but is not zero must not count as silence.
  offset.Samples.assign(size_t(offset.Rate * offset.Channels * 8), -0.3f);  // 8 s at a constant -0.3

  struct TCase {
    const char* Name;
    QString File;
    QString Expected;
  } cases[] = {
      {"missing file: only s0", FDir.File(u"gone.mp3"_s), u"File does not exist"_s},
      {"text named .mp3: code, then tag",
       FDir.Write(u"notes.mp3"_s, QByteArray("just some text, no audio at all\n").repeated(50)),
       u"Not playable (%1) Incomplete or missing tag. "_s.arg(int(seFileFormat))},
      {"6 s of digital silence", Wav(u"gap.wav"_s, TTestAudio().Tone(1, 440).Silence(6).Tone(1, 440)),
       u"More than 5 seconds of silence. "_s},
      {"4 s of silence is within the limit", Wav(u"short-gap.wav"_s, TTestAudio().Tone(1, 440).Silence(4).Tone(1, 440)),
       QString()},
      {"constant negative offset is no silence", Wav(u"offset.wav"_s, offset), QString()},
      {"truncated file", truncated, u"Corrupted. Incomplete or missing tag. "_s},
      {"WAV cut in half", cutWav, u"Corrupted. Incomplete or missing tag. "_s},
      {"whole VBR MP3 without a Xing frame", vbr, QString()},
      {"sound and tagged", tone, QString()},
      {"blank artist", Wav(u"blank-artist.wav"_s, TTestAudio().Tone(2, 440), u"   "_s, u"Title"_s),
       u"Incomplete or missing tag. "_s},
      {"no title", Wav(u"no-title.wav"_s, TTestAudio().Tone(2, 440), u"Artist"_s, QString()),
       u"Incomplete or missing tag. "_s},
  };
  for (const TCase& c : cases) EXPECT_EQ(CheckTrackFile(c.File, 5, texts), c.Expected) << c.Name;
}

// Overriding S[2] shows that the silence fault takes its text from that entry; the 3 s gap passes
// a 5 s limit and is flagged at 2 s.
TEST_F(ValidateTest, TranslatedTextsAndTheSilenceLimitAreUsed) {
  TValidateTexts texts;
  texts.S[2] = u"Stille."_s;
  const QString gap = Wav(u"gap.wav"_s, TTestAudio().Tone(1, 440).Silence(3).Tone(1, 440));
  EXPECT_EQ(CheckTrackFile(gap, 5, texts), QString());
  EXPECT_EQ(CheckTrackFile(gap, 2, texts), u"Stille. "_s);
  // A limit shorter than one read: a gap that lies inside one block of
  // 8192 samples (samples 44100 to 48510) counts too.
  const QString blips = Wav(u"blips.wav"_s, TTestAudio().Tone(0.5, 440).Silence(0.05).Tone(0.5, 440));
  // The 0.05 s gap is flagged at a 0.03 s limit and passes at 0.06 s, so the gap's own length
  // decides even though the whole gap fits in one read.
  EXPECT_EQ(CheckTrackFile(blips, 0.03, texts), u"Stille. "_s);
  EXPECT_EQ(CheckTrackFile(blips, 0.06, texts), QString());
}

// Up to 19 files stay in one slice; from 20 on, the list is split in four, 20 files giving 6, 6, 6
// and 2 and 27 giving 7, 7, 7 and 6. Zero files still give one empty slice, and
// MakeValidateThreads must make one worker per slice.
TEST(ValidateSlices, ThreadCountAndSlicesFollowTheRowCount) {
  struct TCase {
    int Files;
    QVector<int> Sizes;
  } cases[] = {{0, {0}}, {1, {1}}, {19, {19}}, {20, {6, 6, 6, 2}}, {21, {6, 6, 6, 3}}, {27, {7, 7, 7, 6}}};
  for (const TCase& c : cases) {
    const std::vector<TFileSlice> slices = SliceFiles(c.Files, ValidateThreadCount(c.Files));
    QVector<int> sizes;
    for (const TFileSlice& s : slices) sizes << s.Count();
    EXPECT_EQ(sizes, c.Sizes) << c.Files << " files";
    const QStringList names(c.Files, u"x.wav"_s);
    EXPECT_EQ(MakeValidateThreads(names, 5, {}, std::make_shared<TValidateProgress>(), {}).size(), slices.size());
  }
}

// Every third of the 24 entries names a missing file, 8 in all, and the other 16 name the same
// good file, so Checked reaching 24 shows that repeated names are checked each time.
TEST_F(ValidateTest, FourWorkersCheckEveryFileOnceAndReportOnlyProblems) {
  QStringList files;
  QSet<QString> expected;
  const QString good = Wav(u"good.wav"_s, TTestAudio().Tone(1, 440));
  for (int i = 0; i < 24; ++i) {
    if (i % 3 == 0) {
      files << FDir.File(u"missing%1.wav"_s.arg(i));
      expected << files.last();
    } else {
      files << good;
    }
  }
  auto progress = std::make_shared<TValidateProgress>();
  progress->Total = int(files.size());
  std::mutex lock;
  QList<QPair<QString, QString>> found;
  // The callback runs on whichever worker found the problem, so the mutex guards the shared list.
  auto threads = MakeValidateThreads(files, 5, TValidateTexts(), progress, [&](const QString& fn, const QString& problem) {
    std::lock_guard l(lock);
    found.append({fn, problem});
  });
  ASSERT_EQ(threads.size(), 4u);
  for (auto& t : threads) t->Start();
  for (auto& t : threads) t->WaitFor();
  EXPECT_EQ(progress->Checked.load(), 24);
  QSet<QString> reported;
  for (const auto& [fn, problem] : found) {
    reported << fn;
    EXPECT_EQ(problem, u"File does not exist"_s);
  }
  // The eight missing names are distinct, so equal sizes of the list and the set mean that each
  // was reported exactly once.
  EXPECT_EQ(found.size(), expected.size());
  EXPECT_EQ(reported, expected);
}

// All 40 files are missing, so each reaches the callback; holding the first worker in its first
// callback shows that the rest of its slice is taken by the others rather than waiting.
TEST_F(ValidateTest, AWorkerHeldOnOneFileLeavesTheRestOfItsSliceToTheOthers) {
  QStringList files;
  for (int i = 0; i < 40; ++i) files << FDir.File(u"missing%1.wav"_s.arg(i));
  auto progress = std::make_shared<TValidateProgress>();
  progress->Total = int(files.size());
  std::mutex lock;
  std::condition_variable cond;
  bool othersDone = false;
  // The 10 s bound on the wait stops the test from hanging if the other workers never finish.
  auto threads = MakeValidateThreads(files, 5, TValidateTexts(), progress, [&](const QString& fn, const QString&) {
    std::unique_lock l(lock);
    // The first worker waits on its first file until every other file is checked.
    if (fn == files[0]) cond.wait_for(l, 10s, [&] { return othersDone; });
  });
  for (auto& t : threads) t->Start();
  // Polls for up to 10 s; the held file is counted only after its callback returns, so 39 is the
  // most that can be checked while the hold lasts.
  for (int i = 0; i < 1000 && progress->Checked.load() < 39; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(progress->Checked.load(), 39) << "files 1 to 10 of the held slice went to the other workers";
  {
    std::lock_guard l(lock);
    othersDone = true;
  }
  cond.notify_all();
  for (auto& t : threads) t->WaitFor();
  EXPECT_EQ(progress->Checked.load(), 40);
}

// The callback stops the worker from inside its third report, and the worker must neither report
// nor count any of the remaining 47 files.
TEST_F(ValidateTest, AWorkerToldToStopReportsNothingMore) {
  QStringList files;
  for (int i = 0; i < 50; ++i) files << FDir.File(u"missing%1.wav"_s.arg(i));
  auto progress = std::make_shared<TValidateProgress>();
  int reported = 0;
  TValidateThread* self = nullptr;
  TValidateThread t(files, 5, TValidateTexts(), progress, [&](const QString&, const QString&) {
    if (++reported == 3) self->Terminate();
  });
  // self is set before Start, so the callback never runs with a null pointer.
  self = &t;
  t.Start();
  t.WaitFor();
  EXPECT_EQ(reported, 3);
  EXPECT_EQ(progress->Checked.load(), 3);
}

TEST_F(ValidateTest, WorkersRunAtNice19InTheNormalClassUnlessSwitchedOff) {
  // getpriority can legitimately return -1, so errno is cleared first and then checked to tell an
  // error from a nice value of -1.
  errno = 0;
  const int ownNice = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  for (const bool low : {true, false}) {
    SetValidateLowPriority(low);
    int policy = -1;
    int nice = -100;
    TValidateThread t({FDir.File(u"gone.wav"_s)}, 5, TValidateTexts(), std::make_shared<TValidateProgress>(),
                      [&](const QString&, const QString&) {
                        sched_param p{};
                        (void)pthread_getschedparam(pthread_self(), &policy, &p);
                        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
                      });
    t.Start();
    t.WaitFor();
    EXPECT_EQ(policy, SCHED_OTHER) << low;
    EXPECT_EQ(nice, low ? kValidateNice : ownNice) << low;
  }
}

}  // namespace
