#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <functional>
#include <memory>

#include "audio/audio_playback_ctl.h"
#include "foundation/com_profile.h"
#include "foundation/kv_playersettings.h"
#include "playback_fixtures.h"
#include "store/MT19937.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

namespace audio_playback_next_test {

// The controller's choice of the next item, its break and repeat handling
// at the mix point and the end, the cap on failed starts, and the marks it
// gives an engine from the scan of the file.

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

class PlaybackNext : public ::testing::Test {
public:  // the case table's setups reach into the fixture
  void SetUp() override {
    IO.Install();
    P = std::make_unique<TPlayback>(0, nullptr, [] { return EncodeDate(2026, 3, 4) + EncodeTime(12, 30, 0, 0); });
    Factory.Install(*P);
    P->PlayerSettings = &Settings;
    P->ProfileSettings = &Profile;
    P->PlaycountUpdate = false;
    // Every mix event a second after the previous one: the burst guard stays out.
    P->TickCount = [this] { return Clock += 1000; };
    L.SetPlayback(P.get());
    L.OnPlaylistChange = [] {};
    P->OnStop = [this](TPlayback*, bool brk) { Log << (brk ? S("stop(break)") : S("stop")); };
    P->OnPlayerCreated = [this](TPlayback*, TPlaybackEngine* e) { Log << S("start ") + e->FN(); };
    P->OnReportEvent = [this](const QString& m, int type) { Reports << QStringLiteral("%1:%2").arg(type).arg(m); };
    P->SetCurrentPlaylist(&L);
  }
  void TearDown() override {
    P.reset();
    PumpFor(20);
  }

  void Add(const QString& fn, TPlaylistEntry t = TPlaylistEntry()) {
    L.AddTrack(fn, TPlaylistAddParams());
    IO.Entries.insert(fn, t);
  }
  void PlayAt(int index) {
    L.SetCurrentTrack(&L.Items(index));
    P->Play(-1, true);
  }
  QString NextFN() {
    const TPlaylistItem* n = P->GetNextTrack();
    return n ? n->FN : S("(none)");
  }
  QString PlayingFN() {
    TPlaybackEngine* e = P->MainStream();
    return e ? e->FN() : QString();
  }
  TFakeEngine* Main() { return static_cast<TFakeEngine*>(P->MainStream()); }
  /// A folder "folder" of two short tones, x.wav and y.wav.
  QString ToneFolder() {
    const QString folder = Dir.File(S("folder"));
    EXPECT_TRUE(QDir().mkpath(folder));
    for (const char* name : {"x.wav", "y.wav"}) {
      TTestAudio a;
      a.Tone(0.1, 440);
      WriteWavFile(folder + S("/") + S(name), a);
    }
    return folder;
  }

  TTestDir Dir;
  TFakeTrackInfo IO;
  TFakeEngineFactory Factory;
  TPlayerSettings Settings;
  TProfileSettings Profile;
  TPlaylist L;
  std::unique_ptr<TPlayback> P;
  uint64_t Clock = 100000;
  QStringList Log, Reports;
};

struct TNextCase {
  const char* Name;
  QStringList Items;  // "*.comment" items are not playable
  int Current;
  std::function<void(PlaybackNext&)> Setup;
  const char* Next;   // "(none)": nothing follows
  const char* Next2;  // the item after it, as shown to the user
};

TEST_F(PlaybackNext, TheNextItemFollowsTheQueueTheOptionsAndThePlaylistOrder) {
  const QStringList abcd{S("/m/a.wav"), S("/m/b.wav"), S("/m/c.wav"), S("/m/d.wav")};
  const auto none = [](PlaybackNext&) {};
  const TNextCase cases[] = {
      {"playlist_order", abcd, 1, none, "/m/c.wav", "/m/d.wav"},
      {"nothing_after_the_last", abcd, 3, none, "(none)", "(none)"},
      {"repeat_list_wraps_to_the_first_playable",
       {S("x.comment"), S("/m/a.wav"), S("/m/b.wav")},
       2,
       [](PlaybackNext& t) { t.P->Options().SetRepeatList(true); },
       "/m/a.wav",
       "/m/b.wav"},
      {"repeat_track", abcd, 1, [](PlaybackNext& t) { t.P->Options().SetRepeatTrack(true); }, "/m/b.wav",
       "/m/b.wav"},
      {"repeat_track_gives_way_to_a_next_by_hand", abcd, 1,
       [](PlaybackNext& t) {
         t.P->Options().SetRepeatTrack(true);
         t.P->Options().ManualNext = true;
       },
       "/m/c.wav", "/m/c.wav"},
      {"a_queue_entry_goes_first", abcd, 0,
       [](PlaybackNext& t) {
         t.P->PlaybackQueue().Add(t.L, t.L.Items(3));
         t.P->PlaybackQueue().Add(t.L, t.L.Items(2));
       },
       "/m/d.wav", "/m/c.wav"},
      {"a_paused_queue_is_ignored", abcd, 0,
       [](PlaybackNext& t) {
         t.P->PlaybackQueue().Add(t.L, t.L.Items(3));
         t.P->PlaybackQueue().SetPause(true);
       },
       "/m/b.wav", "/m/c.wav"},
      {"a_queued_item_of_a_gone_playlist_is_dropped", abcd, 0,
       [](PlaybackNext& t) {
         auto other = std::make_unique<TPlaylist>();
         other->OnPlaylistChange = [] {};
         other->AddTrack(S("/m/other.wav"), TPlaylistAddParams());
         t.P->PlaybackQueue().Add(*other, other->Items(0));
       },
       "/m/b.wav", "/m/c.wav"},
  };
  for (const TNextCase& c : cases) {
    SCOPED_TRACE(c.Name);
    P->Options().SetOptions(false, false, false, false);
    P->PlaybackQueue().SetPause(false);
    P->PlaybackQueue().Clear();
    L.ClearPlaylist(cfAll);
    for (const QString& fn : c.Items) Add(fn);
    PlayAt(c.Current);
    c.Setup(*this);
    P->EvaluateNextTrack(0);
    EXPECT_EQ(NextFN(), S(c.Next));
    const TPlaylistItem* n2 = P->NextTrack2();
    EXPECT_EQ(n2 ? n2->FN : S("(none)"), S(c.Next2));
    EXPECT_FALSE(P->Options().ManualNext) << "a peek clears it";
  }
}

TEST_F(PlaybackNext, TheChosenNextItemStartsAtTheMixPointAndTheQueueEntryIsUsedUp) {
  for (const char* fn : {"/m/a.wav", "/m/b.wav", "/m/c.wav"}) Add(S(fn));
  int queueChanges = 0;
  P->OnPlaybackQueueChange = [&] { ++queueChanges; };
  PlayAt(0);
  P->PlaybackQueue().Add(L, L.Items(2));
  EXPECT_EQ(queueChanges, 1);
  EXPECT_EQ(P->GetNextTrack(), nullptr) << "a queue change forgets the choice";
  ASSERT_TRUE(PumpUntil([&] { return P->GetNextTrack() != nullptr; }, 1000)) << "chosen again by the timer";
  EXPECT_EQ(NextFN(), S("/m/c.wav"));
  Main()->OnMixEvent(Main());
  EXPECT_EQ(PlayingFN(), S("/m/c.wav"));
  EXPECT_EQ(P->PlaybackQueue().Count(), 0) << "the started entry leaves the queue";
  P->EvaluateNextTrack(0);
  EXPECT_EQ(NextFN(), S("(none)"));
}

TEST_F(PlaybackNext, ShufflePicksOnlyPlayableItemsAndKeepsItsChoiceUntilAStart) {
  MTSeed(20260304);  // the same draws every run
  // Mostly comments: an unchecked pick would often land on one.
  for (int i = 0; i < 30; ++i) {
    if (i % 10 == 3)
      Add(QStringLiteral("/m/%1.wav").arg(i));
    else
      Add(QStringLiteral("n%1.comment").arg(i));
  }
  PlayAt(3);
  P->Options().SetShuffle(true);
  QStringList seen;
  for (int round = 0; round < 12; ++round) {
    P->EvaluateNextTrack(0);
    const TPlaylistItem* n = P->GetNextTrack();
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->Playable()) << n->FN.toStdString();
    const QString first = n->FN;
    P->InvalidateNextTrack();
    P->EvaluateNextTrack(0);
    EXPECT_EQ(NextFN(), first) << "the same choice until an item starts";
    seen << first;
    Main()->OnMixEvent(Main());  // starts it and forgets the choice
    EXPECT_EQ(PlayingFN(), first);
  }
  seen.removeDuplicates();
  EXPECT_GE(seen.size(), 2) << "the choice is random";
}

TEST_F(PlaybackNext, FolderAndPlaylistItemsAreExpandedWhenTheyComeUpNext) {
  const QString folder = ToneFolder();
  Add(S("/m/a.wav"));
  Add(folder);
  Add(Dir.File(S("missing.m3u8")));
  Add(S("/m/c.wav"));
  PlayAt(0);
  P->EvaluateNextTrack(0);
  EXPECT_EQ(NextFN(), folder + S("/x.wav"));
  ASSERT_EQ(L.Count(), 5);
  EXPECT_EQ(L.Items(2).FN, folder + S("/y.wav"));
  EXPECT_TRUE(Reports.contains(S("2:Inserted 2 tracks."))) << Reports.join(S("|")).toStdString();

  // A playlist that cannot be read leaves the list and the next item follows.
  PlayAt(2);
  Reports.clear();
  P->EvaluateNextTrack(0);
  EXPECT_EQ(NextFN(), S("/m/c.wav"));
  EXPECT_EQ(L.Count(), 4);
  EXPECT_TRUE(Reports.contains(S("0:Playlist/folder does not exist: ") + Dir.File(S("missing.m3u8"))))
      << Reports.join(S("|")).toStdString();

  // A playlist that names itself is cut off.
  const QString self = Dir.File(S("self.m3u"));
  QFile f(self);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write((self + S("\n/m/z.wav\n")).toUtf8());
  f.close();
  L.ClearPlaylist(cfAll);
  Add(S("/m/a.wav"));
  Add(self);
  PlayAt(0);
  Reports.clear();
  P->EvaluateNextTrack(0);
  EXPECT_TRUE(Reports.contains(S("0:Possible circular playlist reference detected. Moving to next track.")));
}

TEST_F(PlaybackNext, AFolderItemStartedByHandPlaysItsFirstTrackAndAnEmptyOneGivesWay) {
  const QString folder = ToneFolder(), empty = Dir.File(S("empty"));
  ASSERT_TRUE(QDir().mkpath(empty));
  Add(S("/m/a.wav"));
  Add(folder);
  Add(empty);
  Add(S("/m/c.wav"));
  PlayAt(0);
  PlayAt(1);
  EXPECT_EQ(PlayingFN(), folder + S("/x.wav"));
  EXPECT_EQ(L.CurrentTrackIndex(), 1);
  ASSERT_EQ(L.Count(), 5);

  // Nothing in it: the item leaves the list and the one after it plays,
  // not the one before again.
  PlayAt(3);
  ASSERT_TRUE(PumpUntil([&] { return Factory.Made.size() == 3u; }, 2000));
  EXPECT_EQ(PlayingFN(), S("/m/c.wav"));
  EXPECT_EQ(L.Count(), 4);
}

TEST_F(PlaybackNext, CommandItemsReachOnlyAllowedCommandsOfAnInstalledHook) {
  const QString cmd = S("getfile /m/z.wav.command");
  Add(S("/m/a.wav"));
  Add(cmd);
  Add(S("/m/c.wav"));

  // Without a hook the text plays as any item.
  PlayAt(1);
  EXPECT_EQ(PlayingFN(), cmd);

  QStringList ran;
  P->ExternalProcs.Init(
      [&](const QString& text, int32_t) {
        ran << text;
        TScheduleCmdRes r;
        r.StrRes = S("/m/z.wav");
        return r;
      },
      nullptr);
  // A hook without an allow-list runs nothing; the next item follows.
  PlayAt(1);
  EXPECT_TRUE(ran.isEmpty());
  EXPECT_TRUE(Reports.contains(S("0:This command is not supported in the playlist.")));
  EXPECT_TRUE(PumpUntil([&] { return PlayingFN() == S("/m/c.wav"); }, 2000));

  P->ExternalProcs.AllowedCommands = {30};
  Reports.clear();
  PlayAt(1);
  EXPECT_EQ(ran, QStringList{S("getfile /m/z.wav")});
  EXPECT_TRUE(Reports.contains(S("3:Command: getfile /m/z.wav")));
  EXPECT_EQ(PlayingFN(), S("/m/z.wav")) << "the file the command handed back";
}

TEST_F(PlaybackNext, BreakStopsTheChainAtTheMixPointAndTheProfilesBreak1EndsIt) {
  for (const char* fn : {"/m/a.wav", "/m/b.wav", "/m/c.wav"}) Add(S(fn));
  PlayAt(0);
  P->Options().SetBreak(true);
  TFakeEngine* a = Main();
  a->OnMixEvent(a);
  EXPECT_EQ(PlayingFN(), S("/m/a.wav")) << "nothing starts over it";
  EXPECT_FALSE(P->ExpectedPlaying());
  EXPECT_EQ(Factory.Made.size(), 1u);
  a->End();
  EXPECT_EQ(Log.last(), S("stop(break)"));
  EXPECT_EQ(L.CurrentTrack(), nullptr);
  PumpFor(150);
  EXPECT_EQ(Factory.Made.size(), 1u) << "and nothing starts at its end";
  EXPECT_TRUE(P->Options().Break()) << "a lasting break without the profile's Break1";

  // The profile's one-time break switches itself off at the end.
  Profile.Break1 = true;
  PlayAt(1);
  Main()->OnMixEvent(Main());
  EXPECT_EQ(Factory.Made.size(), 2u);
  Main()->End();
  EXPECT_EQ(Log.last(), S("stop(break)"));
  EXPECT_FALSE(P->Options().Break());
}

TEST_F(PlaybackNext, AnOptionSwitchedAfterTheMixPointRestartsTheChainAtTheEnd) {
  Add(S("/m/a.wav"));
  Add(S("/m/b.wav"));
  PlayAt(1);
  TFakeEngine* b = Main();
  b->OnMixEvent(b);  // the last item: nothing follows
  EXPECT_EQ(Log.last(), S("stop"));
  P->Options().SetRepeatTrack(true);
  b->End();
  ASSERT_TRUE(PumpUntil([&] { return Factory.Made.size() == 2u; }, 2000)) << "the timer starts the chain again";
  EXPECT_EQ(PlayingFN(), S("/m/b.wav")) << "the repeated item";

  // Break switched off after a break mix point: the next item follows the end.
  P->Options().SetOptions(false, false, false, true);
  PlayAt(0);
  Main()->OnMixEvent(Main());
  P->Options().SetBreak(false);
  Main()->End();
  EXPECT_TRUE(PumpUntil([&] { return PlayingFN() == S("/m/b.wav") && Factory.Made.size() == 4u; }, 2000));
}

TEST_F(PlaybackNext, StartsThatKeepFailingStopAfterTheCap) {
  for (const char* fn : {"/m/gone1.wav", "/m/gone2.wav", "/m/gone3.wav"}) {
    Add(S(fn));
    Factory.Errors.insert(S(fn), 2);
  }
  P->Options().SetRepeatList(true);
  PlayAt(0);
  ASSERT_TRUE(PumpUntil([&] { return Log.contains(S("stop")); }, 5000));
  EXPECT_EQ(int(Factory.Made.size()), TPlayback::kMaxFailedStarts);
  EXPECT_TRUE(Reports.last().startsWith(S("0:Playback stopped: 10 tracks in a row could not be played.")))
      << Reports.last().toStdString();
  PumpFor(200);
  EXPECT_EQ(int(Factory.Made.size()), TPlayback::kMaxFailedStarts) << "no retry after the stop";

  // One good start resets the count.
  Factory.Errors.remove(S("/m/gone2.wav"));
  Log.clear();
  PlayAt(0);
  EXPECT_TRUE(PumpUntil([&] { return PlayingFN() == S("/m/gone2.wav"); }, 2000));
  EXPECT_FALSE(Log.contains(S("stop")));
}

/// Marks of items whose files are real: 0.5 s of silence, 2 s of tone,
/// 0.5 s of silence, scanned when they start.
TEST_F(PlaybackNext, TheEngineGetsTheMarksOfTheScannedFile) {
  TFileTypesArray types;
  types.Add().Name = S("Reserve");
  TPlFileType& general = types.Add();
  general.IsFadeIn = true;
  general.FadeIn = 0.5f;
  general.IsMix = true;
  general.Mix = 1.0f;
  general.IsFadeOut = true;
  general.FadeOut = 2.0f;
  P->FileTypesList = &types;
  QStringList files;
  for (const char* name : {"cued.wav", "plain.wav", "next.wav"}) {
    TTestAudio a;
    a.Silence(0.5).Tone(2.0, 440).Silence(0.5);
    files << Dir.File(S(name));
    WriteWavFile(files.last(), a);
  }
  TPlaylistEntry cued;
  cued.CueIn = 200;
  Add(files[0], cued);
  L.Items(0).CueOut = 2500;
  Add(files[1]);
  TPlaylistEntry next;
  next.MixStart = 1000;
  Add(files[2], next);
  L.Items(2).T.MixStart = 1000;

  struct TWant {
    int CueIn, CueOut, Len, FadeIn, Mix, FadeOut, FadeOutDuration;
  };
  const auto check = [&](const TWant& w, int slack) {
    TPlaybackEngine* e = P->MainStream();
    ASSERT_NE(e, nullptr);
    EXPECT_NEAR(e->GetTimeMark(tmCueIn), w.CueIn, slack);
    EXPECT_NEAR(e->GetTimeMark(tmCueOut), w.CueOut, slack);
    EXPECT_EQ(e->GetTimeMark(tmLen), w.Len);
    EXPECT_EQ(e->GetTimeMark(tmFadeIn), w.FadeIn);
    EXPECT_NEAR(e->GetTimeMark(tmMix), w.Mix, slack);
    EXPECT_NEAR(e->GetTimeMark(tmFadeOut), w.FadeOut, slack);
    EXPECT_NEAR(e->GetTimeMark(tmFadeOutDuration), w.FadeOutDuration, 0);
  };

  // Cue points given: the item's cue-out 2500 leaves a tail of 500, the
  // type's mix and fade-out count from there.
  PlayAt(0);
  ASSERT_NE(P->TrackData(), nullptr);
  EXPECT_TRUE(P->TrackData()->Scanned);
  check({200, 2500, 3000, 500, 1500, 2500, 2000}, 0);

  // No cue points: the scan finds the silence at both ends (CutSilence).
  PlayAt(1);
  check({500, 2500, 3000, 500, 1500, 2500, 2000}, 30);
  // The next item mixes in 1000 ms after its start: once it is known the
  // playing item's mix point moves that much earlier.
  ASSERT_TRUE(PumpUntil([&] { return P->GetNextTrack() != nullptr; }, 1000));
  EXPECT_NEAR(P->MainStream()->GetTimeMark(tmMix), 2500, 30);
  // What the controller gave the engine is what the computation gives.
  TMixFadeContext ctx = P->MixFadeContext();
  const TMixFadeMarks m = CalcMixFadeMarks(ctx, L.Items(1), types[1]);
  EXPECT_EQ(P->MainStream()->GetTimeMark(tmMix), m.Mix);
  EXPECT_EQ(P->MainStream()->GetTimeMark(tmCueOut), m.CueOut);
  P->FileTypesList = nullptr;
}

}  // namespace

}  // namespace audio_playback_next_test
