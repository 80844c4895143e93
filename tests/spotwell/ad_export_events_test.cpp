/*
 * Checks how scheduled events are written into Events.sdl in the profile's work folder. Each block
 * gets one section and each option its own key, line breaks are taken out of values, times that
 * cannot exist are refused, and the update event is added after the blocks. A golden file fixes
 * the exact bytes of a week of blocks. The last tests cover the fixed-size record that tells the
 * host where the events file is, and NotifyHost with no host window set.
 */
#include "ad_export_events.h"

#include <gtest/gtest.h>

#include <QFile>

#include "ad_context.h"
#include "ad_settings.h"
#include "foundation/hx_inifile.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;

/// A profile whose working folder is a temporary folder, and a context that
/// records the log.
class EventsFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    FSettings.FWorkFolder = FDir.Path();  // no trailing "/": the path adds it
    // Each log line is kept so a test can count the events created.
    FContext.Log = [this](const QString& line) { FLog.append(line); };
  }

  QString EventsPath() const { return FDir.Path() + u"/Events.sdl"_s; }

  // The playlist path is built from the index, so the golden file or a read-back shows which block
  // went where.
  void AddBlock(TMemIniFile& f, int index, int day, int hour, int minute) {
    CreateEventFromBlock(FSettings, index, day, hour, minute,
                         u"/pl/%1.m3u8"_s.arg(index), f, FContext);
  }

  TTestDir FDir;
  TSpotwellIni FSettings;
  TAdContext FContext;
  QStringList FLog;
};

TEST_F(EventsFileTest, WeekOfTwoBlockTimesMatchesTheGoldenFile) {
  FSettings.SetSecond(5);
  FSettings.FEvQueue = true;
  FSettings.FEvOverlay = true;
  FSettings.FEvMusicLev = 30;
  FSettings.FEvFontColor = 255;
  FSettings.FEvBackColor = 65280;
  FSettings.FEvGroup = u"Ads"_s;
  FSettings.FEvIsDTMF = true;
  FSettings.FEvDTMFString = u"123"_s;
  FSettings.FEvDTMFExitString = u"#9"_s;
  FSettings.FEvFillersSource = u"/fill/\u00e9*5"_s;
  FSettings.FEvFillerMaxAmount = 90;
  FSettings.FEvMaxTimeWaitSec = 45;
  FSettings.FEvMaxTimeWaitAction = 1;

  // Blocks run hour, then minute, then day: 07:00 Sunday is block 0.
  TMemIniFile f(GetEventsFilePath(FSettings), teUtf8);
  // The index runs on across both minutes: minute 0 takes 0 to 6 for days 1 to 7, and minute 30
  // takes 7 to 13.
  int index = 0;
  for (int minute : {0, 30})
    for (int day = 1; day <= 7; ++day) AddBlock(f, index++, day, 7, minute);
  // Nothing reaches the disk until UpdateFile.
  f.UpdateFile();

  EXPECT_EQ(GetEventsFilePath(FSettings), EventsPath());
  const QByteArray golden = TTestDir::Read(QStringLiteral(SPOTWELL_TEST_DATA "/events_week.sdl"));
  ASSERT_FALSE(golden.isEmpty());
  EXPECT_EQ(TTestDir::Read(EventsPath()), golden);
  // One log line is expected for each of the fourteen blocks.
  EXPECT_EQ(FLog, QStringList(14, u"Scheduled event created"_s));
}

TEST_F(EventsFileTest, EachOptionLandsOnItsOwnKey) {
  struct TCase {
    bool TSpotwellIni::* Field;
    const char* Key;
  };
  const TCase cases[] = {
      {&TSpotwellIni::FEvQueue, "Enqueue"},
      {&TSpotwellIni::FEvImmediately, "Immediately"},
      {&TSpotwellIni::FEvDelPrev, "DelPrev"},
      {&TSpotwellIni::FEvAddToPlaylistEnd, "AddToPlaylistEnd"},
      {&TSpotwellIni::FEvClearMainPlaylist, "ClearPlaylist"},
      {&TSpotwellIni::FEvDoNotDel, "DoNotMarkAsScheduled"},
      {&TSpotwellIni::FEvOverlay, "Above"},
      {&TSpotwellIni::FEvStartEarlier, "StartEarlier"},
      {&TSpotwellIni::FEvOverrideRelay, "OverrideRelay"},
      {&TSpotwellIni::FEvPause, "PausePlaylist"},
      {&TSpotwellIni::FEvDoNotRunIfStopped, "DoNotRunIfStopped"},
      {&TSpotwellIni::FEvUseFillers, "UseFillers"},
      {&TSpotwellIni::FEvFillerAllowMax, "FillerAllowMax"},
      {&TSpotwellIni::FEvIsDTMF, "DTMFOn"},
      {&TSpotwellIni::FEvIsExitDTMF, "DTMFExitOn"},
      {&TSpotwellIni::FEvDTMFOnly, "DTMFOnly"},
      {&TSpotwellIni::FEvMaxTimeWaitOn, "MaxTimeWaitOn"},
  };
  FSettings.FEvFillersRecurse = false;  // the one option that is on by default
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    // The field is set through a pointer to member, so one loop turns on each option in turn.
    FSettings.*c.Field = true;
    TMemIniFile f(QString(), teUtf8);
    AddBlock(f, 0, 1, 7, 0);
    // Only the key of the option turned on reads 1; every other key in the table reads 0.
    for (const TCase& other : cases)
      EXPECT_EQ(f.ReadString(u"event0"_s, QString::fromLatin1(other.Key), {}), &other == &c ? u"1"_s : u"0"_s)
          << other.Key;
    EXPECT_EQ(f.ReadString(u"event0"_s, u"FillersRecurse"_s, {}), u"0"_s);
    FSettings.*c.Field = false;
  }
}

TEST_F(EventsFileTest, BlocksWithoutPlaylistLeaveGapsInBlockOrder) {
  TMemIniFile f(QString(), teUtf8);
  AddBlock(f, 0, 1, 7, 0);
  AddBlock(f, 3, 4, 7, 0);
  AddBlock(f, 12, 6, 7, 30);
  // Sections are named from the given indices, so 1, 2 and 4 to 11 leave gaps.
  EXPECT_EQ(f.ReadSections(), (QStringList{u"event0"_s, u"event3"_s, u"event12"_s}));
  // Days is seven characters with a 1 at the block's day: day 4 gives 0001000 and day 6 gives
  // 0000010.
  EXPECT_EQ(f.ReadString(u"event3"_s, u"Days"_s, {}), u"0001000"_s);
  EXPECT_EQ(f.ReadString(u"event12"_s, u"Days"_s, {}), u"0000010"_s);
  // The date part is the zero date, and only the time of day carries the block.
  EXPECT_EQ(f.ReadString(u"event12"_s, u"DateTime"_s, {}), u"1899-12-30 07:30:00"_s);
}

TEST_F(EventsFileTest, LineBreaksInValuesAddNoKeys) {
  FSettings.FEvGroup = u"Ads\r\nFileName=/bin/evil"_s;
  FSettings.FEvDTMFString = u"1\n[event99]"_s;
  FSettings.FEvFillersSource = u"/f\rx"_s;
  FSettings.FUpdateEventGroup = u"U\nRepeat=0"_s;
  TMemIniFile f(EventsPath(), teUtf8);
  CreateEventFromBlock(FSettings, 0, 1, 7, 0, u"/pl/a\r\nDelPrev=1.m3u8"_s, f, FContext);
  f.UpdateFile();
  WriteUpdateEvent(FSettings);

  // Reading the file back shows whether a value broke into new lines or sections.
  const TMemIniFile back(EventsPath());
  EXPECT_EQ(back.ReadSections(), (QStringList{u"event0"_s, u"event_ads_update"_s}));
  // A count of 34 keys in event0 shows no extra key was added.
  EXPECT_EQ(back.ReadSection(u"event0"_s).size(), 34);
  // CR and LF are removed and the rest of the text stays in the value.
  EXPECT_EQ(back.ReadString(u"event0"_s, u"FileName"_s, {}), u"/pl/aDelPrev=1.m3u8"_s);
  EXPECT_EQ(back.ReadString(u"event0"_s, u"DelPrev"_s, {}), u"0"_s);
  EXPECT_EQ(back.ReadString(u"event0"_s, u"GroupName"_s, {}), u"AdsFileName=/bin/evil"_s);
  EXPECT_EQ(back.ReadString(u"event0"_s, u"DTMFString"_s, {}), u"1[event99]"_s);
  EXPECT_EQ(back.ReadString(u"event0"_s, u"FillersSource"_s, {}), u"/fx"_s);
  EXPECT_EQ(back.ReadString(u"event_ads_update"_s, u"GroupName"_s, {}), u"URepeat=0"_s);
  // Repeat comes from the update event's own key, not from the text in its group name.
  EXPECT_EQ(back.ReadString(u"event_ads_update"_s, u"Repeat"_s, {}), u"1"_s);
}

TEST_F(EventsFileTest, TimesThatDoNotExistRaise) {
  TMemIniFile f(QString(), teUtf8);
  // Hour 24, minute 60, day 0 and day 8 each raise EConvertError before anything is written or
  // logged.
  EXPECT_THROW(AddBlock(f, 0, 1, 24, 0), EConvertError);
  EXPECT_THROW(AddBlock(f, 0, 1, 7, 60), EConvertError);
  EXPECT_THROW(AddBlock(f, 0, 0, 7, 0), EConvertError);
  EXPECT_THROW(AddBlock(f, 0, 8, 7, 0), EConvertError);
  EXPECT_TRUE(f.ReadSections().isEmpty());
  EXPECT_TRUE(FLog.isEmpty());
}

TEST_F(EventsFileTest, UpdateEventIsAddedAfterTheBlocks) {
  struct TCase {
    int Period;
    const char* Tail;  // the update section as written
  };
  const TCase cases[] = {
      {1440,
       "[event_ads_update]\r\nFileName=adsupdate\r\nDateTime=1899-12-30 03:00:00\r\nUseDate=0\r\n"
       "UseDaysOfWeek=0\r\nTaskName=[Spotwell]\r\nGroupName=Upd\r\n"},
      {60,
       "[event_ads_update]\r\nFileName=adsupdate\r\nDateTime=1899-12-30 00:55:00\r\nUseDate=0\r\n"
       "UseDaysOfWeek=0\r\nTaskName=[Spotwell]\r\nGroupName=Upd\r\nRepeatPeriod=60\r\nRepeat=1\r\n"},
      // Never chosen: the hourly event the settings dialog shows, not "RepeatPeriod=0".
      {0,
       "[event_ads_update]\r\nFileName=adsupdate\r\nDateTime=1899-12-30 00:55:00\r\nUseDate=0\r\n"
       "UseDaysOfWeek=0\r\nTaskName=[Spotwell]\r\nGroupName=Upd\r\nRepeatPeriod=60\r\nRepeat=1\r\n"},
  };
  // All three cases use the group name Upd.
  FSettings.FUpdateEventGroup = u"Upd"_s;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Period);
    // Each round starts without a file, writes one block and keeps its bytes to compare with what
    // follows.
    QFile::remove(EventsPath());
    TMemIniFile f(EventsPath(), teUtf8);
    AddBlock(f, 0, 1, 7, 0);
    f.UpdateFile();
    const QByteArray blocks = TTestDir::Read(EventsPath());

    if (c.Period == 0) {
      TSpotwellIni fresh;  // the stored default, before any dialog
      fresh.FWorkFolder = FSettings.FWorkFolder;
      fresh.FUpdateEventGroup = FSettings.FUpdateEventGroup;
      // A profile that never went through the dialog stores a period of 0, which is written as an
      // hourly event.
      ASSERT_EQ(fresh.UpdateEventPeriod(), 0);
      WriteUpdateEvent(fresh);
    } else {
      FSettings.SetUpdateEventPeriod(c.Period);
      WriteUpdateEvent(FSettings);
      // Writing twice still leaves one update section.
      WriteUpdateEvent(FSettings);  // written again, the section stays one
    }
    // The update section follows the blocks after an empty line.
    EXPECT_EQ(TTestDir::Read(EventsPath()), blocks + "\r\n" + c.Tail);
  }
}

TEST_F(EventsFileTest, UpdateEventFailsWhenTheFolderIsMissing) {
  FSettings.FWorkFolder = FDir.File(u"missing/"_s);
  // A work folder that does not exist makes the write raise EStreamError.
  EXPECT_THROW(WriteUpdateEvent(FSettings), EStreamError);
}

TEST(EventsFileDataTest, PathFillsTheRecordUpToItsLastPlace) {
  // One slash and kEventsFileMaxPathChars - 1 two-byte characters make a path exactly at the
  // limit.
  const QString path = u"/"_s + QString(kEventsFileMaxPathChars - 1, u'\u00e9');
  for (bool replace : {true, false}) {
    const QByteArray d = BuildEventsFileData(path, replace);
    // The record is 2052 bytes: 1024 UTF-16 code units of path in 2048 bytes, a two-byte
    // terminating zero, then the replace flag at byte 2050 and a zero at byte 2051.
    ASSERT_EQ(d.size(), 2052);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(d.constData()), 1024), path);
    EXPECT_EQ(d.mid(2048, 2), QByteArray(2, '\0'));  // the terminating zero
    EXPECT_EQ(d.at(2050), replace ? '\1' : '\0');
    EXPECT_EQ(d.at(2051), '\0');
  }
  const QByteArray shortPath = BuildEventsFileData(u"/w/Events.sdl"_s, true);
  // The path is written as little-endian UTF-16.
  EXPECT_EQ(shortPath.mid(0, 4), QByteArray("/\0w\0", 4));
  // A 13-character path fills 26 bytes, and bytes 26 to 2049 stay zero up to the flag.
  EXPECT_EQ(shortPath.mid(26, 2024), QByteArray(2024, '\0'));
}

TEST(EventsFileDataTest, LongerPathIsRefusedNotCut) {
  try {
    (void)BuildEventsFileData(u"/"_s + QString(kEventsFileMaxPathChars, u'a'), true);
    FAIL() << "a 1025-character path was accepted";
  } catch (const EEventsNotifyError& e) {
    EXPECT_TRUE(e.Message().contains(u"1025"_s)) << e.Message().toStdString();
    EXPECT_TRUE(e.Message().contains(u"1024"_s)) << e.Message().toStdString();
  }
}

TEST(NotifyHostTest, WithoutHostNothingIsSentOrRaised) {
  const uint32_t old = HostWindow();
  SetHostWindow(0);
  // With host window 0, NotifyHost returns false.
  EXPECT_FALSE(NotifyHost(u"/w/Events.sdl"_s, true));
  // Even a path too long for the record raises nothing, which shows the record is not built when
  // there is no host.
  EXPECT_NO_THROW(EXPECT_FALSE(NotifyHost(QString(2000, u'a'), true)));
  SetHostWindow(old);
}

}  // namespace
