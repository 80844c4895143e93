// What the track properties editor lays over a track, and the save of one
// track over real files and the track database, its failures included.
#include "tagedit_apply.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

#include "platform/sql_connection.h"
#include "tagedit_fixture.h"

namespace {

using namespace Qt::StringLiterals;

/// A track as the store would hand it over: tags, information and a play history.
TPlaylistEntry OwnTrack(const QString& title) {
  TPlaylistEntry t;
  t.Title = title;
  t.Artist = u"Own artist"_s;
  t.Genre = u"Own genre"_s;
  // Every field here differs from its default, so a check can tell a kept value from a reset one.
  t.Rating = 7;
  t.Gender = 2;
  t.PlayCount = 12;
  t.DisableSong = true;
  t.Intro = 1200;
  t.CueIn = 300;
  t.Level = -3.5;
  TPlaylistEntryExt& x = t.ExtW();
  x.BPM = u"120"_s;
  x.DateAdded = u"2020-01-02 03:04:05"_s;
  x.DateLastPlayed = u"2024-05-06 07:08:09"_s;
  x.LastPlayedHistory = u"2024-05-01 10:00:00"_s;
  // The identifier and start date let the cases see whether the editor's file-type and date fields
  // reached the track.
  x.Identifier = u"JIN"_s;
  x.StartDate = u"2000-03-04"_s;
  x.TagsList = u"Rock\tNight"_s;
  x.KVField[1] = u"one"_s;
  x.KVField[4] = u"four"_s;
  return t;
}

/// The editor as a freshly opened multiple-mode form leaves it: every marker set.
TTagEditFields Untouched() { return {}; }

}  // namespace

TEST(TagEditApply, LaysFieldsOverATrack) {
  struct TCase {
    const char* Name;
    bool Multiple;
    std::function<void(TTagEditFields&)> Edit;
    std::function<void(const TPlaylistEntry& own, const TPlaylistEntry& out)> Check;
  };
  const TCase cases[] = {
      {"multiple: only the genre typed", true, [](TTagEditFields& f) { f.Entry.Genre = u"Jazz"_s; },
       [](const TPlaylistEntry& own, const TPlaylistEntry& out) {
         // Only the typed genre changes. Comparing the whole entry shows that every untouched
         // marker left the track alone, extended fields included.
         TPlaylistEntry expected = own;
         expected.Genre = u"Jazz"_s;
         EXPECT_EQ(out, expected);
       }},
      {"multiple: nothing touched changes nothing", true, [](TTagEditFields&) {},
       [](const TPlaylistEntry& own, const TPlaylistEntry& out) { EXPECT_EQ(out, own); }},
      {"multiple: rating (clear) gives 0", true, [](TTagEditFields& f) { f.RatingClear = true; },
       [](const TPlaylistEntry&, const TPlaylistEntry& out) { EXPECT_EQ(out.Rating, 0); }},
      {"multiple: a chosen rating, gender, date and identifier", true,
       [](TTagEditFields& f) {
         f.Entry.Rating = 3;
         f.Entry.Gender = 6;
         f.Entry.ExtW().EndDate = u"2000-12-31"_s;
         f.Entry.ExtW().Identifier = u"ad"_s;
         // Clearing the keep marker lets the new identifier through, and the false disable flag
         // overrides the track's true.
         f.KeepIdentifier = false;
         f.DisableSong = false;
       },
       [](const TPlaylistEntry& own, const TPlaylistEntry& out) {
         EXPECT_EQ(out.Rating, 3);
         EXPECT_EQ(out.Gender, 6);
         EXPECT_EQ(out.Ext().EndDate, u"2000-12-31"_s);
         // Setting the end date leaves the start date as the track had it.
         EXPECT_EQ(out.Ext().StartDate, own.Ext().StartDate);
         EXPECT_EQ(out.Ext().Identifier, u"ad"_s);
         EXPECT_FALSE(out.DisableSong);
         EXPECT_EQ(out.Ext().TagsList, own.Ext().TagsList);
       }},
      {"single: the cleared title is written empty, the rest of the track stays", false,
       [](TTagEditFields& f) {
         // In single mode the form is written as it stands. The title, genre, rating, gender,
         // start date and custom field 1 come out empty or zero.
         f.Entry.Artist = u"Own artist"_s;
         // With only two custom fields edited, field 4 keeps its own value while field 1 is
         // cleared.
         f.CustomFieldCount = 2;  // fields 3 to 5 have no edit
         f.TagsList = QString();
         f.DisableSong = false;
       },
       [](const TPlaylistEntry& own, const TPlaylistEntry& out) {
         EXPECT_EQ(out.Title, QString());
         EXPECT_EQ(out.Genre, QString());
         EXPECT_EQ(out.Rating, 0);
         EXPECT_EQ(out.Gender, 0);
         EXPECT_EQ(out.Ext().StartDate, QString());
         EXPECT_EQ(out.Ext().KVField[1], QString());
         EXPECT_EQ(out.Ext().KVField[4], u"four"_s);
         EXPECT_EQ(out.Ext().TagsList, QString());
         // "No change" of the file type and an empty play count hold in single mode too.
         EXPECT_EQ(out.Ext().Identifier, own.Ext().Identifier);
         EXPECT_EQ(out.PlayCount, own.PlayCount);
         // Nothing the editor has no control for is touched.
         EXPECT_EQ(out.Intro, own.Intro);
         EXPECT_EQ(out.CueIn, own.CueIn);
         EXPECT_EQ(out.Level, own.Level);
         EXPECT_EQ(out.Ext().BPM, own.Ext().BPM);
         EXPECT_EQ(out.Ext().DateAdded, own.Ext().DateAdded);
         EXPECT_EQ(out.Ext().DateLastPlayed, own.Ext().DateLastPlayed);
       }},
      {"both: clear playcount and last played", true,
       [](TTagEditFields& f) {
         // Clearing the play count wins over the typed count of 40. The last-played date and its
         // history are emptied with it, but the date added stays.
         f.ClearPlayCount = true;
         f.PlayCount = 40;
       },
       [](const TPlaylistEntry& own, const TPlaylistEntry& out) {
         EXPECT_EQ(out.PlayCount, 0);
         EXPECT_EQ(out.Ext().DateLastPlayed, QString());
         EXPECT_EQ(out.Ext().LastPlayedHistory, QString());
         EXPECT_EQ(out.Ext().DateAdded, own.Ext().DateAdded);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from fresh markers and a fresh copy of the track, so no case sees another's
    // edit.
    TTagEditFields fields = Untouched();
    c.Edit(fields);
    const TPlaylistEntry own = OwnTrack(u"Own title"_s);
    TPlaylistEntry out = own;
    ApplyTagEditFields(fields, c.Multiple, out);
    c.Check(own, out);
  }
}

TEST(TagEditApply, DatesOfTheMonthAndDayCombos) {
  struct TCase {
    int Month, Day;
    const char* Text;
  };
  // Days are checked against the year 2000, a leap year, so February 29 is valid and 30 gives an
  // empty date. A zero month or day also gives an empty date. The clear index gives a single space
  // whatever the day.
  const TCase toText[] = {{3, 4, "2000-03-04"}, {2, 29, "2000-02-29"}, {2, 30, ""}, {5, 0, ""},
                          {0, 7, ""},           {kMonthClearIndex, 0, " "}, {kMonthClearIndex, 5, " "}};
  for (const TCase& c : toText)
    EXPECT_EQ(DateFromCombos(c.Month, c.Day), QString::fromLatin1(c.Text)) << c.Month << "/" << c.Day;

  // The 1999 leap day still reads as 2/29, because days are checked against 2000. April 31 is past
  // April's 30 and gives day 0. An unreadable month zeroes only the month, and an empty or blank
  // date zeroes both.
  const TCase fromText[] = {{12, 31, "2000-12-31"}, {2, 29, "1999-02-29"}, {0, 0, ""},
                            {0, 0, " "},            {0, 5, "2000-xx-05"},  {4, 0, "2000-04-31"}};
  for (const TCase& c : fromText) {
    // Starting at -1 proves that both outputs are written in every case, including the zeros.
    int month = -1, day = -1;
    DateToCombos(QString::fromLatin1(c.Text), month, day);
    EXPECT_EQ(month, c.Month) << c.Text;
    EXPECT_EQ(day, c.Day) << c.Text;
  }
  EXPECT_EQ(DaysInMonth2000(2), 29);
  EXPECT_EQ(DaysInMonth2000(0), 31);
}

TEST(TagEditApply, ProgressTitle) {
  EXPECT_EQ(TagEditProgressTitle(1, 4), u"Processed: 1 of 4 (25.0%)"_s);
  // The percentage has one decimal: 1 of 3 gives 33.3.
  EXPECT_EQ(TagEditProgressTitle(1, 3), u"Processed: 1 of 3 (33.3%)"_s);
  EXPECT_EQ(TagEditProgressTitle(3, 3), u"Processed: 3 of 3 (100.0%)"_s);
}

// ---- saving over real files ----

class TagEditSave : public TagEditFixture {};

TEST_F(TagEditSave, FilesThatCannotBeSavedAreLeftAsTheyWere) {
  TTagEditFields fields;
  fields.Entry.Title = u"New"_s;
  fields.Entry.Rating = 9;

  const QString readOnly = Track(u"mp3"_s, u"readonly"_s, u"Old"_s);
  QFile(readOnly).setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup);
  const QByteArray before = TTestDir::Read(readOnly);
  // The save is refused up front. The file bytes and the database rating of 4, which the fixture
  // wrote, stay as they were.
  TTrackSaveResult r = SaveEditedTrack(readOnly, fields, true, {}, std::nullopt);
  EXPECT_EQ(r.Status, TTrackSaveStatus::NotWritable);
  EXPECT_TRUE(r.Why.contains(u"read-only"_s)) << r.Why.toStdString();
  EXPECT_EQ(TTestDir::Read(readOnly), before);
  EXPECT_EQ(DbCopy(readOnly).Rating, 4);

  r = SaveEditedTrack(FDir.File(u"gone.mp3"_s), fields, true, {}, std::nullopt);
  EXPECT_EQ(r.Status, TTrackSaveStatus::Missing);
  // A missing file is reported and is not created by the save.
  EXPECT_FALSE(QFileInfo::exists(FDir.File(u"gone.mp3"_s)));

  // Another program retags the file after the editor read it.
  const QString changed = Track(u"flac"_s, u"changed"_s, u"Old"_s);
  // A stamp five seconds older than the file's real time marks the file as changed since it was
  // read, so the save writes nothing.
  const TFileStamp stamp{QFileInfo(changed).lastModified().addSecs(-5), QFileInfo(changed).size()};
  r = SaveEditedTrack(changed, fields, false, {}, stamp);
  EXPECT_EQ(r.Status, TTrackSaveStatus::Changed);
  EXPECT_EQ(Read(changed).Title, u"Old"_s);
  EXPECT_EQ(DbCopy(changed).Rating, 4);
  // Its own stamp lets the same save through.
  EXPECT_TRUE(SaveEditedTrack(changed, fields, false, {}, FileStampOf(changed)).Ok());
  EXPECT_EQ(Read(changed).Title, u"New"_s);
}

// Another process holds the track as every writer of the suite holds it
// (an flock on the file) for longer than a save waits.
TEST_F(TagEditSave, ATrackAnotherProgramIsWritingIsLeftAsItWasAndTheSaveSaysWhy) {
  const QString fn = Track(u"mp3"_s, u"held"_s, u"Old"_s);
  const QByteArray before = TTestDir::Read(fn);
  // One pipe tells the parent that the child holds the lock. The other keeps the child alive until
  // the parent closes its write end.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    const int fd = ::open(QFile::encodeName(fn).constData(), O_RDONLY);
    // The child reports 'y' only if both the open and the exclusive lock succeed.
    char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);  // held until the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char held = 0;
  EXPECT_TRUE(::read(ready[0], &held, 1) == 1 && held == 'y');
  TTagEditFields fields;
  fields.Entry.Title = u"New"_s;
  fields.Entry.Rating = 9;
  // The wait is cut to 300 ms so the save gives up quickly, then set back to 5000 after it.
  SetTrackWriteLockWaitMs(300);
  const TTrackSaveResult r = SaveEditedTrack(fn, fields, true, {}, std::nullopt);
  SetTrackWriteLockWaitMs(5000);
  ::close(done[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(r.Status, TTrackSaveStatus::Busy);
  EXPECT_TRUE(r.Why.contains(fn) && r.Why.contains(u"another program"_s)) << r.Why.toStdString();
  EXPECT_EQ(TTestDir::Read(fn), before);
  EXPECT_EQ(DbCopy(fn).Rating, 4);
  // Let go, the same save goes through.
  EXPECT_TRUE(SaveEditedTrack(fn, fields, true, {}, std::nullopt).Ok());
  EXPECT_EQ(Read(fn).Title, u"New"_s);
}

TEST_F(TagEditSave, AFailedInformationWritePutsTheTagsBack) {
  const QString fn = Track(u"ogg"_s, u"track"_s, u"Old"_s, u"Artist"_s);
  TTagEditFields fields;
  fields.Entry.Title = u"New"_s;
  fields.Entry.Rating = 9;
  // The injected fault makes the statement with this text fail. It is cleared right after the save
  // so later saves run normally.
  SetSqlFaultForTest(u"UPDATE tracks2 SET valid=1"_s);
  const TTrackSaveResult r = SaveEditedTrack(fn, fields, true, {}, std::nullopt);
  SetSqlFaultForTest(QString());
  EXPECT_EQ(r.Status, TTrackSaveStatus::InfoFailed);
  // The tags already written are rolled back, so the title and artist are the file's old ones
  // again.
  EXPECT_EQ(Read(fn).Title, u"Old"_s);
  EXPECT_EQ(Read(fn).Artist, u"Artist"_s);
  EXPECT_EQ(DbCopy(fn).Rating, 4);
}

// Information that cannot be read is not saved back as defaults: the
// fields the user left alone keep what the track holds.
TEST_F(TagEditSave, InformationThatCannotBeReadIsNotOverwritten) {
  for (const bool multiple : {true, false}) {
    const QString fn = Track(u"mp3"_s, multiple ? u"several"_s : u"one"_s, u"Old"_s);
    ASSERT_EQ(DbCopy(fn).Intro, 1500);
    TTagEditFields fields;
    fields.Entry.Title = u"New"_s;
    // The fault hits the read of the stored information. The save stops before writing anything,
    // in both modes.
    SetSqlFaultForTest(u"SELECT * FROM tracks2 WHERE track_id"_s);
    const TTrackSaveResult r = SaveEditedTrack(fn, fields, multiple, {}, std::nullopt);
    SetSqlFaultForTest(QString());
    EXPECT_EQ(r.Status, TTrackSaveStatus::ReadFailed) << multiple;
    EXPECT_EQ(Read(fn).Title, u"Old"_s) << multiple;
    EXPECT_EQ(DbCopy(fn).Intro, 1500) << multiple;
    EXPECT_EQ(DbCopy(fn).Rating, 4) << multiple;
  }
}

TEST_F(TagEditSave, RemovingTheInformationStillWritesTheTags) {
  const QString fn = Track(u"mp3"_s, u"track"_s, u"Old"_s);
  ASSERT_EQ(DbCopy(fn).Intro, 1500);
  TTagEditFields fields;
  fields.Entry.Title = u"New"_s;
  fields.RemoveInfo = true;
  EXPECT_TRUE(SaveEditedTrack(fn, fields, true, {}, std::nullopt).Ok());
  EXPECT_EQ(Read(fn).Title, u"New"_s);
  // Minus two is the fixture's mark for a track with no stored information.
  EXPECT_EQ(DbCopy(fn).Intro, -2);
}

TEST_F(TagEditSave, OnlyChangedTagTextsTouchTheFile) {
  const QString fn = Track(u"flac"_s, u"track"_s, u"Same"_s);
  const QByteArray before = TTestDir::Read(fn);
  TTagEditFields fields;
  fields.Entry.Rating = 2;
  // The title typed is the one the file already has, so the file is not rewritten at all. Only the
  // database rating changes.
  EXPECT_TRUE(SaveEditedTrack(fn, fields, true, {}, std::nullopt).Ok());
  EXPECT_EQ(TTestDir::Read(fn), before);
  EXPECT_EQ(DbCopy(fn).Rating, 2);
}

class TagEditSaveFormat : public TagEditFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(TagEditSaveFormat, ArtworkIsReplacedAndRemoved) {
  const QString fn = Track(QLatin1String(GetParam()), u"track"_s, u"Title"_s);
  const QByteArray jpeg = FakeJpeg('x');
  TTagEditFields fields;
  // The pair sets the artwork, and the title left untouched survives the rewrite.
  EXPECT_TRUE(SaveEditedTrack(fn, fields, true, {true, jpeg}, std::nullopt).Ok());
  QByteArray picture;
  EXPECT_EQ(Read(fn, &picture).Title, u"Title"_s);
  EXPECT_EQ(picture, jpeg);

  // An empty picture with the flag set removes the artwork from the tags.
  EXPECT_TRUE(SaveEditedTrack(fn, fields, true, {true, {}}, std::nullopt).Ok());
  (void)Read(fn, &picture);
  EXPECT_TRUE(picture.isEmpty()) << picture.size();
}

// Each instance is named after its format string.
INSTANTIATE_TEST_SUITE_P(Formats, TagEditSaveFormat, ::testing::ValuesIn(kTagEditFormats),
                         [](const auto& info) { return std::string(info.param); });
