/*
 * Tests TCueMarkers, which holds one file's cue markers. Load takes stored ms values, where -1
 * means unset. Set, Tick, Edit, TakeLabels and Suggest change the markers. LabelPos gives the
 * waveform position, EditorSeconds the editor's value, and SavedMarkerValue what a save would
 * store. Outro, Mix and FadeOut count back from the file's end, so their editor and saved values
 * are the distance before the end, while their labels are absolute. The file also covers
 * SetPositionMs, which turns a byte cursor and output lag into ms, five-second test starts, the
 * duration texts and hints, the key-to-marker map and suggestions.
 */
#include "clipsmith/cs_markers.h"

#include <gtest/gtest.h>

#include "support/test_printers.h"

namespace cs_markers_test {

// 44100 frames a second, times 2 channels, times 4 bytes a sample, gives 352800 bytes a second.
constexpr int32_t kBytesInSecond = 44100 * 2 * 4;  // stereo float

/// Nothing set, on a file of fileLenMs.
TCueMarkers Unset(int32_t fileLenMs) {
  std::array<int32_t, kMarkerCount> ms;
  // -1 for every slot means that no marker is set. The file length is what end-relative markers
  // count back from.
  ms.fill(-1);
  TCueMarkers markers;
  markers.Load(ms, fileLenMs);
  return markers;
}

std::array<int64_t, kMarkerCount> Labels(const TCueMarkers& markers) {
  std::array<int64_t, kMarkerCount> pos;
  // These are the label positions in marker index order, the form that TakeLabels takes back.
  for (int i = 0; i < kMarkerCount; ++i) pos[size_t(i)] = markers.LabelPos(i);
  return pos;
}

TEST(CueMarkers, SetOutroAt180sOf200sCountsBackFromTheEnd) {
  TCueMarkers markers = Unset(200000);
  // A cursor of 180 s in bytes with no lag gives 180000 ms. Setting Outro there returns 20.0, the
  // seconds before the 200 s end, and 20000 is what is saved.
  const std::optional<int64_t> pos = SetPositionMs(int64_t(180) * kBytesInSecond, kBytesInSecond, 0);
  ASSERT_TRUE(pos);
  EXPECT_EQ(*pos, 180000);
  EXPECT_DOUBLE_EQ(markers.Set(miOutro, *pos), 20.0);
  EXPECT_EQ(markers.LabelPos(miOutro), 180000);
  EXPECT_TRUE(markers.Marker(miOutro).Ticked);
  EXPECT_EQ(SavedMarkerValue(markers.Marker(miOutro)), 20000);
}

TEST(CueMarkers, SetDuringAPreviewSubtractsTheOutputBuffer) {
  struct TCase {
    double CursorS;
    int32_t LagMs;
    int64_t Expected;
  };
  // The lag is subtracted from the cursor: 10 s less 500 ms gives 9500, and 0.2 s less 500 ms is
  // limited to 0.
  for (const TCase& c : {TCase{10.0, 500, 9500}, TCase{10.0, 0, 10000}, TCase{0.2, 500, 0}}) {
    const auto pos = SetPositionMs(int64_t(c.CursorS * kBytesInSecond), kBytesInSecond, c.LagMs);
    ASSERT_TRUE(pos);
    EXPECT_EQ(*pos, c.Expected) << c.CursorS << " s, lag " << c.LagMs;
  }
  EXPECT_FALSE(SetPositionMs(1000, 0, 0)) << "an undecodable file has no geometry";
}

TEST(CueMarkers, TestStartsEndFiveSecondsBeforeAndFadeInAtStart) {
  TCueMarkers markers = Unset(200000);
  // A test starts five seconds before its marker but never before 0, so End at 3000 starts at 0
  // and End at 12000 starts at 7000. Fade In starts at Start, and Mix at the marker itself.
  markers.Set(miEnd, 3000);
  EXPECT_EQ(markers.TestStartMs(miEnd), 0);
  markers.Set(miEnd, 12000);
  EXPECT_EQ(markers.TestStartMs(miEnd), 7000);
  markers.Set(miStart, 1500);
  markers.Set(miFadeIn, 4000);
  EXPECT_EQ(markers.TestStartMs(miFadeIn), 1500);
  markers.Set(miMix, 190000);  // 10 s before the end
  EXPECT_EQ(markers.TestStartMs(miMix), 190000);
  EXPECT_EQ(markers.TestStartMs(miHookIn), 0) << "an unset marker starts at the beginning";
}

TEST(CueMarkers, TickingFollowsTheEditorAndUntickingClearsTheLabel) {
  TCueMarkers markers = Unset(200000);
  // Ticking Mix with 12.5 s puts its label 12.5 s before the 200 s end, at 187500. Unticking gives
  // label -1 and saved value -1.
  markers.Tick(miMix, true, 12.5);
  EXPECT_EQ(markers.LabelPos(miMix), 187500);
  markers.Tick(miMix, false, 12.5);
  EXPECT_EQ(markers.LabelPos(miMix), -1);
  EXPECT_EQ(SavedMarkerValue(markers.Marker(miMix)), -1);
  // Ticked again, it keeps the value it held.
  markers.Tick(miMix, true, 99.0);
  EXPECT_EQ(markers.LabelPos(miMix), 187500);
}

TEST(CueMarkers, EditingTicksOnlyWhenAskedAndIgnoresItsOwnRounding) {
  std::array<int32_t, kMarkerCount> ms;
  ms.fill(-1);
  ms[miIntro] = 1234;
  TCueMarkers markers;
  markers.Load(ms, 200000);
  // 1234 ms appears as 1.23, so entering 1.23 again counts as no change and leaves the marker
  // untouched. An unticked edit returns true but gets no label, and a ticked Fade Out of 5.0 lands
  // at 195000.
  EXPECT_FALSE(markers.Edit(miIntro, 1.23, true)) << "the editor shows 1234 ms as 1.23";
  EXPECT_FALSE(markers.Marker(miIntro).Touched);
  EXPECT_TRUE(markers.Edit(miHookIn, 5.0, false));
  EXPECT_FALSE(markers.Marker(miHookIn).Ticked);
  EXPECT_EQ(markers.LabelPos(miHookIn), -1);
  EXPECT_TRUE(markers.Edit(miFadeOut, 5.0, true));
  EXPECT_EQ(markers.LabelPos(miFadeOut), 195000);
}

TEST(CueMarkers, DraggedLabelsUpdateTheEditorsAndLeaveTheOthersAsLoaded) {
  std::array<int32_t, kMarkerCount> ms;
  ms.fill(-1);
  ms[miStart] = 1001;
  ms[miOutro] = 20003;
  ms[miMix] = 7777;
  ms[miHookIn] = 5000;
  TCueMarkers markers;
  markers.Load(ms, 200000);
  // Hook In loads at 5000 and is then unticked, so its label is -1 and a save stores -1.
  markers.Tick(miHookIn, false, 5.0);

  // Labels where they are: nothing changes, so a plain OK stays lossless.
  EXPECT_TRUE(markers.TakeLabels(Labels(markers)).empty());

  // Only Outro is moved, to 150000, which is 50 s before the end. The moved Hook In label is
  // ignored because the marker is unticked. Start keeps 1001 exactly, with no rounding through the
  // editor.
  std::array<int64_t, kMarkerCount> dragged = Labels(markers);
  dragged[miOutro] = 150000;
  dragged[miHookIn] = 60000;  // unticked: its label is not its value
  EXPECT_EQ(markers.TakeLabels(dragged), std::vector<int>{miOutro});
  EXPECT_DOUBLE_EQ(markers.EditorSeconds(miOutro), 50.0);
  EXPECT_EQ(SavedMarkerValue(markers.Marker(miOutro)), 50000);
  EXPECT_EQ(SavedMarkerValue(markers.Marker(miStart)), 1001);
  EXPECT_EQ(SavedMarkerValue(markers.Marker(miMix)), 7777);
  EXPECT_EQ(SavedMarkerValue(markers.Marker(miHookIn)), -1);
}

TEST(CueMarkers, DurationTextsAndHints) {
  TCueMarkers markers = Unset(200000);
  EXPECT_EQ(markers.FadeInText(), QString());
  EXPECT_EQ(markers.HookText(), QString());
  EXPECT_EQ(markers.TimeText(200000), u"03:20.0");

  // The fade-in length is measured from Start, and it stays 0.00s once Start passes Fade In. The
  // fade-out length runs to End, or to the file's end while End is 0. Hook length is 64000 - 61800
  // = 2200 ms, shown as 2.2s.
  markers.Set(miFadeIn, 2500);
  EXPECT_EQ(markers.FadeInText(), u"(2.50s)") << "from the file's start while Start is 0";
  markers.Set(miStart, 1000);
  EXPECT_EQ(markers.FadeInText(), u"(1.50s)");
  markers.Set(miStart, 3000);
  EXPECT_EQ(markers.FadeInText(), u"(0.00s)") << "never negative";

  markers.Set(miFadeOut, 190000);  // 10 s before the end
  EXPECT_EQ(markers.FadeOutText(), u"(10.00s)") << "to the end of the file while End is 0";
  markers.Set(miEnd, 195000);
  EXPECT_EQ(markers.FadeOutText(), u"(5.00s)");
  markers.Set(miMix, 196000);
  EXPECT_EQ(markers.MixText(), u"(0.00s)") << "a mix after End";

  markers.Set(miHookIn, 64000);
  markers.Set(miHookOut, 61800);
  EXPECT_EQ(markers.HookText(), u"(2.2s)");

  // With Start at 3000 and End at 195000 the playing duration is 192000 ms, which is 03:12.0. The
  // Start and End hints and the time text show it in brackets, and Fade Out's hint shows only its
  // time.
  EXPECT_EQ(markers.EditorHint(miStart), u"00:03.0 (duration: 03:12.0)");
  EXPECT_EQ(markers.EditorHint(miEnd), u"03:15.0 (duration: 03:12.0)");
  EXPECT_EQ(markers.EditorHint(miFadeOut), u"00:10.0");
  EXPECT_EQ(markers.TimeText(200000), u"03:20.0 (03:12.0)");
}

TEST(CueMarkers, SetKeysWithAndWithoutAlt) {
  struct TCase {
    int Key;
    bool Alt;
    int Expected;
  };
  // F2 sets Start with or without Alt. F8 sets Fade Out, but with Alt it sets Mix Start. F11 with
  // Alt sets Voice Insert, and F12 and F1 map to no marker (-1).
  const TCase cases[] = {{Qt::Key_F2, false, miStart},  {Qt::Key_F2, true, miStart},    {Qt::Key_F8, false, miFadeOut},
                         {Qt::Key_F8, true, miMixStart}, {Qt::Key_F11, true, miVoiceIns}, {Qt::Key_F12, false, -1},
                         {Qt::Key_F1, false, -1}};
  for (const TCase& c : cases)
    EXPECT_EQ(MarkerOfSetKey(c.Key, c.Alt), c.Expected) << c.Key << (c.Alt ? " with Alt" : "");
}

TEST(CueMarkers, SuggestionsFillUntickedEditorsAndCountOnlyOnceTicked) {
  std::array<int32_t, kMarkerCount> ms;
  ms.fill(-1);
  ms[miEnd] = 0;       // stored as 0: End unticked
  ms[miMix] = 0;       // the same for Mix
  ms[miStart] = 1001;  // ticked: no suggestion may move it
  TCueMarkers markers;
  markers.Load(ms, 10000);
  // Of the three found values, 9000 fills End's editor and 1500 fills Mix's, while the ticked
  // Start keeps 1001. Only End and Mix are returned as changed, and both stay unticked with no
  // label.
  const std::vector<int> changed = markers.Suggest({975, 9000, 1500});
  EXPECT_EQ(changed, (std::vector<int>{miEnd, miMix}));
  EXPECT_EQ(markers.Marker(miStart).Ms, 1001);
  EXPECT_DOUBLE_EQ(markers.EditorSeconds(miEnd), 9.0);
  EXPECT_DOUBLE_EQ(markers.EditorSeconds(miMix), 1.5);
  for (int i : {int(miEnd), int(miMix)}) {
    EXPECT_FALSE(markers.Marker(i).Ticked) << i;
    EXPECT_EQ(markers.LabelPos(i), -1) << i;
    EXPECT_EQ(SavedMarkerValue(markers.Marker(i)), 0) << "a save keeps the stored value";
  }
  // The user accepts one by ticking its box; the editor still shows it.
  markers.Tick(miMix, true, markers.EditorSeconds(miMix));
  EXPECT_EQ(markers.LabelPos(miMix), 8500) << "counted back from the end";
  EXPECT_EQ(SavedMarkerValue(markers.Marker(miMix)), 1500);
  EXPECT_TRUE(markers.Suggest({}).empty()) << "nothing found, nothing changes";
}

}  // namespace cs_markers_test
