#include "clipsmith/cs_tracksave.h"

#include <gtest/gtest.h>

#include <QVector>
#include <cmath>

#include "support/test_printers.h"
#include "track_store_fake.h"

namespace cs_tracksave_test {

using TFakeStore = track_store_fake::TFakeTrackStore;

/// What an editor of two decimals holds for seconds.
double Shown(double seconds) { return std::round(seconds * 100.0) / 100.0; }

/// The edits of a window that loaded entry and changed nothing.
TTrackEdits UntouchedEdits(const TPlaylistEntry& entry) {
  TTrackEdits e;
  e.Title = entry.Title;
  e.Artist = entry.Artist;
  e.Rating = entry.Rating;
  e.Gender = entry.Gender;
  e.PlayCount = QString::number(entry.PlayCount);
  e.Identifier = entry.Ext().Identifier;
  for (int i = 0; i < kMarkerCount; ++i) e.Markers[i] = LoadedMarker(i, entry.*kMarkers[size_t(i)].Field);
  e.Level = entry.Level;
  return e;
}

TEST(SaveTrackFile, PartsWrittenGiveTheirMessageAndTheExitCode) {
  struct TCase {
    bool TagsChanged;
    bool TagOk;
    bool InfoOk;
    const char* Reason;  // what the store says of the tags it did not write
    const char* Error;   // empty: saved
  };
  const TCase cases[] = {
      {true, true, true, "", ""},
      {true, false, false, "", "Saving tag and parameters failed."},
      {true, false, false, "held", "Saving tag and parameters failed.\nheld"},
      {true, false, true, "", "Saving tag information failed."},
      {true, false, true, "held", "Saving tag information failed.\nheld"},
      {true, true, false, "", "Saving additional information failed."},
      {false, true, true, "", ""},
      {false, true, false, "", "Saving additional information failed."},
  };
  EXPECT_EQ(ClipsmithExitCode(), 0) << "nothing saved yet";
  for (const TCase& c : cases) {
    TFakeStore store;
    store.TagWriteOk = c.TagOk;
    store.InfoWriteOk = c.InfoOk;
    TTrackIO io = store.IO();
    io.WriteError = [&c] { return QString::fromLatin1(c.Reason); };
    const TSaveOutcome outcome =
        SaveTrackFile(io, QStringLiteral("/a.mp3"), UntouchedEdits(store.Stored), c.TagsChanged, false);
    const QString why = QStringLiteral("tags changed %1, tag ok %2, info ok %3").arg(c.TagsChanged).arg(c.TagOk).arg(c.InfoOk);
    EXPECT_EQ(outcome.Error, QString::fromLatin1(c.Error)) << why.toStdString();
    EXPECT_EQ(outcome.Saved, *c.Error == 0) << why.toStdString();
    ASSERT_EQ(store.Writes.size(), 1) << why.toStdString();
    EXPECT_EQ(store.Writes[0].Flags, c.TagsChanged ? kWriteTagsAndInfo : kWriteInfoOnly) << why.toStdString();
    if (outcome.Saved) {
      EXPECT_EQ(ClipsmithExitCode(), 1) << why.toStdString();
    }
  }
  EXPECT_EQ(ClipsmithExitCode(), 1) << "a later failed save leaves the exit code 1";
}

TEST(SaveTrackFile, ATrackThatCannotBeReadIsNotWritten) {
  for (TTagEditResult read : {TTagEditResult(), TTagEditResult(trTag), TTagEditResult(trAdd | trLength)}) {
    TFakeStore store;
    store.ReadResult = read;
    const TSaveOutcome outcome =
        SaveTrackFile(store.IO(), QStringLiteral("/a.mp3"), UntouchedEdits(store.Stored), true, false);
    EXPECT_FALSE(outcome.Saved);
    EXPECT_EQ(outcome.Error, QStringLiteral("Tag can not be loaded before saving"));
    EXPECT_TRUE(store.Writes.isEmpty());
    EXPECT_TRUE(store.ListAdds.isEmpty());
  }
}

TEST(SaveTrackFile, RemovingTheInformationWritesNothingElse) {
  TFakeStore store;
  TTrackEdits edits = UntouchedEdits(store.Stored);
  edits.Title = QStringLiteral("changed");
  const TSaveOutcome outcome = SaveTrackFile(store.IO(), QStringLiteral("/a.mp3"), edits, true, true);
  EXPECT_TRUE(outcome.Saved);
  ASSERT_EQ(store.Writes.size(), 1);
  EXPECT_EQ(store.Writes[0].Flags, kWriteRemoveInfo);
  EXPECT_EQ(store.Writes[0].Entry.Title, QString()) << "the edits are not applied";
}

TEST(SaveTrackFile, APlainSaveWritesBackWhatWasRead) {
  // Values the controls cannot show exactly: ms off the 10 ms grid, a CueOut
  // of 0 (unticked), a rating and gender beyond the lists, a file type of
  // another profile, a level with hundredths.
  TFakeStore store;
  TPlaylistEntry& s = store.Stored;
  s.Title = QStringLiteral("Title");
  s.CueIn = 1001;
  s.Intro = 1234;
  s.CueOut = 0;
  s.Outro = 5999;
  s.MixPoint = 0;
  s.Rating = 14;
  s.Gender = 9;
  s.Level = -3.27;
  s.PlayCount = 7;
  s.ExtW().Identifier = QStringLiteral("OtherProfileId");
  TTrackEdits edits = UntouchedEdits(s);
  edits.Rating = -1;  // the lists show nothing for them
  edits.Gender = -1;
  edits.Identifier.reset();
  // The window's editors re-read their two-decimal text, which must not count as a change.
  for (int i = 0; i < kMarkerCount; ++i) {
    const int32_t ms = s.*kMarkers[size_t(i)].Field;
    EXPECT_FALSE(TakeMarkerEditor(edits.Markers[i], Shown(MarkerEditorSeconds(ms)))) << kMarkers[size_t(i)].Name;
  }
  ASSERT_TRUE(SaveTrackFile(store.IO(), QStringLiteral("/a.mp3"), edits, false, false).Saved);
  ASSERT_EQ(store.Writes.size(), 1);
  EXPECT_EQ(store.Writes[0].Entry, s);
}

TEST(MarkerValue, LoadTickSaveTable) {
  struct TCase {
    int Index;
    int32_t Loaded;
    bool Ticked;      // as loaded
    double UserSets;  // s; < 0: the user only unticks the box
    int32_t Saved;
  };
  const TCase cases[] = {
      {miStart, 0, true, -1, -1},         // a CueIn of 0 ticks Start; unticking clears it
      {miEnd, 0, false, 12.34, 12340},    // a CueOut of 0 leaves End unticked
      {miMix, 0, false, 0.5, 500},
      {miIntro, 1001, true, 1.01, 1010},  // a real change is taken, to the ms
      {miIntro, -1, false, 2.0, 2000},
      {miHookIn, 2500, true, -1, -1},
  };
  for (const TCase& c : cases) {
    TMarkerValue m = LoadedMarker(c.Index, c.Loaded);
    EXPECT_EQ(m.Ticked, c.Ticked) << kMarkers[size_t(c.Index)].Name << " " << c.Loaded;
    EXPECT_EQ(SavedMarkerValue(m), c.Loaded) << "untouched";
    if (c.UserSets < 0) {
      m.Ticked = false;
      m.Touched = true;
    } else {
      EXPECT_TRUE(TakeMarkerEditor(m, c.UserSets));
      m.Ticked = true;
    }
    EXPECT_EQ(SavedMarkerValue(m), c.Saved) << kMarkers[size_t(c.Index)].Name << " " << c.Loaded;
  }
  EXPECT_DOUBLE_EQ(MarkerEditorSeconds(-1), 0.001);
  EXPECT_DOUBLE_EQ(MarkerEditorSeconds(-2500), 2.5);
}

TEST(ExtendedTags, WritableOnlyForTheFormatsThatCarryThem) {
  for (const char* fn : {"a.ogg", "a.FLAC", "a.opus", "a.m4a", "a.m4b", "a.m4p", "a.mp4", "/x/a.Mp3"})
    EXPECT_TRUE(ExtendedTagsWritable(QString::fromLatin1(fn))) << fn;
  for (const char* fn : {"a.wav", "a.wma", "a.aac", "mp3", "a.mp3.bak", ""})
    EXPECT_FALSE(ExtendedTagsWritable(QString::fromLatin1(fn))) << fn;
}

}  // namespace cs_tracksave_test
