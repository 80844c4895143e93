#include "foundation/kv_taglist.h"

#include <gtest/gtest.h>

#include <QDir>

#include "foundation/hx_inifile.h"
#include "support/msgbox_recorder.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

TEST(TagList, ReadsSectionsInOrderWithTheirColours) {
  TTestDir dir;
  // No mark: the ANSI code page, so the UTF-8 bytes of "ü" read as two characters.
  const QString ansi = dir.Write(QStringLiteral("ansi.lst"),
                                 "[Rock]\r\nColor=255\r\n[J\xC3\xBCrg]\r\nColor=-16777201\r\n[Jazz]\r\n");
  const TKVTrackTags tags = TKVTags::LoadKVTrackTags(ansi);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].Name, QStringLiteral("Rock"));
  EXPECT_EQ(tags[0].Color, 255);
  EXPECT_EQ(tags[1].Name, QString::fromUtf8("J\xC3\x83\xC2\xBCrg"));
  EXPECT_EQ(tags[1].Color, -16777201) << "a system colour is kept as stored";
  EXPECT_EQ(tags[2].Color, 0xFFFFFF) << "no Color key: white";

  const QString utf8 = dir.Write(QStringLiteral("utf8.lst"), "\xEF\xBB\xBF[J\xC3\xBCrg]\r\nColor=x\r\n");
  const TKVTrackTags u = TKVTags::LoadKVTrackTags(utf8);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].Name, QString::fromUtf8("J\xC3\xBCrg"));
  EXPECT_EQ(u[0].Color, 0xFFFFFF) << "an unreadable colour is white";

  TMsgBoxRecorder boxes;
  EXPECT_TRUE(TKVTags::LoadKVTrackTags(dir.File(QStringLiteral("missing.lst"))).empty());
  EXPECT_TRUE(boxes.Boxes.isEmpty()) << "a missing list is no error";

  const TTagColors colors = TKVTags::GetTagColors(ansi);
  EXPECT_EQ(colors.Value(QStringLiteral("ROCK")), 255);
  EXPECT_FALSE(colors.Contains(QStringLiteral("Blues")));
}

TEST(TagList, AnUnreadableListIsReportedAndEmpty) {
  TTestDir dir;
  // A folder of that name exists but cannot be read as a file.
  const QString fn = dir.File(QStringLiteral("tags.lst"));
  ASSERT_TRUE(QDir().mkpath(fn));
  TMsgBoxRecorder boxes;
  EXPECT_TRUE(TKVTags::LoadKVTrackTags(fn).empty());
  ASSERT_EQ(boxes.Boxes.size(), 1);
  EXPECT_TRUE(boxes.Boxes[0].Text.startsWith(QStringLiteral("Unable to load list of tags: ")));
  EXPECT_EQ(boxes.Boxes[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(boxes.Boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
}

TEST(TagList, SavesWithMarkAndCleanNamesAndReadsBack) {
  TTestDir dir;
  const QString fn = dir.Write(QStringLiteral("tags.lst"), "[Old]\r\nColor=1\r\n");
  TKVTags::SaveKVTrackTags(fn, {{QStringLiteral("[Chill]"), 0xFF0000},
                                {QString::fromUtf8("Caf\xC3\xA9\tBar\r\n"), -16777211},
                                {QStringLiteral("[]"), 5}});
  const QByteArray bytes = TTestDir::Read(fn);
  EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBF[Chill]\r\nColor=16711680\r\n\r\n[Caf\xC3\xA9") +
                       "Bar]\r\nColor=-16777211\r\n");
  const TKVTrackTags back = TKVTags::LoadKVTrackTags(fn);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].Name, QString::fromUtf8("Caf\xC3\xA9") + QStringLiteral("Bar"));

  // A folder that cannot take the file: the error reaches the caller and
  // nothing of the old list is lost.
  EXPECT_THROW(TKVTags::SaveKVTrackTags(dir.File(QStringLiteral("no/such/tags.lst")), {}), EStreamError);
}

TEST(TagList, CleanNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"[Rock]", "Rock"}, {"[]", ""}, {" a\tb ", "ab"}, {"x\r\ny", "xy"}, {"Drum & \"Bass\"", "Drum & \"Bass\""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(TKVTags::CleanTagName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(TagList, SearchTests) {
  struct TCase {
    QStringList Search;
    const char* Track;
    bool All, Any, None;
  };
  const TCase cases[] = {
      {{}, "", true, true, true},
      {{"Rock"}, "", false, false, true},
      {{"Rock"}, "   ", false, false, true},
      {{"Rock"}, "Rock\tPop", true, true, false},
      {{"rock"}, "Rock\tPop", false, false, true},  // case matters
      {{"Rock", "Jazz"}, "Rock\tPop", false, true, false},
      {{""}, "Rock\t\tPop", true, true, false},  // adjacent TABs hold an empty name
      {{"Jazz"}, "Rock\tPop", false, false, true},
  };
  for (const TCase& c : cases) {
    const QString track = QString::fromUtf8(c.Track);
    EXPECT_EQ(TKVTags::ContainsAllTags(c.Search, track), c.All) << c.Track << " " << c.Search.join(',').toStdString();
    EXPECT_EQ(TKVTags::ContainsAnyTags(c.Search, track), c.Any) << c.Track;
    EXPECT_EQ(TKVTags::ContainsNoneOfTags(c.Search, track), c.None) << c.Track;
  }
}

TEST(TagList, FontColourAndOrdering) {
  EXPECT_EQ(TKVTags::GetTrackTagFontColor(0x969696), 0) << "brightness exactly 150: black";
  EXPECT_EQ(TKVTags::GetTrackTagFontColor(0x959595), 0xFFFFFF);
  EXPECT_EQ(TKVTags::GetTrackTagFontColor(0xFF0000), 0xFFFFFF) << "pure blue is dark";
  EXPECT_EQ(TKVTags::GetTrackTagFontColor(0x00FFFF), 0) << "yellow is light";
  EXPECT_EQ(TKVTags::GetTrackTagFontColor(-16777211), 0) << "the window system colour, white";

  QStringList track{"pop", "Unknown", "ROCK"};
  TKVTags::SortTagsStringList(track, {"Rock", "Jazz", "Pop"});
  EXPECT_EQ(track, (QStringList{"Rock", "Pop"}));
}

TEST(TagList, TagsStringRoundTrip) {
  const QStringList names{"Rock", "Say \"Hi\"", "", "Pop"};
  const QString joined = TKVTags::JoinTagsString(names);
  EXPECT_EQ(joined, QStringLiteral("Rock\t\"Say \"\"Hi\"\"\"\t\tPop"));
  EXPECT_EQ(TKVTags::SplitTagsString(joined), names);
  EXPECT_EQ(TKVTags::SplitTagsString(QString()), QStringList());
  EXPECT_EQ(TKVTags::SplitTagsString(QStringLiteral("a\t")), (QStringList{"a", ""}));
}

TEST(TagList, CellLayout) {
  TTagColors colors;
  colors.Insert(QStringLiteral("Rock"), 0x0000FF);
  const QStringList list{"Rock", "Pop"};
  auto width = [](const QString& t) { return int(t.size()) * 10; };
  // " Rock " = 60, " Pop " = 50; gap 4: chips at 4 and 68.
  TTagCellLayout l = LayoutTagsCell(200, 20, 14, 4, 1, width, QStringLiteral("Pop\tRock\tGone"), list, colors);
  ASSERT_EQ(l.Chips.size(), 2u);
  EXPECT_EQ(l.Chips[0].Text, QStringLiteral(" Rock "));
  EXPECT_EQ(l.Chips[0].X, 4);
  EXPECT_EQ(l.Chips[0].Color, 0x0000FF);
  EXPECT_EQ(l.Chips[1].X, 68);
  EXPECT_EQ(l.Chips[1].Color, 0xFFFFFF) << "a tag without colour is white";
  EXPECT_FALSE(l.Ellipsis);
  EXPECT_EQ(l.TextY, 3);

  l = LayoutTagsCell(100, 20, 14, 4, 1, width, QStringLiteral("Rock\tPop"), list, colors);
  EXPECT_EQ(l.Chips.size(), 1u);
  EXPECT_TRUE(l.Ellipsis);
  EXPECT_EQ(l.EllipsisX, 68 + 1 - 4);

  l = LayoutTagsCell(50, 20, 14, 4, 1, width, QStringLiteral("Rock"), list, colors);
  EXPECT_TRUE(l.Chips.empty()) << "a cell too narrow for the first chip shows only the dots";
  EXPECT_TRUE(l.Ellipsis);
}

TEST(TagList, InitCallbackAndWindowPosFile) {
  int calls = 0;
  SetTagsListFormTranslator([&calls](QWidget*) { ++calls; });
  InitTagListUnit(QStringLiteral("/data/"));
  EXPECT_EQ(TKVTags::WindowPosFile(), QStringLiteral("/data/windowpos.ini"));
  TKVTags::CallInitFormCallback(nullptr);
  EXPECT_EQ(calls, 1);
  DoneTagListUnit();
  TKVTags::CallInitFormCallback(nullptr);
  EXPECT_EQ(calls, 1);
  SetTagsListFormTranslator({});
}

}  // namespace
