// The five batch analyses on generated audio, checked in the stored
// per-track information.
#include "thrd_analyses.h"

#include <gtest/gtest.h>

#include "batch_fixtures.h"
#include "foundation/hx_mainthread.h"

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The enumerators index kKindNames, so both lists must keep one order; SCOPED_TRACE looks a kind's
// name up by its value.
enum TKind { kNormalize, kSilence, kMixPoint, kBPM, kMixStart };
const char* const kKindNames[] = {"normalize", "silence", "mix point", "BPM", "mix start"};

// Skip and Remove reach every analysis, Normalize only the normalize thread, and MixPointMs only
// the mix point thread.
struct TOptions {
  bool Skip = false;
  bool Remove = false;
  // With this -14 target a -6 LUFS tone is expected at -14 - (-6) = -8.
  TNormalizeThread::TParams Normalize{-14.0, 0, false};
  int32_t MixPointMs = 0;
};

/// The tag library, loaded before the store starts.
struct TWithTagLib {
  TWithTagLib() { SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR)); }
  ~TWithTagLib() { SetTagLibFolder(QString()); }
};

class AnalysisTest : public ::testing::Test {
protected:
  QString Copy(const char* fixture, const QString& as) { return FStore.Copy(fixture, as); }
  static TPlaylistEntry Stored(const QString& fn) { return TBatchStore::Stored(fn); }
  static void Store(const QString& fn, const TPlaylistEntry& e) { TBatchStore::Store(fn, e); }

  /// Runs the analysis over files to its end; the errors reported.
  QVector<TErrorItem> Run(TKind kind, const QStringList& files, const TOptions& o = {}) {
    TBatchRun run;
    // Start calls this factory with a thread's files and the shared error sink; kind picks the
    // analysis class built from them.
    run.Start(files, [&](QStringList f, std::shared_ptr<TScanErrorSink> sink) -> TScanThreadBase* {
      switch (kind) {
        case kNormalize:
          return new TNormalizeThread(std::move(f), o.Skip, o.Remove, o.Normalize, std::move(sink));
        case kSilence:
          return new TSilenceThread(std::move(f), o.Skip, o.Remove, {0.01, 0.01}, std::move(sink));
        case kMixPoint:
          return new TMixPointThread(std::move(f), o.Skip, o.Remove, {-14.0, o.MixPointMs}, std::move(sink));
        case kBPM:
          return new TBPMThread(std::move(f), o.Skip, o.Remove, std::move(sink));
        case kMixStart:
          return new TMixStartThread(std::move(f), o.Skip, o.Remove, {-14.0}, std::move(sink));
      }
      return nullptr;
    });
    // EXPECT rather than ASSERT, so a 60 s timeout is recorded yet Run still returns the error
    // list.
    EXPECT_TRUE(WaitForMainThreadWork([] { return TBatchRun::Done(); }, 60s));
    return run.Errors();
  }

  // Declared before FStore: members are built in declaration order and destroyed in reverse, so
  // the tag library folder is set before the store starts and cleared after it ends.
  TWithTagLib FTagLib;
  TBatchStore FStore;
};

/// Every value the analyses write, with marks that show a stray write.
TPlaylistEntry Marked() {
  // Every field an analysis writes holds its unset value, and Intro holds a number none of them
  // writes, so comparing with Marked() after a run exposes any write beyond the expected one.
  TPlaylistEntry e;
  e.Level = 0;
  e.CueIn = kCueNotSet;
  e.CueOut = kCueNotSet;
  e.MixPoint = kCueNotSet;
  e.MixStart = kCueNotSet;
  e.Intro = 4321;  // never touched
  e.ExtW().BPM = QString();
  return e;
}

// Only the analysis fields and Intro are compared; other entry fields may differ without a
// failure.
void ExpectSame(const TPlaylistEntry& a, const TPlaylistEntry& b) {
  EXPECT_EQ(a.Level, b.Level);
  EXPECT_EQ(a.CueIn, b.CueIn);
  EXPECT_EQ(a.CueOut, b.CueOut);
  EXPECT_EQ(a.MixPoint, b.MixPoint);
  EXPECT_EQ(a.MixStart, b.MixStart);
  EXPECT_EQ(a.Intro, b.Intro);
  EXPECT_EQ(a.Ext().BPM, b.Ext().BPM);
}

TEST_F(AnalysisTest, EachAnalysisStoresItsValueAndNothingElse) {
  const QString framed = Copy("framed", u"framed.wav"_s);
  const QString tone = Copy("tone-6", u"tone.wav"_s);
  const QString drums = Copy("drums120", u"drums.wav"_s);
  for (const QString& f : {framed, tone, drums}) Store(f, Marked());

  ASSERT_TRUE(Run(kNormalize, {tone}).isEmpty());
  TPlaylistEntry e = Stored(tone);
  // The gain is the target minus the measured loudness: -14 - (-6) = -8 dB.
  EXPECT_NEAR(e.Level, -14.0 - -6.0, 0.1) << "target -14 LUFS on a -6 LUFS tone";
  // Resetting Level to its marked 0 lets ExpectSame check that normalize wrote nothing else.
  e.Level = 0;
  ExpectSame(e, Marked());

  ASSERT_TRUE(Run(kSilence, {framed}).isEmpty());
  e = Stored(framed);
  // The loud part begins at 2000 ms, so cue in is expected at 1975 ± 2.
  EXPECT_NEAR(e.CueIn, 2000 - 25, 2) << "the scanner's margin before the first loud sample";
  EXPECT_NEAR(e.CueOut, 7000, 2);
  ASSERT_TRUE(Run(kMixPoint, {framed}).isEmpty());
  ASSERT_TRUE(Run(kMixStart, {framed}).isEmpty());
  e = Stored(framed);
  // The loud part of the 10 s file ends at 7000 ms, so counted back from the end the point is
  // 10000 - 7000 = 3000.
  EXPECT_NEAR(e.MixPoint, 3000, 10) << "the last loud sample, counted back from the end";
  EXPECT_NEAR(e.MixStart, 2000, 10);
  EXPECT_EQ(e.Intro, 4321);
  EXPECT_EQ(e.Level, 0);
  EXPECT_EQ(e.Ext().BPM, QString());

  ASSERT_TRUE(Run(kBPM, {drums}).isEmpty());
  e = Stored(drums);
  EXPECT_EQ(e.Ext().BPM, u"120"_s);
  e.ExtW().BPM.clear();
  ExpectSame(e, Marked());
}

TEST_F(AnalysisTest, NormalizeFollowsThePreventClippingSetting) {
  const QString tone = Copy("tone-6", u"tone.wav"_s);
  TOptions o;
  // Target 3 on the -6 LUFS tone asks for 3 - (-6) = 9 dB, stored unchanged while clipping is
  // allowed.
  o.Normalize.Target = 3.0;
  ASSERT_TRUE(Run(kNormalize, {tone}, o).isEmpty());
  EXPECT_NEAR(Stored(tone).Level, 9.0, 0.1);
  // The same run with PreventClipping on: the stored gain drops to 6 dB.
  o.Normalize.PreventClipping = true;
  ASSERT_TRUE(Run(kNormalize, {tone}, o).isEmpty());
  EXPECT_NEAR(Stored(tone).Level, 6.0, 0.1) << "the gained peak stays at full scale";
}

TEST_F(AnalysisTest, TheMixPointTakesTheProfileMixTimeMovedByTheCueOut) {
  const QString framed = Copy("framed", u"framed.wav"_s);
  struct TCase {
    int32_t MixPointMs, CueOut, Expected;
  };
  // The detected point is 3000 ms back from the end of the 10 s file.
  const TCase cases[] = {
      {0, kCueNotSet, 3000},
      {5000, kCueNotSet, 5000},
      {1000, 9000, 3000},  // 1000 + 1000 after the cue out: the detected point is larger
      {2500, 9000, 3500},
  };
  // The cases fit keeping the larger of the detected 3000 and the profile time plus the span from
  // cue out to the file end. 5000 beats 3000. With cue out at 9000, 1000 + 1000 = 2000 loses,
  // while 2500 + 1000 = 3500 wins. An unset cue out adds nothing.
  for (const TCase& c : cases) {
    // Each case stores a fresh marked entry, so no case sees the MixPoint the one before stored.
    TPlaylistEntry e = Marked();
    e.CueOut = c.CueOut;
    Store(framed, e);
    TOptions o;
    o.MixPointMs = c.MixPointMs;
    ASSERT_TRUE(Run(kMixPoint, {framed}, o).isEmpty());
    EXPECT_NEAR(Stored(framed).MixPoint, c.Expected, 10) << c.MixPointMs << " / " << c.CueOut;
  }
}

TEST_F(AnalysisTest, TheSkipBoxLeavesSetValuesAloneAndMeasuresTheOthers) {
  struct TCase {
    TKind Kind;
    std::function<void(TPlaylistEntry&)> Set;   // a value that counts as set
    std::function<void(TPlaylistEntry&)> Unset; // one that does not
    std::function<bool(const TPlaylistEntry&)> Measured;
  };
  // What counts as set varies by field: a Level of 0 is unset but 0.5 is set, 0 is a set MixPoint
  // or MixStart, and "-1" is a set BPM while a single space is not. Empty Unset lambdas keep the
  // marked kCueNotSet.
  const TCase cases[] = {
      {kNormalize, [](TPlaylistEntry& e) { e.Level = 0.5; }, [](TPlaylistEntry& e) { e.Level = 0; },
       [](const TPlaylistEntry& e) { return std::abs(e.Level - -8.0) < 0.1; }},
      {kSilence, [](TPlaylistEntry& e) { e.CueOut = 9000; }, [](TPlaylistEntry&) {},
       [](const TPlaylistEntry& e) { return e.CueIn > 1900 && e.CueOut > 6900 && e.CueOut < 7100; }},
      {kMixPoint, [](TPlaylistEntry& e) { e.MixPoint = 0; }, [](TPlaylistEntry&) {},
       [](const TPlaylistEntry& e) { return e.MixPoint > 2900; }},
      {kMixStart, [](TPlaylistEntry& e) { e.MixStart = 0; }, [](TPlaylistEntry&) {},
       [](const TPlaylistEntry& e) { return e.MixStart > 1900; }},
      {kBPM, [](TPlaylistEntry& e) { e.ExtW().BPM = u"-1"_s; }, [](TPlaylistEntry& e) { e.ExtW().BPM = u" "_s; },
       [](const TPlaylistEntry& e) { return e.Ext().BPM == u"120"_s; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(kKindNames[c.Kind]);
    const char* fixture = c.Kind == kBPM ? "drums120" : c.Kind == kNormalize ? "tone-6" : "framed";
    const QString set = Copy(fixture, u"set.wav"_s);
    const QString unset = Copy(fixture, u"unset.wav"_s);
    TPlaylistEntry s = Marked(), u = Marked();
    c.Set(s);
    c.Unset(u);
    Store(set, s);
    Store(unset, u);
    TOptions o;
    o.Skip = true;
    // Both files share one run, so the skip decision is shown to be made per file.
    ASSERT_TRUE(Run(c.Kind, {set, unset}, o).isEmpty());
    ExpectSame(Stored(set), s);
    EXPECT_TRUE(c.Measured(Stored(unset)));
  }
}

// One file goes through every kind, so expected gathers each reset in turn while fields not yet
// reset keep the full entry's values.
TEST_F(AnalysisTest, RemoveRunsResetTheValueWithoutMeasuring) {
  const QString f = Copy("framed", u"framed.wav"_s);
  TPlaylistEntry full = Marked();
  full.Level = -3.5;
  full.CueIn = 100;
  full.CueOut = 9000;
  full.MixPoint = 1500;
  full.MixStart = 700;
  full.ExtW().BPM = u"128"_s;
  TOptions o;
  o.Remove = true;
  o.Skip = true;  // a remove run resets set values all the same
  TPlaylistEntry expected = full;
  Store(f, full);
  for (TKind k : {kNormalize, kSilence, kMixPoint, kBPM, kMixStart}) {
    SCOPED_TRACE(kKindNames[k]);
    ASSERT_TRUE(Run(k, {f}, o).isEmpty());
    switch (k) {
      case kNormalize: expected.Level = 0; break;
      case kSilence: expected.CueIn = expected.CueOut = kCueNotSet; break;
      case kMixPoint: expected.MixPoint = kCueNotSet; break;
      // A removed tempo is a single space, not the empty string Marked() uses; the skip test
      // counts that space as unset.
      case kBPM: expected.ExtW().BPM = u" "_s; break;
      case kMixStart: expected.MixStart = kCueNotSet; break;
    }
    ExpectSame(Stored(f), expected);
  }
}

/// Adds an ID3v2 tag holding a title and bpm to a WAV file, as an "id3 " chunk.
void AddBpmTag(const QString& fn, const QByteArray& bpm) {
  // The four bytes of v as they lie in memory, used for the RIFF sizes.
  const auto le32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
  // An ID3v2 syncsafe size, seven bits per byte, most significant first: 300 gives 00 00 02 2C
  // (300 >> 7 = 2, 300 & 0x7F = 44).
  const auto syncsafe = [](uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (7 * (3 - i))) & 0x7F);
    return b;
  };
  // A text frame is the id, a syncsafe size, two zero flag bytes, then a zero encoding byte and
  // the text; the size counts that byte, so "136" gives 4.
  const auto frame = [&](const char* id, const QByteArray& value) {
    const QByteArray text = '\0' + value;
    return id + syncsafe(uint32_t(text.size())) + QByteArray(2, '\0') + text;
  };
  const QByteArray frames = frame("TIT2", "Short") + frame("TBPM", bpm);
  // The header is "ID3", version bytes 4 and 0, no flags, then the syncsafe size of the frames,
  // which leaves out these ten bytes.
  QByteArray tag = QByteArray("ID3\x04\0\0", 6) + syncsafe(uint32_t(frames.size())) + frames;
  // RIFF chunks have even length; padding inside the tag keeps the pad byte within the chunk size.
  if (tag.size() & 1) tag.append('\0');
  QFile f(fn);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray wav = f.readAll();
  wav += "id3 " + le32(uint32_t(tag.size())) + tag;
  // Bytes 4 to 7 hold the RIFF size, which is the file length less the 8 bytes of "RIFF" and this
  // field.
  wav.replace(4, 4, le32(uint32_t(wav.size() - 8)));
  f.seek(0);
  f.write(wav);
}

TEST_F(AnalysisTest, AFailedTempoIsStoredAsMinusOneUnlessTheTagGivesOne) {
  struct TCase {
    const char* Name;
    QByteArray TagBpm;    // empty: no tag
    QString StoredBpm;    // before the run
    QString Expected;     // after it
  };
  // With a tag, the stored value stays as it was, whether it matched the tag or was the unset
  // space; only without a tag is "-1" stored.
  const TCase cases[] = {
      {"no tag", "", u""_s, u"-1"_s},
      {"a tag with a tempo", "136", u"136"_s, u"136"_s},
      {"a tag with a tempo, none stored", "102", u" "_s, u" "_s},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString shortFile = Copy("drums59", QString::fromLatin1(c.Name) + u".wav"_s);
    if (!c.TagBpm.isEmpty()) AddBpmTag(shortFile, c.TagBpm);
    TPlaylistEntry e = Marked();
    e.ExtW().BPM = c.StoredBpm;
    Store(shortFile, e);
    ASSERT_TRUE(Run(kBPM, {shortFile}).isEmpty()) << "not an error";
    EXPECT_EQ(Stored(shortFile).Ext().BPM, c.Expected);
  }
}

TEST_F(AnalysisTest, BrokenAndVanishedFilesAreErrorsAndKeepTheirValues) {
  const QString broken = FStore.FData.Write(u"broken.mp3"_s, QByteArray(40000, '\x5a'));
  const QString gone = Copy("framed", u"gone.wav"_s);
  const QString good = Copy("framed", u"good.wav"_s);
  TPlaylistEntry before = Marked();
  before.MixStart = 1;  // set, but the skip box is off
  before.Level = 0;
  for (const QString& f : {broken, gone, good}) Store(f, before);
  // It is removed only after its entry was stored, so the run meets a listed file that no longer
  // exists.
  ASSERT_TRUE(QFile::remove(gone));

  struct TCase {
    TKind Kind;
    const char* Broken;  // error of the broken file; empty: none
    const char* Gone;     // its information can no longer be read
  };
  // Normalize calls the broken file a write error where the others say read error; BPM reports
  // nothing for it and stores "-1".
  const TCase cases[] = {
      {kNormalize, "write error", "read error"},  // a gain that cannot be measured
      {kSilence, "read error", "read error"},
      {kMixPoint, "read error", "read error"},
      {kMixStart, "read error", "read error"},
      {kBPM, "", "read error"},  // a tempo that cannot be found is stored as "-1"
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(kKindNames[c.Kind]);
    // The good file comes last, so errors on the first two must not end the run.
    const QVector<TErrorItem> errors = Run(c.Kind, {broken, gone, good});
    QStringList got;
    for (const TErrorItem& i : errors) got << QFileInfo(i.FN).fileName() + u": "_s + i.Err;
    QStringList want;
    if (*c.Broken) want << u"broken.mp3: "_s + QLatin1String(c.Broken);
    want << u"gone.wav: "_s + QLatin1String(c.Gone);
    EXPECT_EQ(got, want) << "in list order, and the run went on";
    // The other kinds leave a failing file untouched, including the MixStart of 1, which a good
    // run with skip off replaces, as the good file's 2000 shows.
    if (c.Kind == kBPM) {
      EXPECT_EQ(Stored(broken).Ext().BPM, u"-1"_s);
    } else {
      ExpectSame(Stored(broken), before);
    }
  }
  const TPlaylistEntry g = Stored(good);
  EXPECT_NEAR(g.CueOut, 7000, 2) << "the good file after the bad ones was measured";
  EXPECT_NEAR(g.MixStart, 2000, 10);
}

}  // namespace

/// An analysis during whose measurement another one stores its value.
class TOvertakenThread : public TAnalysisThread {
public:
  using TAnalysisThread::TAnalysisThread;

protected:
  // Never set, so skip cannot stop it; Reset and Take make MixStart the one field it owns.
  bool IsSet(const TPlaylistEntry&) const override { return false; }
  void Reset(TPlaylistEntry& entry) const override { entry.MixStart = kCueNotSet; }
  void Take(const TPlaylistEntry& from, TPlaylistEntry& to) const override { to.MixStart = from.MixStart; }
  // Reads the file's current information and rewrites it with a new Level and BPM during
  // measuring, then returns a measured MixStart with mdStore.
  TMeasured Measure(const QString& fileName, TPlaylistEntry& entry) override {
    TPlaylistEntry other;
    EXPECT_TRUE(ReadTrackInfo(fileName, other, kReadInfoOnly) & trAdd);
    other.Level = -7.5;
    other.ExtW().BPM = u"99"_s;
    EXPECT_TRUE(WriteTrackInfo(fileName, other, kWriteInfoOnly) & trAdd);
    entry.MixStart = 1234;
    return mdStore;
  }
};

TEST_F(AnalysisTest, AValueStoredWhileAnotherAnalysisMeasuredStays) {
  const QString fn = Copy("framed", u"framed.wav"_s);
  Store(fn, Marked());
  TBatchRun run;
  run.Start({fn}, [](QStringList f, std::shared_ptr<TScanErrorSink> sink) -> TScanThreadBase* {
    return new TOvertakenThread(u"TScanThread-test"_s, std::move(f), false, false, std::move(sink));
  });
  ASSERT_TRUE(WaitForMainThreadWork([] { return TBatchRun::Done(); }, 60s));
  EXPECT_TRUE(run.Errors().isEmpty());
  const TPlaylistEntry e = Stored(fn);
  // The measured MixStart sits beside the Level and BPM written during Measure, so storing did not
  // write back the entry as it stood before measuring.
  EXPECT_EQ(e.MixStart, 1234);
  EXPECT_EQ(e.Level, -7.5);
  EXPECT_EQ(e.Ext().BPM, u"99"_s);
  EXPECT_EQ(e.Intro, 4321);
}
