#include "audio/audio_mixfade.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_playback.h"
#include "audio/audio_playlist.h"
#include "foundation/hx_errors.h"
#include "foundation/kv_itemkinds.h"
#include "foundation/kv_playersettings.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "support/wav_writer.h"

void PrintTo(const TMixFadeMarks& m, std::ostream* os) {
  *os << "{FadeIn " << m.FadeIn << ", Mix " << m.Mix << ", FadeOut " << m.FadeOut << ", FadeOutDuration "
      << m.FadeOutDuration << ", CueIn " << m.CueIn << ", CueOut " << m.CueOut << ", Len " << m.Len
      << ", StartFadeOutOnMix " << m.StartFadeOutOnMix << ", VoiceTrackMix " << m.VoiceTrackMix << "}";
}

namespace audio_mixfade_test {

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

/// An engine that only keeps its marks and counts the calls that apply them.
class TFakeEngine : public TPlaybackEngine {
public:
  explicit TFakeEngine(const QString& fn, int lenMs = 0) : TPlaybackEngine(fn, 0), Len(lenMs) {}
  int Len;
  int Pos = 0;
  int Processed = 0;
  int Synced = 0;

  int64_t AJBeforeStart() const override { return 0; }
  int64_t AJRemain() const override { return 0; }
  void UpdateSyncs() override { ++Synced; }
  void InitPlayback() override {}
  void Play() override {}
  void Stop() override {}
  void FadeIn() override {}
  void FadeOut() override {}
  void Pause(int) override {}
  void Unpause(int) override {}
  int GetPlaybackPos() override { return Pos; }
  void SetPlaybackPos(int valueMs) override { Pos = valueMs; }
  int GetPlaybackLen() override { return Len; }
  double GetVolume() override { return -1; }
  void ProcessTimeMarks() override { ++Processed; }
  void SetDurationLimit(int, int) override {}
};

enum : int { kMusic = 2, kJingle = 3, kSpot = 4 };

/// File types 2 "Music" (a music type), 3 "Jingle" and 4 "Spot" (not
/// music; Spot is never mixed into, with a 1 s override), matched by
/// identifier; voice tracks live in "/vt". A playlist that is the
/// controller's current one, and a scanned track of 200 s whose last 2 s are
/// silence (Len 200000, CueOut 198000, tail 2000).
class MixFade : public ::testing::Test {
protected:
  void SetUp() override {
    TFileTypesArray& t = Profile.FileTypes;
    t.Clear();
    t.Add().Name = S("Reserve");
    t.Add().Name = S("General");
    for (const char* n : {"Music", "Jingle", "Spot"}) {
      TPlFileType& ft = t.Add();
      ft.Name = S(n);
      ft.Id = S(n).toLower();
    }
    t[kMusic].MusicTrack = true;
    t[kSpot].DoNotMix = true;
    t[kSpot].OverrideMix = 1.0f;
    Player.VoiceTracksFolder = S("/vt");
    TItemKindsSources s;
    s.Profile = &Profile;
    s.PlayerSettings = &Player;
    SetItemKindsSources(s);

    P.OnPlaylistChange = [] {};
    P.OnPlaylistUpdated = [this] { ++Updates; };
    TD.Scanned = true;
    TD.ScanData.length_sec = 200;
    TD.ScanData.end_sec = 2;
    Ctx.PlayerSettings = &Player;
    Ctx.ProfileSettings = &Profile;
    Ctx.FileTypes = &Profile.FileTypes;
    Ctx.TrackData = &TD;
    Ctx.CurrentPlaylist = &P;
    Ctx.DelayTrackStart = &Delay;
    Ctx.GetCurrentTime = [] { return EncodeDate(2026, 3, 2) + EncodeTime(12, 0, 0, 0); };
  }
  void TearDown() override { SetItemKindsSources({}); }

  /// Appends a track with its information loaded; ident picks its type.
  TPlaylistItem& Add(const QString& fn, int durationMs, const char* ident = "music") {
    P.AddTrack(fn, TPlaylistAddParams());
    TPlaylistItem& item = P.Items(P.Count() - 1);
    item.T.Filename = fn;
    item.T.Duration = durationMs;
    item.T.ExtW().Identifier = S(ident);
    item.InfoLoaded = true;
    return item;
  }

  TProfile Profile{TProfileEnvironment{}};
  TPlayerSettings Player;
  TPlaylist P;
  TTrackData TD;
  TMixFadeContext Ctx;
  int Delay = 0;
  int Updates = 0;
};

// ------------------------------------------------------------------ marks

/// What one row of the marks table may change before the marks are taken.
struct TMarksSetup {
  TPlFileType& Ft;
  TPlaylistItem& Item;
  TPlaylistItem& Next;
  TTrackData& TD;
  TMixFadeContext& Ctx;
  TProfile& Profile;
  TPlayerSettings& Player;
};

struct TMarksRow {
  const char* Name;
  std::function<void(TMarksSetup&)> Setup;
  TMixFadeMarks Expected;  // FadeIn, Mix, FadeOut, FadeOutDuration, CueIn, CueOut, Len, StartFadeOutOnMix
};

TEST_F(MixFade, MarksFollowScanTypeEntryItemAndNextItem) {
  const auto mix2 = [](TMarksSetup& s) {
    s.Ft.IsMix = true;
    s.Ft.Mix = 2;
  };
  const auto fadeOnMix = [&](TMarksSetup& s) {
    mix2(s);
    s.Ft.IsFadeOut = true;
    s.Ft.FadeOut = 5;
    s.Ft.StartFadeoutOnMix = true;
  };
  const auto nextMixStart = [](TMarksSetup& s) {
    s.Ctx.NextTrack = &s.Next;
    s.Next.T.MixStart = 3000;
    s.Next.T.CueIn = 1000;
  };
  const TMarksRow rows[] = {
      // No type values: Mix -1 becomes 0; FadeOut -1; FadeOutDuration = -1 - tail 2000.
      {"nothing set", [](TMarksSetup&) {}, {0, 0, -1, -2001, 0, 198000, 200000, false}},
      // Mix = tail 2000 + 2000.
      {"type mix", mix2, {0, 4000, -1, -2001, 0, 198000, 200000, false}},
      // The stored mix point replaces the type's 4000.
      {"stored mix point", [&](TMarksSetup& s) { mix2(s); s.Item.T.MixPoint = 6000; },
       {0, 6000, -1, -2001, 0, 198000, 200000, false}},
      // The item's mix beats the stored 6000.
      {"item mix", [&](TMarksSetup& s) { mix2(s); s.Item.T.MixPoint = 6000; s.Item.Mix = 3000; },
       {0, 3000, -1, -2001, 0, 198000, 200000, false}},
      // Mix 4000; FadeOut 2000+5000 = 7000 = B, then FadeOut := Mix 4000;
      // duration min(7000-2000, 4000-2000) = 2000.
      {"fade-out on mix", fadeOnMix, {0, 4000, 4000, 2000, 0, 198000, 200000, true}},
      // Stored mix 6000 moves the fade with it: FadeOut 6000; min(5000, 4000) = 4000.
      {"fade-out on stored mix", [&](TMarksSetup& s) { fadeOnMix(s); s.Item.T.MixPoint = 6000; },
       {0, 6000, 6000, 4000, 0, 198000, 200000, true}},
      // A stored fade-out 9000 ends the fade-on-mix: duration 9000-2000.
      {"stored fade-out", [&](TMarksSetup& s) { fadeOnMix(s); s.Item.T.FadeOut = 9000; },
       {0, 4000, 9000, 7000, 0, 198000, 200000, false}},
      // Fixed fade-out 1500 counts from the cue-out: 2000+1500; duration 1500.
      {"fixed fade-out", [&](TMarksSetup& s) { fadeOnMix(s); s.Item.FadeOutFixed = 1500; },
       {0, 4000, 3500, 1500, 0, 198000, 200000, false}},
      // 20 s of 30 s short-track limit: no fades, no mix. Len 20000, no tail.
      {"short track", [](TMarksSetup& s) {
         s.Profile.DoNotCrossfadeShortTracks = true;
         s.Profile.ShortTrackDuration = 30;
         s.Item.T.Duration = 20000;
         s.TD.ScanData.length_sec = 20;
         s.TD.ScanData.end_sec = 0;
         s.Ft.IsFadeIn = s.Ft.IsMix = s.Ft.IsFadeOut = true;
         s.Ft.FadeIn = 1.5f;
         s.Ft.Mix = 2;
         s.Ft.FadeOut = 5;
       }, {0, 0, 0, 0, 0, 20000, 20000, false}},
      // CueIn: scan 500, entry 800, item 1000. CueOut: scan 198000, entry
      // 190000, item 195000; tail 5000: Mix 5000+2000, FadeOut 5000+3000.
      {"cue points in rising priority", [&](TMarksSetup& s) {
         mix2(s);
         s.Ft.IsFadeOut = true;
         s.Ft.FadeOut = 3;
         s.TD.ScanData.start_sec = 0.5;
         s.Item.T.CueIn = 800;
         s.Item.CueIn = 1000;
         s.Item.T.CueOut = 190000;
         s.Item.CueOut = 195000;
       }, {0, 7000, 8000, 3000, 1000, 195000, 200000, false}},
      // The entry's cue-out alone: tail 10000, Mix 12000, duration -1-10000.
      {"entry cue-out", [&](TMarksSetup& s) { mix2(s); s.Item.T.CueOut = 190000; },
       {0, 12000, -1, -10001, 0, 190000, 200000, false}},
      // Type 1500, entry 3000 - CueIn 1000 = 2000, item 3500 - 1000 = 2500.
      {"fade-in from entry and item", [](TMarksSetup& s) {
         s.Ft.IsFadeIn = true;
         s.Ft.FadeIn = 1.5f;
         s.Item.CueIn = 1000;
         s.Item.T.FadeIn = 3000;
         s.Item.FadeIn = 3500;
       }, {2500, 0, -1, -2001, 1000, 198000, 200000, false}},
      // The fixed fade-in is a length, not a point: 700.
      {"fixed fade-in", [](TMarksSetup& s) { s.Item.CueIn = 1000; s.Item.FadeIn = 2500; s.Item.FadeInFixed = 700; },
       {700, 0, -1, -2001, 1000, 198000, 200000, false}},
      // The detected 9000 is later than the type's 4000.
      {"detected mix point", [&](TMarksSetup& s) { mix2(s); s.TD.ScanData.DetectedMixPoint = 9000; },
       {0, 9000, -1, -2001, 0, 198000, 200000, false}},
      // Without a type mix the detected point is not used.
      {"detected mix point without type mix", [](TMarksSetup& s) { s.TD.ScanData.DetectedMixPoint = 9000; },
       {0, 0, -1, -2001, 0, 198000, 200000, false}},
      // Next mix start 3000 - its start 1000 = 2000 earlier: 6000.
      {"next mix start", [&](TMarksSetup& s) { mix2(s); nextMixStart(s); },
       {0, 6000, -1, -2001, 0, 198000, 200000, false}},
      // The next item's own cue-in hides a mix start the entry does not
      // know: T.CueIn -1 and item CueIn set.
      {"next mix start hidden by its cue-in", [&](TMarksSetup& s) {
         mix2(s);
         nextMixStart(s);
         s.Next.T.CueIn = -1;
         s.Next.CueIn = 500;
       }, {0, 4000, -1, -2001, 0, 198000, 200000, false}},
      // Fade on mix and a mix start: Mix 6000 = FadeOut = B, tail 0:
      // duration min(6000, 6000).
      {"next mix start with fade on mix", [&](TMarksSetup& s) { fadeOnMix(s); nextMixStart(s); },
       {0, 6000, 6000, 6000, 0, 198000, 200000, true}},
      // Mix 8000 limited to the next intro 5000.
      {"mix limited to next intro", [](TMarksSetup& s) {
         s.Player.LimitMixToNextTrackIntro = true;
         s.Item.T.MixPoint = 8000;
         s.Ctx.NextTrack = &s.Next;
         s.Next.T.Intro = 5000;
       }, {0, 5000, -1, -2001, 0, 198000, 200000, false}},
      // An intro of 9000 is longer than the mix: 8000 stays.
      {"next intro longer than mix", [](TMarksSetup& s) {
         s.Player.LimitMixToNextTrackIntro = true;
         s.Item.T.MixPoint = 8000;
         s.Ctx.NextTrack = &s.Next;
         s.Next.T.Intro = 9000;
       }, {0, 8000, -1, -2001, 0, 198000, 200000, false}},
      // The default intro 4000 counts only for a music type: a jingle has 0.
      {"default intro only for music", [](TMarksSetup& s) {
         s.Player.LimitMixToNextTrackIntro = true;
         s.Player.DefaultIntro = 4000;
         s.Item.T.MixPoint = 8000;
         s.Ctx.NextTrack = &s.Next;
         s.Next.T.ExtW().Identifier = S("jingle");
       }, {0, 8000, -1, -2001, 0, 198000, 200000, false}},
  };
  for (const TMarksRow& row : rows) {
    TPlaylist pl;
    pl.OnPlaylistChange = [] {};
    for (const char* fn : {"/m/a.mp3", "/m/b.mp3"}) {
      pl.AddTrack(S(fn), TPlaylistAddParams());
      pl.Items(pl.Count() - 1).T.Duration = 200000;
      pl.Items(pl.Count() - 1).T.ExtW().Identifier = S("music");
    }
    pl.SetCurrentTrack(&pl.Items(0));
    TPlFileType ft;
    TTrackData td;
    td.Scanned = true;
    td.ScanData.length_sec = 200;
    td.ScanData.end_sec = 2;
    TProfile profile{TProfileEnvironment{}};
    TPlayerSettings player;
    TMixFadeContext ctx = Ctx;
    ctx.CurrentPlaylist = &pl;
    ctx.TrackData = &td;
    ctx.ProfileSettings = &profile;
    ctx.PlayerSettings = &player;
    TMarksSetup setup{ft, pl.Items(0), pl.Items(1), td, ctx, profile, player};
    row.Setup(setup);
    EXPECT_EQ(CalcMixFadeMarks(ctx, pl.Items(0), ft), row.Expected) << row.Name;
  }
}

TEST_F(MixFade, NextItemCountsOnlyForTheCurrentTrack) {
  TPlaylistItem& a = Add(S("/m/a.mp3"), 200000);
  TPlaylistItem& b = Add(S("/m/b.mp3"), 200000);
  b.T.MixStart = 3000;  // would move the mix by 3000
  Ctx.NextTrack = &b;
  TPlFileType ft;
  P.SetCurrentTrack(&b);
  EXPECT_EQ(CalcMixFadeMarks(Ctx, a, ft).Mix, 0);
  P.SetCurrentTrack(&a);
  EXPECT_EQ(CalcMixFadeMarks(Ctx, a, ft).Mix, 3000);
}

TEST_F(MixFade, SpecialItemsTakeTheEngineLengthAndDropFadesOrMix) {
  TPlFileType ft;
  ft.IsFadeIn = ft.IsMix = ft.IsFadeOut = true;
  ft.FadeIn = 1.5f;
  ft.Mix = 2;
  ft.FadeOut = 5;
  TFakeEngine engine(S("pause 10"), 10000);
  Ctx.MainEngine = &engine;
  TD = TTrackData();  // not scanned

  // Pause: CueOut = Len = 10000, no tail; FadeOut 5000 is dropped to 0 but
  // the duration taken from it stays; no fade-in, no mix.
  const TPlaylistItem& pause = Add(S("pause 10"), 10000);
  EXPECT_EQ(CalcMixFadeMarks(Ctx, pause, ft), (TMixFadeMarks{0, 0, 0, 5000, 0, 10000, 10000, false}));
  // DTMF keeps its mix (tail 0 + 2000) but loses both fades.
  const TPlaylistItem& dtmf = Add(S("dtmf=123"), 0);
  EXPECT_EQ(CalcMixFadeMarks(Ctx, dtmf, ft), (TMixFadeMarks{0, 2000, 0, 5000, 0, 10000, 10000, false}));
  // A command file keeps its fades but never mixes.
  const TPlaylistItem& cmd = Add(S("/c/stop.command"), 0);
  EXPECT_EQ(CalcMixFadeMarks(Ctx, cmd, ft), (TMixFadeMarks{1500, 0, 5000, 5000, 0, 10000, 10000, false}));

  Ctx.TrackData = nullptr;
  EXPECT_EQ(CalcMixFadeMarks(Ctx, pause, ft), TMixFadeMarks()) << "no track data, no marks";
}

TEST_F(MixFade, ContainerIsJudgedByItsFirstEntry) {
  Profile.FileTypes[kJingle].IsFadeIn = true;
  Profile.FileTypes[kJingle].FadeIn = 0.5f;
  Profile.FileTypes[kJingle].IsMix = true;
  Profile.FileTypes[kJingle].Mix = 1;
  QString readFile;
  Ctx.ReadTags = [&](const QString& fn, TPlaylistEntry& e) {
    readFile = fn;
    e = TPlaylistEntry();
    e.ExtW().Identifier = S("jingle");
    return TTagEditResult(trTag);
  };
  TFakeEngine engine(S("container=a.mp3|b.mp3"), 30000);
  Ctx.MainEngine = &engine;
  TPlaylistItem& item = Add(S("container=a.mp3|b.mp3"), 30000, "");
  TPlFileType music;  // the type the controller passes is replaced

  const TMixFadeMarks m = CalcMixFadeMarks(Ctx, item, music);
  EXPECT_EQ(readFile, S("a.mp3"));
  // The jingle's fade-in 500 stays; fades, mix and lengths are cleared.
  EXPECT_EQ(m, (TMixFadeMarks{500, 0, 0, 0, 0, 0, 0, false}));
  EXPECT_EQ(item.T.Filename, S("container=a.mp3|b.mp3")) << "the item's entry is left as it was";
}

// ----------------------------------------------------------- voice tracks

/// Song A (current), then a voice track, then song B.
class VoiceTrack : public MixFade {
protected:
  void SetUp() override {
    MixFade::SetUp();
    A = &Add(S("/m/a.mp3"), 200000);
    VT = &Add(S("/vt/link.mp3"), 4000, "");
    B = &Add(S("/m/b.mp3"), 200000);
    B->T.Intro = 10000;
    P.SetCurrentTrack(A);
    Ctx.NextTrack = VT;
    Type.IsMix = true;
    Type.Mix = 2;  // A's own mix: tail 2000 + 2000 = 4000
  }
  TMixFadeMarks MarksOfA() {
    TMixFadeMarks m = CalcMixFadeMarks(Ctx, *A, Type);
    AdjustVoiceTrackMarks(Ctx, m, *A, nullptr);
    return m;
  }
  TPlaylistItem* A = nullptr;
  TPlaylistItem* VT = nullptr;
  TPlaylistItem* B = nullptr;
  TPlFileType Type;
};

TEST_F(VoiceTrack, ShortVoiceTrackDelaysItsStartAndStartsTheSongWithIt) {
  // VT 4000 before an intro of 10000: B must start 6000 before the voice.
  const TMixFadeMarks a = MarksOfA();
  EXPECT_TRUE(a.VoiceTrackMix);
  EXPECT_EQ(a.Mix, 4000) << "the first song keeps its own mix point";
  EXPECT_EQ(Delay, 6000);

  // The voice track starts: its bed, a short fade-in, the start delay and
  // its mix at its start, so B starts together with it.
  Player.VTBed = S("/beds/one.mp3\n\n/beds/two.mp3\n");
  Player.VTBedLevel = -12;
  Ctx.Random = [](uint32_t range) { return range - 1; };
  P.SetCurrentTrack(VT);
  Ctx.NextTrack = B;
  TFakeEngine engine(VT->FN);
  TMixFadeMarks vt;
  vt.Len = 4000;
  vt.Mix = 77;
  vt.FadeOut = 77;
  SetupVoiceTrackBed(Ctx, vt, engine);
  EXPECT_EQ(vt.FadeIn, 150);
  EXPECT_EQ(vt.FadeOut, 0);
  EXPECT_EQ(vt.Mix, 4000);
  EXPECT_EQ(engine.StartDelay(), 6000);
  EXPECT_EQ(Delay, 0);
  EXPECT_TRUE(engine.Bed().Enabled);
  EXPECT_TRUE(engine.Bed().IsVTBed);
  EXPECT_EQ(engine.Bed().FN, S("/beds/two.mp3")) << "blank lines are no beds";
  EXPECT_EQ(engine.Bed().Level, -12);
}

TEST_F(VoiceTrack, MixBeforeAVoiceTrackLandsTheNextSongOnTheCueOut) {
  // VT 12000, B intro 5000: Mix = 200000 + 12000 - 198000 - 5000 = 9000.
  VT->T.Duration = 12000;
  B->T.Intro = 5000;
  struct TRow {
    const char* Name;
    bool IgnoreOutro;
    int Outro;       // A's entry; -1 none
    int DefaultOutro;
    float TypeMix;   // s; A's own mix = 2000 + this
    int Expected;
  };
  const TRow rows[] = {
      {"outro ignored", true, -1, 0, 2, 9000},
      // O = 0 < 9000, no outro, no default: back to the own mix 4000.
      {"no outro", false, -1, 0, 2, 4000},
      // O = default 6000 < 9000: Mix := 6000.
      {"default outro", false, -1, 6000, 2, 6000},
      // O = 7000 < 9000: Mix := the outro.
      {"outro before the mix", false, 7000, 0, 2, 7000},
      // O = 12000 >= 9000 and 9000 >= own 4000: stays.
      {"outro after the mix", false, 12000, 0, 2, 9000},
      // Own mix 12000 > 9000 and below O 20000: the own mix wins.
      {"own mix later", false, 20000, 0, 10, 12000},
  };
  for (const TRow& r : rows) {
    Player.VTIgnoreOutro = r.IgnoreOutro;
    Player.DefaultOutro = r.DefaultOutro;
    A->T.Outro = r.Outro;
    Type.Mix = r.TypeMix;
    Delay = 0;
    const TMixFadeMarks m = MarksOfA();
    EXPECT_EQ(m.Mix, r.Expected) << r.Name;
    EXPECT_TRUE(m.VoiceTrackMix) << r.Name;
    EXPECT_EQ(Delay, 0) << r.Name;
  }
}

TEST_F(VoiceTrack, VoiceTrackItselfMixesUnderTheNextIntro) {
  P.SetCurrentTrack(VT);
  Ctx.NextTrack = B;
  Player.VTMargin = 1000;
  TMixFadeMarks m = CalcMixFadeMarks(Ctx, *VT, Type);
  AdjustVoiceTrackMarks(Ctx, m, *VT, nullptr);
  // Intro 10000 - margin 1000.
  EXPECT_EQ(m.Mix, 9000);
  EXPECT_EQ(m.FadeOut, 150);
  EXPECT_EQ(m.FadeOutDuration, 150);
  EXPECT_TRUE(m.VoiceTrackMix);
}

TEST_F(VoiceTrack, NothingMovesWithShuffleQueueOrOverrides) {
  const TMixFadeMarks plain = CalcMixFadeMarks(Ctx, *A, Type);
  const std::function<void()> blockers[] = {
      [&] { Ctx.Shuffle = true; },
      [&] { Ctx.RepeatTrack = true; },
      [&] { Ctx.ActiveQueue = true; },
      [&] { Ctx.NextTrack = nullptr; },
      [&] { A->FadeOut = 3000; },
  };
  for (size_t i = 0; i < std::size(blockers); ++i) {
    const TMixFadeContext saved = Ctx;
    const int fadeOut = A->FadeOut;
    blockers[i]();
    TMixFadeMarks m = CalcMixFadeMarks(Ctx, *A, Type);
    const TMixFadeMarks before = m;
    AdjustVoiceTrackMarks(Ctx, m, *A, nullptr);
    EXPECT_EQ(m, before) << "blocker " << i;
    EXPECT_EQ(Delay, 0) << "blocker " << i;
    TFakeEngine engine(VT->FN);
    Delay = 500;
    SetupVoiceTrackBed(Ctx, m, engine);
    // Only a missing next item leaves the bed and the delay to the voice track.
    EXPECT_EQ(engine.StartDelay(), i == 3 ? 500 : 0) << "blocker " << i;
    Delay = 0;
    Ctx = saved;
    A->FadeOut = fadeOut;
  }
  EXPECT_EQ(plain.Mix, 4000);
}

TEST_F(VoiceTrack, PreloadedLengthServesAVoiceTrackOfUnknownLength) {
  VT->T.Duration = 0;
  Ctx.PreloadedEntry = [&](const TPlaylistItem& next, TPlaylistEntry& e) {
    if (next.ItemId != VT->ItemId) return false;
    e.Duration = 4000;
    return true;
  };
  MarksOfA();
  EXPECT_EQ(Delay, 6000);  // 10000 - the preloaded 4000
}

// ------------------------------------------------------- applying the marks

TEST_F(MixFade, UpdateGivesTheEngineItsUnfixedMarks) {
  Profile.FileTypes[kMusic].IsMix = true;
  Profile.FileTypes[kMusic].Mix = 2;
  Profile.FileTypes[kMusic].IsFadeOut = true;
  Profile.FileTypes[kMusic].FadeOut = 5;
  Ctx.CurrentFileType = kMusic;
  TPlaylistItem& a = Add(S("/m/a.mp3"), 200000);
  TPlaylistItem& spot = Add(S("/m/spot.mp3"), 30000, "spot");
  TPlaylistItem& cmd = Add(S("/c/next.command"), 0, "");
  P.SetCurrentTrack(&a);
  TFakeEngine e(S("/m/a.mp3"), 200000);
  e.SetTimeMark(tmLen, 200000);
  e.SetTimeMark(tmCueOut, 198000);
  e.SetTimeMark(tmFadeOut, 111);
  e.SetTimeMarkFixed({tmFadeOut});
  Ctx.MainEngine = &e;

  struct TRow {
    const char* Name;
    TPlaylistItem* Next;
    int Mix;
    int FadeOutDuration;
  };
  const TRow rows[] = {
      // Own marks: Mix 2000 + 2000, FadeOut 7000, duration 5000.
      {"no next", nullptr, 4000, 5000},
      {"music next", &a, 4000, 5000},
      // The spot is never mixed into: Len + 1000 - CueOut = 3000.
      {"do-not-mix next", &spot, 3000, 5000},
      {"command next", &cmd, 0, 5000},
  };
  for (const TRow& r : rows) {
    Ctx.NextTrack = r.Next;
    const int processed = e.Processed;
    UpdateCurrentTrackMixFade(Ctx, false);
    EXPECT_EQ(e.GetTimeMark(tmMix), r.Mix) << r.Name;
    EXPECT_EQ(e.GetTimeMark(tmFadeOutDuration), r.FadeOutDuration) << r.Name;
    EXPECT_EQ(e.GetTimeMark(tmFadeOut), 111) << r.Name << ": a fixed mark stays";
    EXPECT_EQ(e.GetTimeMark(tmCueOut), 198000) << r.Name;
    EXPECT_EQ(e.Processed, processed + 1) << r.Name;
    EXPECT_EQ(e.Synced, e.Processed) << r.Name;
  }

  // With the item gone from the playlist, the last-started clone serves
  // when it names the engine's file.
  P.SetCurrentTrack(nullptr);
  TPlaylistItem clone;
  clone.T.Filename = S("/m/other.mp3");
  Ctx.LastStartedItem = &clone;
  const int processed = e.Processed;
  UpdateCurrentTrackMixFade(Ctx, false);
  EXPECT_EQ(e.Processed, processed) << "another file: nothing to update";
  clone.T.Filename = S("/m/a.mp3");
  UpdateCurrentTrackMixFade(Ctx, false);
  EXPECT_EQ(e.Processed, processed + 1);

  // A file type index outside the list reads as the general type, which
  // has no mix and no fade-out here: FadeOutDuration -1 - tail 2000.
  Ctx.CurrentFileType = 42;
  Ctx.NextTrack = nullptr;
  UpdateCurrentTrackMixFade(Ctx, false);
  EXPECT_EQ(Ctx.CurrentFileType, 1);
  EXPECT_EQ(e.GetTimeMark(tmMix), 0);
  EXPECT_EQ(e.GetTimeMark(tmFadeOutDuration), -2001);
}

TEST_F(MixFade, FadeOutOnMixFollowsADoNotMixNext) {
  Profile.FileTypes[kMusic].IsMix = true;
  Profile.FileTypes[kMusic].Mix = 2;
  Profile.FileTypes[kMusic].IsFadeOut = true;
  Profile.FileTypes[kMusic].FadeOut = 5;
  Profile.FileTypes[kMusic].StartFadeoutOnMix = true;
  Ctx.CurrentFileType = kMusic;
  TPlaylistItem& a = Add(S("/m/a.mp3"), 200000);
  TPlaylistItem& spot = Add(S("/m/spot.mp3"), 30000, "spot");
  P.SetCurrentTrack(&a);
  Ctx.NextTrack = &spot;
  TFakeEngine e(S("/m/a.mp3"), 200000);
  e.SetTimeMark(tmLen, 200000);
  e.SetTimeMark(tmCueOut, 198000);
  Ctx.MainEngine = &e;
  UpdateCurrentTrackMixFade(Ctx, false);
  // Mix 3000 (tail 2000 + 1000), the fade with it: 3000 + 198000 - 200000.
  EXPECT_EQ(e.GetTimeMark(tmMix), 3000);
  EXPECT_EQ(e.GetTimeMark(tmFadeOut), 3000);
  EXPECT_EQ(e.GetTimeMark(tmFadeOutDuration), 1000);
}

// ------------------------------------------------------ threshold and gain

TEST_F(MixFade, MixThresholdFromTheGeneralOrTheOwnType) {
  TFileTypesArray& t = Profile.FileTypes;
  t[1].IsMix = true;
  t[1].MixPointDetect = true;
  t[1].MixPointThreshold = 0.1;
  TPlaylistItem& item = Add(S("/m/a.mp3"), 200000);
  struct TRow {
    const char* Name;
    const char* Fn;
    std::function<void()> Setup;
    double Expected;
  };
  const TRow rows[] = {
      {"general detection", "/m/a.mp3", [] {}, 0.1},
      {"own detection", "/m/a.mp3", [&] { t[kMusic].IsMix = t[kMusic].MixPointDetect = true; t[kMusic].MixPointThreshold = 0.2; }, 0.2},
      {"own fixed mix", "/m/a.mp3", [&] { t[kMusic].IsMix = true; }, -1},
      {"stored mix point", "/m/a.mp3", [&] { item.T.MixPoint = 5000; }, -1},
      {"stream", "http://radio.example/live", [] {}, -1},
      {"pause", "pause 10", [] {}, -1},
      {"line input", "line.in", [] {}, -1},
      {"no general detection", "/m/a.mp3", [&] { t[1].MixPointDetect = false; }, -1},
  };
  for (const TRow& r : rows) {
    t[kMusic].IsMix = t[kMusic].MixPointDetect = false;
    t[1].MixPointDetect = true;
    item.T.MixPoint = -1;
    r.Setup();
    EXPECT_EQ(GetMixThreshold(Ctx, item, S(r.Fn), t[kMusic]), r.Expected) << r.Name;
  }
}

TEST_F(MixFade, ReplayGainFromTheEntryWithItsPreamp) {
  struct TRow {
    const char* Name;
    int Type;
    const char* Fn;
    const char* TrackGain;
    bool Found;
    double Gain;  // TrackData.ReplayGain after the call (starts at 9)
  };
  const TRow rows[] = {
      {"off", 0, "/m/a.mp3", "-3.5 dB", false, 9},
      {"track gain + preamp 6", 1, "/m/a.mp3", "-3.5 dB", true, 2.5},
      {"no gain text: 0, not the default", 1, "/m/a.mp3", "", false, 0},
      {"video", 1, "/m/clip.mp4", "-3.5 dB", false, 9},
      {"line input", 1, "line.in", "-3.5 dB", false, 9},
  };
  for (const TRow& r : rows) {
    Player.ReplayGainType = r.Type;
    Player.ReplayGainPreampRG = 6;
    Player.ReplayGainPreampNoRG = -4;
    TPlaylistEntry e;
    e.Filename = S(r.Fn);
    e.ExtW().ReplayGain_T = S(r.TrackGain);
    TTrackData td;
    td.ReplayGain = 9;
    EXPECT_EQ(CalcReplayGain(Ctx, e, td), r.Found) << r.Name;
    EXPECT_DOUBLE_EQ(td.ReplayGain, r.Gain) << r.Name;
  }
}

// ----------------------------------------------------------------- scans

/// 1 s of silence, 3 s of tone, 1 s of silence.
QString FramedWav(const TTestDir& dir) {
  TTestAudio a;
  a.Silence(1.0).Tone(3.0, 441, 0.5).Silence(1.0);
  const QString path = dir.File(S("framed.wav"));
  WriteWavFile(path, a);
  return path;
}

TEST_F(MixFade, ScanFindsSilenceWhereNoCueIsGivenAndPrefersTheItemCues) {
  TTestDir dir;
  const QString wav = FramedWav(dir);
  TPlaylistItem& item = Add(wav, 5000);

  TTrackData td;
  ScanTrackData(Ctx, wav, item, td, -1);
  EXPECT_TRUE(td.Scanned);
  EXPECT_NEAR(td.ScanData.length_sec, 5.0, 0.001);
  EXPECT_NEAR(td.ScanData.start_sec, 1.0, 0.05);
  EXPECT_NEAR(td.ScanData.end_sec, 1.0, 0.05);
  EXPECT_EQ(td.ScanData.DetectedMixPoint, -1) << "no mix detection asked";

  // Item cue-in 500 wins over the entry's 800; the end is still scanned.
  item.T.CueIn = 800;
  item.CueIn = 500;
  ScanTrackData(Ctx, wav, item, td, -1);
  EXPECT_DOUBLE_EQ(td.ScanData.start_sec, 0.5);
  EXPECT_NEAR(td.ScanData.end_sec, 1.0, 0.05);

  // Both ends given and no mix threshold: nothing to scan for.
  item.CueOut = 4500;
  ScanTrackData(Ctx, wav, item, td, -1);
  EXPECT_DOUBLE_EQ(td.ScanData.end_sec, 0.5) << "the given cue-out as a distance from the end";

  // Without CutSilence and no cue points nothing is scanned for silence,
  // but the mix threshold asks for the mix point.
  Profile.CutSilence = false;
  item.CueIn = item.CueOut = item.T.CueIn = -1;
  ScanTrackData(Ctx, wav, item, td, 0.25);
  EXPECT_DOUBLE_EQ(td.ScanData.start_sec, 0);
  EXPECT_NE(td.ScanData.DetectedMixPoint, -1);
  EXPECT_NEAR(static_cast<double>(td.ScanData.DetectedMixPoint), 1000, 50);
}

TEST_F(MixFade, RescanKeepsTheDetectedMixPoint) {
  TTestDir dir;
  const QString wav = FramedWav(dir);
  TPlaylistItem& a = Add(wav, 5000);
  P.SetCurrentTrack(&a);
  TD = TTrackData();
  TD.ScanData.DetectedMixPoint = 1234;
  TFakeEngine e(wav, 5000);
  Ctx.MainEngine = &e;
  UpdateCurrentTrackMixFade(Ctx, true);
  EXPECT_TRUE(TD.Scanned);
  EXPECT_NEAR(TD.ScanData.end_sec, 1.0, 0.05);
  EXPECT_EQ(TD.ScanData.DetectedMixPoint, 1234);
  // CueOut from the new scan: 5000 - 1000.
  EXPECT_NEAR(e.GetTimeMark(tmCueOut), 4000, 50);
}

// ------------------------------------------------------------ start times

/// A time of day in seconds from a StartTime.
double Seconds(TDateTime t) { return t * 86400.0; }

TEST_F(MixFade, StartTimesAddPlayTimesMinusOverlaps) {
  const double noon = 12 * 3600.0;
  struct TRow {
    const char* Name;
    std::function<void()> Setup;
    double Second;  // s of day of item 1
    double Third;   // of item 2
  };
  TFakeEngine e(S("/m/0.mp3"), 180000);
  const TRow rows[] = {
      // 180 s each, 20 ms apart.
      {"no overlap", [] {}, noon + 180.02, noon + 360.04},
      // Item 0 mixes 5 s before its end.
      {"item mix", [&] { P.Items(0).Mix = 5000; }, noon + 175.02, noon + 355.04},
      // The next item's mix start 3000 (cue-in not set) overlaps 3 s more.
      {"next mix start", [&] { P.Items(1).T.MixStart = 3000; }, noon + 177.02, noon + 357.04},
      // The type mix of 2 s for music.
      {"type mix", [&] { Profile.FileTypes[kMusic].IsMix = true; Profile.FileTypes[kMusic].Mix = 2; },
       noon + 178.02, noon + 356.04},
      // Tempo +50 %: 180 / 1.5 = 120 s.
      {"time stretch", [&] { P.Items(0).TimeStretchPercent = 50; }, noon + 120.02, noon + 300.04},
      // Item 0 plays, 30 s in: it started at 11:59:30.
      {"playing item", [&] { P.SetCurrentTrack(&P.Items(0)); e.Pos = 30000; Ctx.MainEngine = &e; },
       noon + 150.02, noon + 330.04},
      // Items without information count 0 s.
      {"no information", [&] { P.Items(0).InfoLoaded = false; }, noon + 0.02, noon + 180.04},
  };
  for (const TRow& r : rows) {
    P.ClearPlaylist(cfAll);
    for (int i = 0; i < 3; ++i) Add(QStringLiteral("/m/%1.mp3").arg(i), 180000);
    Profile.FileTypes[kMusic].IsMix = false;
    Ctx.MainEngine = nullptr;
    r.Setup();
    UpdateStartTime(Ctx, &P, 0, true);
    EXPECT_NEAR(Seconds(P.Items(0).StartTime), noon, 1e-6) << r.Name;
    EXPECT_TRUE(P.Items(0).KeepStartTime) << r.Name;
    EXPECT_NEAR(Seconds(P.Items(1).StartTime), r.Second, 1e-6) << r.Name;
    EXPECT_NEAR(Seconds(P.Items(2).StartTime), r.Third, 1e-6) << r.Name;
    EXPECT_FALSE(P.Items(1).KeepStartTime) << r.Name;
  }
}

TEST_F(MixFade, VoiceTrackOverlapInStartTimes) {
  // A 180 s, VT 10 s, B with intro 4 s: A overlaps 180000 + 10000 - 180000
  // - 4000 = 6000 ms when outros are ignored.
  Add(S("/m/a.mp3"), 180000);
  Add(S("/vt/link.mp3"), 10000, "");
  Add(S("/m/b.mp3"), 180000).T.Intro = 4000;
  Player.VTIgnoreOutro = true;
  EXPECT_EQ(GetItemDuration(Ctx, P, 0), 174000);
  UpdateStartTime(Ctx, &P, 0, true);
  EXPECT_NEAR(Seconds(P.Items(1).StartTime), 12 * 3600.0 + 174.02, 1e-6);
  // Without an outro of its own the outro rule drops the overlap.
  Player.VTIgnoreOutro = false;
  EXPECT_EQ(GetItemDuration(Ctx, P, 0), 180000);
  // With an outro 5000 the overlap is the outro.
  P.Items(0).T.Outro = 5000;
  EXPECT_EQ(GetItemDuration(Ctx, P, 0), 175000);
}

TEST_F(MixFade, StartTimesStopAfterCountAndKeepFixedTimes) {
  for (int i = 0; i < 5; ++i) Add(QStringLiteral("/m/%1.mp3").arg(i), 60000);
  Player.CountStartTimeFor = 2;
  P.Items(4).StartTime = 0.25;
  P.Items(4).KeepStartTime = true;
  const int updates = Updates;
  UpdateStartTime(Ctx, &P, 0, true);
  EXPECT_NEAR(Seconds(P.Items(2).StartTime), 12 * 3600.0 + 120.04, 1e-6);
  EXPECT_EQ(P.Items(3).StartTime, -1) << "beyond the count";
  EXPECT_EQ(P.Items(4).StartTime, 0.25) << "kept";
  EXPECT_EQ(Updates, updates + 1) << "one notice for the reset and the new times";

  // A start item with a time of its own counts from it when it is not
  // playing: item 1 at 13:00:00.
  P.Items(1).StartTime = 13.0 / 24.0;
  UpdateStartTime(Ctx, &P, 1, false);
  EXPECT_NEAR(Seconds(P.Items(2).StartTime), 13 * 3600.0 + 60.02, 1e-6);
  EXPECT_EQ(P.Items(0).StartTime, 0.5) << "kept from the first run";

  ResetStartTime(Ctx, &P, false);
  EXPECT_EQ(P.Items(2).StartTime, -1);
  EXPECT_EQ(P.Items(0).StartTime, 0.5);
  ResetStartTime(Ctx, nullptr, true);
  EXPECT_EQ(P.Items(0).StartTime, -1);
  EXPECT_EQ(P.Items(4).StartTime, -1);

  // Shuffle on the playing list: no prediction.
  P.SetCurrentTrack(&P.Items(0));
  Ctx.Shuffle = true;
  UpdateStartTime(Ctx, nullptr, -1, true);
  EXPECT_EQ(P.Items(1).StartTime, -1);
  // Outside the list: nothing.
  Ctx.Shuffle = false;
  UpdateStartTime(Ctx, &P, 5, true);
  EXPECT_EQ(P.Items(1).StartTime, -1);
}

TEST_F(MixFade, ItemDurationAndPlaySeconds) {
  Add(S("/m/a.mp3"), 180000).Mix = 5000;
  Add(S("container=a.mp3|b.mp3"), 30000, "");
  Add(S("pause #10"), 0, "").InfoLoaded = false;
  TPlaylistItem& comment = Add(S("note.comment"), 5000, "");
  EXPECT_EQ(comment.Kind, ikComment);
  EXPECT_EQ(GetItemDuration(Ctx, P, 0), 175000);
  EXPECT_EQ(GetItemDuration(Ctx, P, 1), -1);
  EXPECT_DOUBLE_EQ(GetItemPlaySeconds(P.Items(2)), 10.0) << "a pause has its length without information";
  EXPECT_DOUBLE_EQ(GetItemPlaySeconds(comment), 0);
  EXPECT_THROW(
      {
        try {
          (void)GetItemDuration(Ctx, P, 4);
        } catch (const EArgumentOutOfRangeException& ex) {
          EXPECT_EQ(ex.Message(), S("Argument out of range (4/4)."));
          throw;
        }
      },
      EArgumentOutOfRangeException);
}

TEST(MixFadeHelpers, RegularTrackTexts) {
  for (const char* fn : {"/m/a.mp3", "/m/a.flac"}) EXPECT_TRUE(IsRegularTrack(S(fn))) << fn;
  for (const char* fn : {"http://x/y", "/cd/t01.cda", "/v/a.mp4", "line.in", "pause 10", "dtmf=1", "tts=hi",
                         "saytime=", "/c/x.command", "/p/list.m3u8", "teaser=a", "container=a.mp3", "beep.x"})
    EXPECT_FALSE(IsRegularTrack(S(fn))) << fn;
}

}  // namespace

}  // namespace audio_mixfade_test
