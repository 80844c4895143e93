/*
 * Drives TCuePreview, which plays the test of one cue marker, against a fake engine and a fake
 * window, so that time moves only when a test calls PlayFor. The fixture builds the preview on
 * first use with a factory that records the item and makes a TFakeEngine, or throws when the file
 * name is empty. Each PlayFor step moves a playing engine on by 50 ms and then calls Tick, as the
 * timer would. Tests check where each test starts and stops (Hook Out, End), when fades begin,
 * when the partner is told 0 for playing and 1 for stopped, and how failures are reported.
 */
#include "clipsmith/cs_preview.h"

#include <gtest/gtest.h>

#include "foundation/hx_errors.h"
#include "foundation/hx_utils.h"
#include "support/test_printers.h"

namespace cs_preview_test {

// At 1000 bytes a second, one byte is one ms, so cursor bytes and engine ms can be compared
// directly.
constexpr int32_t kBytesInSecond = 1000;  // one byte per ms keeps positions readable
constexpr int64_t kFileMs = 30000;
constexpr int64_t kTickMs = 50;

/// What the engines did, kept after they are freed.
struct TEngineLog {
  // The log lives in the fixture, so seeks, volumes and fades can still be checked after the
  // preview has freed its engine.
  std::vector<int64_t> Seeks;
  std::vector<float> Volumes;
  std::vector<uint32_t> FadeIns;
  std::vector<uint32_t> FadeOuts;
  int Plays = 0;
  int Made = 0;
  int Freed = 0;
};

/// An engine whose position moves only when the test says so.
class TFakeEngine final : public IPreviewEngine {
public:
  TFakeEngine(TEngineLog& log, TFakeEngine*& current, bool failPlay)
      : FLog(log), FCurrent(current), FFailPlay(failPlay) {
    // Each engine makes itself the fixture's Current pointer when built. On destruction it clears
    // that pointer only while it is still current, so freeing an older engine does not lose a
    // newer one.
    ++FLog.Made;
    FCurrent = this;
  }
  ~TFakeEngine() override {
    ++FLog.Freed;
    if (FCurrent == this) FCurrent = nullptr;
  }
  int64_t PositionMs() override { return Pos; }
  int64_t LengthMs() override { return kFileMs; }
  // An engine counts as playing from Play until its position reaches the 30000 ms file length, so
  // a preview can end by itself.
  bool Playing() override { return Started && Pos < kFileMs; }
  void SeekMs(int64_t ms) override {
    Pos = ms;
    FLog.Seeks.push_back(ms);
  }
  void SetVolume(float v) override { FLog.Volumes.push_back(v); }
  void FadeIn(uint32_t ms) override { FLog.FadeIns.push_back(ms); }
  void FadeOut(uint32_t ms) override { FLog.FadeOuts.push_back(ms); }
  void Play() override {
    // With FailPlay set, Play throws as a lost device would, before Started is set or Plays is
    // counted.
    if (FFailPlay) throw Exception(QStringLiteral("device lost"));
    Started = true;
    ++FLog.Plays;
  }

  int64_t Pos = 0;
  bool Started = false;

private:
  TEngineLog& FLog;
  TFakeEngine*& FCurrent;
  bool FFailPlay;
};

class TFakeWindow final : public IPreviewWindow {
public:
  int64_t CursorBytes() const override { return Cursor; }
  void SetCursorBytes(int64_t bytes) override { Cursor = bytes; }
  int32_t BytesInSecond() const override { return kBytesInSecond; }
  void ShowTime(const QString& text) override { Time = text; }
  // Errors are kept as caption, colon, text: the form the failure test compares against.
  void ShowError(const QString& text, const QString& caption) override { Errors << caption + u": "_qs + text; }
  bool DeviceUsable() const override { return Usable; }
  void ShowDeviceUnusable() override { ++UnusableBoxes; }
  void ResetOutputBuffer() override { ++BufferResets; }
  void TellPartner(int state) override { Partner.push_back(state); }
  void PreviewStopped() override { ++Stopped; }

  int64_t Cursor = 0;
  bool Usable = true;
  QString Time;
  QStringList Errors;
  int UnusableBoxes = 0;
  int BufferResets = 0;
  int Stopped = 0;
  std::vector<int> Partner;
};

class CuePreview : public ::testing::Test {
protected:
  CuePreview() {
    std::array<int32_t, kMarkerCount> ms;
    ms.fill(-1);
    Cue.Load(ms, int32_t(kFileMs));
  }
  TCuePreview& Preview() {
    // The preview is made on first use, so a test can set up Cue and the window before the preview
    // exists.
    if (!FPreview)
      FPreview = std::make_unique<TCuePreview>(Window, Cue, [this](const QString& fn, const TPreviewItem& item) {
        // An empty file name throws, which stands for a file that cannot be opened in the failure
        // test.
        if (fn.isEmpty()) throw Exception(QStringLiteral("no such file"));
        LastItem = item;
        return std::make_unique<TFakeEngine>(Log, Current, FailPlay);
      });
    return *FPreview;
  }
  void Play(int index, int64_t start = kPreviewAtCursor) {
    Preview().PlayPreview(index, start, QStringLiteral("/music/a.mp3"), TPreviewItem{});
  }
  /// Plays on for ms of engine time, one timer tick per 50 ms.
  void PlayFor(int64_t ms) {
    // The position moves before each Tick, so the tick sees the new value. An engine that has
    // stopped is not moved.
    for (int64_t t = 0; t < ms; t += kTickMs) {
      if (Current && Current->Playing()) Current->Pos += kTickMs;
      Preview().Tick();
    }
  }

  TCueMarkers Cue;
  TFakeWindow Window;
  TEngineLog Log;
  TFakeEngine* Current = nullptr;
  TPreviewItem LastItem;
  bool FailPlay = false;

private:
  std::unique_ptr<TCuePreview> FPreview;
};

TEST_F(CuePreview, HookInStopsAtHookOutAndPlaysOnWithoutIt) {
  // Hook In is at 10000 and Hook Out at 12000. After 1950 ms the position is 11950 and still
  // playing, and 100 ms more passes Hook Out. A ticked Hook Out frees the engine and the partner
  // hears 1, while an unticked one plays on.
  for (const bool hookOutTicked : {true, false}) {
    SCOPED_TRACE(hookOutTicked ? "Hook Out ticked" : "Hook Out unticked");
    Window.Partner.clear();
    Cue.Set(miHookIn, 10000);
    Cue.Set(miHookOut, 12000);
    if (!hookOutTicked) Cue.Tick(miHookOut, false, 12.0);
    Window.Cursor = 500;
    Play(miHookIn);
    ASSERT_NE(Current, nullptr);
    EXPECT_EQ(Current->Pos, 10000) << "the test starts at Hook In, not the cursor";
    EXPECT_TRUE(Preview().PlayUntilHookout());
    PlayFor(1950);
    EXPECT_TRUE(Preview().Playing()) << "before Hook Out";
    EXPECT_EQ(Window.Cursor, 11950) << "the cursor follows the play position";
    PlayFor(100);
    EXPECT_EQ(Preview().HasEngine(), !hookOutTicked);
    EXPECT_EQ(Window.Partner, (hookOutTicked ? std::vector<int>{0, 1} : std::vector<int>{0}));
    Preview().StopPreview();
  }
}

TEST_F(CuePreview, EndStopsEveryTestUnlessItIsUntickedOrAlreadyPassed) {
  struct TCase {
    const char* Name;
    bool EndTicked;
    int64_t CursorMs;  // where the main play button starts
    bool StopsAtEnd;
  };
  for (const TCase& c : {TCase{"End ticked", true, 1000, true}, TCase{"End unticked", false, 1000, false},
                         TCase{"started after End", true, 21000, false}}) {
    SCOPED_TRACE(c.Name);
    Cue.Set(miEnd, 20000);
    if (!c.EndTicked) Cue.Tick(miEnd, false, 20.0);
    Window.Cursor = c.CursorMs;
    Play(kPreviewFromCursor);
    ASSERT_NE(Current, nullptr);
    EXPECT_EQ(Current->Pos, c.CursorMs);
    // From a cursor of 1000 this plays 20000 + 50 - 1000 = 19050 ms, ending at 20050, just past
    // End. From 21000 the sum is negative, so the test plays 1000 ms instead.
    const int64_t played = std::max<int64_t>(20000 + kTickMs - c.CursorMs, 1000);
    PlayFor(played);
    EXPECT_EQ(!Preview().HasEngine(), c.StopsAtEnd);
    Preview().StopPreview();
  }
}

TEST_F(CuePreview, TestStartsAtItsMarker) {
  Cue.Set(miStart, 1500);
  Cue.Set(miEnd, 3000);
  Cue.Set(miMix, 25000);
  Window.Cursor = 7777;
  struct TCase {
    int Index;
    int64_t Start;
    int64_t Expected;
  };
  // Start plays from 1500. End plays from 3000 - 5000, limited to 0. Mix plays from its marker at
  // 25000. From-cursor plays from the cursor at 7777 or from a given 4321, and the unset Intro
  // plays from 0.
  for (const TCase& c : {TCase{miStart, kPreviewAtCursor, 1500}, TCase{miEnd, kPreviewAtCursor, 0},
                         TCase{miMix, kPreviewAtCursor, 25000}, TCase{kPreviewFromCursor, kPreviewAtCursor, 7777},
                         TCase{kPreviewFromCursor, 4321, 4321}, TCase{miIntro, kPreviewAtCursor, 0}}) {
    SCOPED_TRACE(c.Index);
    Play(c.Index, c.Start);
    ASSERT_NE(Current, nullptr);
    EXPECT_EQ(Current->Pos, c.Expected);
  }
}

TEST_F(CuePreview, TheFadeOutStartsOnceOverFadeOutToEnd) {
  // With Fade Out at 8000 and End at 9500, nothing fades up to 7950. During the next 1000 ms the
  // position passes 8000 and a single fade of 9500 - 8000 = 1500 ms starts.
  Cue.Set(miFadeOut, 8000);
  Cue.Set(miEnd, 9500);
  Play(miStart);
  PlayFor(7950);
  EXPECT_TRUE(Log.FadeOuts.empty());
  PlayFor(1000);
  EXPECT_EQ(Log.FadeOuts, std::vector<uint32_t>{1500});
  EXPECT_TRUE(Preview().FadedOut());

  // Its own test fades at once and never again; without End it fades to the file's length.
  Log.FadeOuts.clear();
  // With End unticked, the Fade Out test starts at 8000 and fades at once over 30000 - 8000 =
  // 22000 ms. It fades only once in 2000 ms.
  Cue.Tick(miEnd, false, 9.5);
  Play(miFadeOut);
  EXPECT_EQ(Current->Pos, 8000);
  PlayFor(2000);
  EXPECT_EQ(Log.FadeOuts, (std::vector<uint32_t>{uint32_t(kFileMs - 8000)}));

  // A press in the waveform brings the volume back and lets the fade start again.
  Window.Cursor = 5000;
  // CursorPressed seeks to the cursor at 5000, sets the volume back to 1 and clears FadedOut.
  // After 3100 ms the position is 8100, past Fade Out again, so a second fade is logged.
  Preview().CursorPressed();
  EXPECT_EQ(Current->Pos, 5000);
  EXPECT_FALSE(Preview().FadedOut());
  EXPECT_EQ(Log.Volumes.back(), 1.0f);
  PlayFor(3100);
  EXPECT_EQ(Log.FadeOuts.size(), 2u);
}

TEST_F(CuePreview, FadeInFadesFromStart) {
  Cue.Set(miStart, 1000);
  Cue.Set(miFadeIn, 3500);
  // The Fade In test starts at Start (1000) and fades in over 3500 - 1000 = 2500 ms, without a
  // separate SetVolume call.
  Play(miFadeIn);
  EXPECT_EQ(Current->Pos, 1000);
  EXPECT_EQ(Log.FadeIns, std::vector<uint32_t>{2500});
  EXPECT_TRUE(Log.Volumes.empty()) << "the fade sets the volume";
}

TEST_F(CuePreview, APreviewThatEndsByItselfTellsThePartnerOnce) {
  // Starting 200 ms before the end, 1000 ms of ticks runs the engine past the file's length. The
  // time label then shows the length on both sides.
  Window.Cursor = kFileMs - 200;
  Play(kPreviewFromCursor);
  PlayFor(1000);
  EXPECT_TRUE(Preview().HasEngine()) << "the engine stays until the next stop";
  EXPECT_FALSE(Preview().Playing());
  EXPECT_EQ(Window.Partner, (std::vector<int>{0, 1}));
  EXPECT_EQ(Window.Time, FormatDurationTenths(kFileMs) + u" - "_qs + FormatDurationTenths(kFileMs));
  Preview().StopPreview();
  EXPECT_EQ(Window.Partner, (std::vector<int>{0, 1})) << "the partner knows already";
  Play(miStart);
  Preview().StopPreview();
  EXPECT_EQ(Window.Partner, (std::vector<int>{0, 1, 0, 1}));
}

TEST_F(CuePreview, ANewPreviewStopsTheRunningOne) {
  // Stopping with no preview sends the partner nothing but still counts as a PreviewStopped. A
  // second Play frees the first engine, so the partner sees 0, 1 and then 0 for the new one.
  Preview().StopPreview();
  EXPECT_TRUE(Window.Partner.empty()) << "a save or Next with no preview tells nothing";
  Play(miStart);
  Play(miStart);
  EXPECT_EQ(Log.Made, 2);
  EXPECT_EQ(Log.Freed, 1);
  EXPECT_EQ(Window.Partner, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(Window.Stopped, 2) << "the stop with none, then the new preview's";
}

TEST_F(CuePreview, FailuresShowTheirBoxAndTellThePartnerNothing) {
  // No device: the engine is made and seeks, nothing plays.
  Window.Usable = false;
  Play(miStart);
  EXPECT_EQ(Window.UnusableBoxes, 1);
  EXPECT_EQ(Log.Plays, 0);
  EXPECT_TRUE(Preview().HasEngine());
  PlayFor(200);
  EXPECT_TRUE(Window.Partner.empty());

  Window.Usable = true;
  FailPlay = true;
  Play(miStart);
  EXPECT_EQ(Window.Errors, QStringList{u"Error: Playback error: device lost"_qs});
  EXPECT_TRUE(Window.Partner.empty()) << "neither engine played";

  // An empty file name makes the factory throw. The exception text is shown under Error, and no
  // engine is kept.
  Preview().PlayPreview(miStart, kPreviewAtCursor, QString(), TPreviewItem{});
  EXPECT_EQ(Window.Errors.last(), u"Error: no such file"_qs);
  EXPECT_FALSE(Preview().HasEngine());
}

TEST_F(CuePreview, ThePlayPositionIsWhereSetTakesTheMarker) {
  Window.Cursor = 4000;
  // With no preview the position is the cursor. During a preview it is the engine's 4000 + 1000 =
  // 5000, however the cursor has moved. Taking off 500 ms of lag gives 4500.
  EXPECT_EQ(Preview().PlayPositionBytes(), 4000) << "no preview: the cursor";
  Play(kPreviewFromCursor);
  PlayFor(1000);
  Window.Cursor = 0;  // the user clicked elsewhere meanwhile
  EXPECT_EQ(Preview().PlayPositionBytes(), 5000);
  const std::optional<int64_t> pos = SetPositionMs(Preview().PlayPositionBytes(), kBytesInSecond, 500);
  ASSERT_TRUE(pos);
  EXPECT_EQ(*pos, 4500);
}

}  // namespace cs_preview_test
