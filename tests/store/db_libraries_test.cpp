/*
 * Runs the library part of the track database against SQLite and MariaDB: creating, renaming and
 * deleting libraries, their members, the filtered search queries and their totals, sort clauses,
 * bulk deletes, cleanup of vanished files and temporary id tables. The Libraries fixture connects
 * a fresh module in SetUp, Fill lays out one library of eight tracks built to hit each filter
 * case, and Find runs every query three ways so that each result is checked against the others.
 * Tests expect the fixture's error list to stay empty, or to grow by exactly one entry for each
 * call meant to fail.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>

#include "track_db_fixture.h"

namespace {

/// A connected module; Fill() adds the search fixture to one library.
class Libraries : public TrackDb {
protected:
  void SetUp() override {
    TrackDb::SetUp();
    // Stops when the base setup skipped or failed, so Start never runs without a usable backend.
    if (IsSkipped() || HasFatalFailure()) return;
    Start(false);
  }
  void Start(bool ignoreAccents) {
    // Each call makes a new module. The accent option is set before Connect, and LibraryAccents
    // calls Start again to switch it.
    FDb = NewModule();
    FDb->SetSQLiteIgnoreAccents(ignoreAccents);
    Connect(*FDb);
    // The ping must succeed before any test runs. The report list is cleared afterwards, so
    // messages from connecting do not count against the test.
    ASSERT_TRUE(FDb->PingResult()) << Errors().join(u'\n').toStdString();
    FReports.clear();
  }

  struct TTrack {
    const char* Name;    // file name under /m/
    const char* Artist;
    const char* Title;
    int LengthMs;
    const char* Tags;    // nullptr: no per-track information (id-only row)
    bool Disabled;
    // Cue-in in ms, -1 for none. It is stored only when Tags is non-null. AB's 1000 shortens its
    // play length from 185000 to 184000 in TotalIsThePlayLength.
    int CueIn;
  };

  /// Eight tracks laid out for the search cases.
  int Fill(const QString& library = u"Main"_s) {
    // AB and "ab song" share "ab", and "ab song" can only match through its file name because its
    // artist is empty. "50%" and "500" test a literal percent, and "a_b", "axb" and "a|b" test a
    // literal underscore and escape character. c is the only disabled track, d has an accented
    // tag, and h has an accented artist and no per-track row.
    static const TTrack kTracks[] = {
        {"AB.mp3", "xABy", "t1", 185000, "rock\tpop", false, 1000},
        {"ab song.mp3", "", "", 186000, "", false, -1},
        {"c.mp3", "50%", "c", 187000, "jazz", true, -1},
        {"d.mp3", "500", "d", 120000, "Électro", false, -1},
        {"e.mp3", "a_b", "e", 1000, "", false, -1},
        {"f.mp3", "axb", "f", 1000, "", false, -1},
        {"g.mp3", "a|b", "g", 1000, "", false, -1},
        {"h.mp3", "Café", "h", 1000, nullptr, false, -1},
    };
    int lib = -1;
    EXPECT_TRUE(FDb->LibraryCreate(library, lib));
    for (const TTrack& t : kTracks) {
      const QString fn = u"/m/"_s + QString::fromUtf8(t.Name);
      // true creates the track id when the file is not known yet; later calls with false only look
      // it up.
      const int64_t id = FDb->GetTrackId(fn, true);
      EXPECT_TRUE(FDb->LibraryAddTrack(lib, id, fn));
      TPlaylistEntry e;
      e.Artist = QString::fromUtf8(t.Artist);
      e.Title = QString::fromUtf8(t.Title);
      // Only tracks with per-track information get genre "x", so the genre filter in the
      // three-filter case skips h.
      e.Genre = t.Tags ? u"x"_s : QString();
      e.Duration = t.LengthMs;
      // Tag data and length are cached as two separate kinds of entry; the length entry is what
      // the duration filter, sort and totals read.
      FDb->CacheSet(fn, id, e, crTag);
      FDb->CacheSet(fn, id, e, crLength);
      // h is skipped, which leaves it with an id and cache entries but no per-track row. Disabled
      // c gets BPM 90 and the rest 120, so the "bpm" case finds only c.
      if (t.Tags) {
        e.ExtW().TagsList = QString::fromUtf8(t.Tags);
        e.DisableSong = t.Disabled;
        e.CueIn = t.CueIn;
        e.ExtW().BPM = t.Disabled ? u"90"_s : u"120"_s;
        EXPECT_TRUE(FDb->SetTrackParams(id, e));
      }
    }
    return lib;
  }

  /// The file names (without "/m/") the query finds, sorted. The rows-only
  /// query and the separate total must give what the one query gives.
  QStringList Find(const TLibraryBuildQueryParams& p, int64_t* total = nullptr) {
    QVector<TLibraryTrack> list;
    int64_t len = -1;
    // The full query fills the list and the play-length total in one call.
    EXPECT_TRUE(FDb->LibrarySelect(FDb->LibraryBuildQuery(p), list, p, len)) << Errors().join(u'\n').toStdString();
    if (total) *total = len;
    QVector<TLibraryTrack> rows;
    // The rows-only query (false) must return the same ids and names in the same order.
    EXPECT_TRUE(FDb->LibrarySelect(FDb->LibraryBuildQuery(p, false), rows, p)) << Errors().join(u'\n').toStdString();
    EXPECT_EQ(rows.size(), list.size());
    for (qsizetype i = 0; i < std::min(rows.size(), list.size()); ++i) {
      EXPECT_EQ(rows[i].TrackId, list[i].TrackId);
      EXPECT_EQ(rows[i].FN, list[i].FN);
    }
    int64_t separate = -1;
    // The total computed on its own must equal the one returned with the rows.
    EXPECT_TRUE(FDb->LibrarySelectTotal(FDb->LibraryBuildQuery(p), p, separate));
    EXPECT_EQ(separate, len);
    QStringList names;
    // mid(3) strips the "/m/" prefix. The names are sorted because these queries have no ORDER BY.
    for (const TLibraryTrack& t : list) names << t.FN.mid(3);
    names.sort();
    return names;
  }
  // Keeps the order the ORDER BY clause gives, since that order is what SortKeys checks.
  QStringList Ordered(const TLibraryBuildQueryParams& p, TLibrarySortKey key, bool descending) {
    QVector<TLibraryTrack> list;
    int64_t len = 0;
    EXPECT_TRUE(FDb->LibrarySelect(FDb->LibraryBuildQuery(p) + u' ' + FDb->LibraryOrderBy(key, descending), list,
                                   p, len))
        << Errors().join(u'\n').toStdString();
    QStringList names;
    for (const TLibraryTrack& t : list) names << t.FN.mid(3);
    return names;
  }
};

TEST_P(Libraries, Lifecycle) {
  int rock = -1;
  // Starts at 7 to prove that a failed create sets the output back to -1, not just leaves it
  // alone.
  int empty = 7;
  EXPECT_FALSE(FDb->LibraryCreate(QString(), empty));
  EXPECT_EQ(empty, -1);
  ASSERT_TRUE(FDb->LibraryCreate(u"Rock"_s, rock));
  int jazz = -1;
  ASSERT_TRUE(FDb->LibraryCreate(u"Jazz"_s, jazz));
  EXPECT_EQ(Errors(), QStringList());
  int again = -1;
  // A second library with the same name fails and adds exactly one error, tagged with the call's
  // context.
  EXPECT_FALSE(FDb->LibraryCreate(u"Rock"_s, again));  // UNIQUE name
  EXPECT_EQ(again, -1);
  EXPECT_EQ(Errors().size(), 1);
  EXPECT_TRUE(Errors().value(0).endsWith(u"/Exec/LibraryCreate)"_s)) << Errors().value(0).toStdString();

  // The stale entry must be replaced, not appended to. The list comes back in name order, Jazz
  // before Rock.
  QVector<TLibraryListItem> list{{99, u"stale"_s}};
  FDb->LibraryGetList(list);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].Name, u"Jazz"_s);
  EXPECT_EQ(list[1].Id, rock);
  // Name lookup ignores case, both before and after the rename.
  EXPECT_EQ(FDb->LibraryGetIdByName(u"rock"_s), rock);
  EXPECT_EQ(FDb->LibraryGetIdByName(u"Blues"_s), -1);
  EXPECT_FALSE(FDb->LibraryRename(rock, QString()));
  EXPECT_TRUE(FDb->LibraryRename(rock, u"Blues"_s));
  EXPECT_EQ(FDb->LibraryGetIdByName(u"BLUES"_s), rock);

  const int64_t id = FDb->GetTrackId(u"/m/One.mp3"_s, true);
  EXPECT_TRUE(FDb->LibraryAddTrack(rock, id, u"/m/One.mp3"_s));
  // Adding the same member twice still returns true and keeps a single row.
  EXPECT_TRUE(FDb->LibraryAddTrack(rock, id, u"/m/One.mp3"_s));  // a duplicate is ignored
  EXPECT_FALSE(FDb->LibraryAddTrack(rock, -1, u"/m/none.mp3"_s));
  // Pre-filled so the test shows that LibrarySelect clears its output.
  QVector<TLibraryTrack> members{{5, u"stale"_s}};
  ASSERT_TRUE(FDb->LibrarySelect(rock, members));
  ASSERT_EQ(members.size(), 1);
  EXPECT_EQ(members[0].TrackId, id);
  EXPECT_EQ(members[0].FN, u"/m/One.mp3"_s);
  EXPECT_TRUE(FDb->LibraryDeleteTrack(rock, id));
  ASSERT_TRUE(FDb->LibrarySelect(rock, members));
  EXPECT_TRUE(members.isEmpty());
  EXPECT_TRUE(FDb->LibraryAddTrack(rock, id, u"/m/One.mp3"_s));
  EXPECT_TRUE(FDb->LibraryClear(rock));
  // LibraryClear empties the member table but keeps the library, which is then deleted on its own.
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM library_%1"_s.arg(rock)).toInt(), 0);

  EXPECT_TRUE(FDb->LibraryDelete(rock));
  EXPECT_EQ(FDb->LibraryGetIdByName(u"Blues"_s), -1);
  {
    // The module's lock is held around TableExists, which is called directly here rather than
    // through a public method.
    std::lock_guard lock(FDb->CS());
    EXPECT_FALSE(FDb->TableExists(u"library_%1"_s.arg(rock)));
  }
  // After deletion the select fails and reports, which brings the error count to two.
  EXPECT_FALSE(FDb->LibrarySelect(rock, members));  // reported: the table is gone
  EXPECT_EQ(Errors().size(), 2);
}

TEST_P(Libraries, FiltersMatchLiterallyAndOnTheFileName) {
  TLibraryBuildQueryParams base;
  base.LibraryId = Fill();
  struct TCase {
    const char* Name;
    void (*Set)(TLibraryBuildQueryParams&);
    QStringList Expected;
  };
  const QStringList all = {u"AB.mp3"_s, u"ab song.mp3"_s, u"c.mp3"_s, u"d.mp3"_s,
                           u"e.mp3"_s,  u"f.mp3"_s,       u"g.mp3"_s, u"h.mp3"_s};
  // "artist ab" finds AB through xABy and "ab song" through its file name. Duration 3:05 and 185
  // both match AB at 185000 and "ab song" at 186000. A trailing "a|" still finds a|b. BPM "abc"
  // finds nothing rather than failing. Enabled drops disabled c and also h, which has no per-track
  // row. Excluding rock drops AB and h. A blank tag string acts as no filter.
  const TCase cases[] = {
      {"no filter", [](TLibraryBuildQueryParams&) {}, all},
      {"artist ab, file-name fallback", [](auto& p) { p.Artist = u"ab"_s; }, {u"AB.mp3"_s, u"ab song.mp3"_s}},
      {"percent is literal", [](auto& p) { p.Artist = u"50%"_s; }, {u"c.mp3"_s}},
      {"underscore is literal", [](auto& p) { p.Artist = u"a_b"_s; }, {u"e.mp3"_s}},
      {"escape char is literal", [](auto& p) { p.Artist = u"a|b"_s; }, {u"g.mp3"_s}},
      {"trailing escape char", [](auto& p) { p.Artist = u"a|"_s; }, {u"g.mp3"_s}},
      {"title", [](auto& p) { p.Title = u"T1"_s; }, {u"AB.mp3"_s}},
      {"artist or title", [](auto& p) { p.ArtistTitle = u"xab"_s; }, {u"AB.mp3"_s}},
      {"artist, title or file", [](auto& p) { p.ArtistTitleFilename = u"f.mp"_s; }, {u"f.mp3"_s}},
      {"file name", [](auto& p) { p.Filename = u"AB S"_s; }, {u"ab song.mp3"_s}},
      {"duration m:ss", [](auto& p) { p.Duration = u"3:05"_s; }, {u"AB.mp3"_s, u"ab song.mp3"_s}},
      {"duration seconds", [](auto& p) { p.Duration = u"185"_s; }, {u"AB.mp3"_s, u"ab song.mp3"_s}},
      {"bpm", [](auto& p) { p.BPM = u"90"_s; }, {u"c.mp3"_s}},
      {"bpm not a number", [](auto& p) { p.BPM = u"abc"_s; }, {}},
      {"enabled", [](auto& p) { p.Enabled = true; },
       {u"AB.mp3"_s, u"ab song.mp3"_s, u"d.mp3"_s, u"e.mp3"_s, u"f.mp3"_s, u"g.mp3"_s}},
      {"tag", [](auto& p) { p.TagsString = u"pop"_s; }, {u"AB.mp3"_s}},
      {"all tags", [](auto& p) { p.TagsString = u"pop\trock"_s; }, {u"AB.mp3"_s}},
      {"all tags, one missing", [](auto& p) { p.TagsString = u"pop\tjazz"_s; }, {}},
      {"blank tags", [](auto& p) { p.TagsString = u" "_s; }, all},
      {"excluded tag drops rows without information",
       [](auto& p) { p.ExcludeTagsString = u"rock"_s; },
       {u"ab song.mp3"_s, u"c.mp3"_s, u"d.mp3"_s, u"e.mp3"_s, u"f.mp3"_s, u"g.mp3"_s}},
      {"three filters and tags",
       [](auto& p) {
         // Artist "a" alone matches most rows; genre "x" drops h, enabled drops c, and tag rock
         // leaves only AB.
         p.Artist = u"a"_s;
         p.Genre = u"x"_s;
         p.Enabled = true;
         p.TagsString = u"rock"_s;
       },
       {u"AB.mp3"_s}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from a copy of base, so filters set by one case never leak into the next.
    TLibraryBuildQueryParams p = base;
    c.Set(p);
    EXPECT_EQ(Find(p), c.Expected);
  }
  EXPECT_EQ(Errors(), QStringList());
}

TEST_P(Libraries, TotalIsThePlayLength) {
  TLibraryBuildQueryParams p;
  p.LibraryId = Fill();
  int64_t total = 0;
  Find(p, &total);
  // AB starts at its 1-s cue; h has an id-only row and still counts.
  EXPECT_EQ(total, 184000 + 186000 + 187000 + 120000 + 4 * 1000);
  // The library duration sums the raw lengths without the cue: 185000 here against 184000 in the
  // query total.
  EXPECT_EQ(FDb->LibraryGetDuration(p.LibraryId), 185000 + 186000 + 187000 + 120000 + 4 * 1000);
  // An unknown library id gives -1, while an empty library gives 0.
  EXPECT_EQ(FDb->LibraryGetDuration(-1), -1);
  // A track whose length is not cached yet adds nothing, and is counted.
  const QString query = FDb->LibraryBuildQuery(p);
  int64_t sum = -1, without = -1;
  // The extra output counts members without a cached length; all eight have one.
  ASSERT_TRUE(FDb->LibrarySelectTotal(query, p, sum, without));
  EXPECT_EQ(without, 0);
  // A member with no cache row leaves the sum unchanged and raises that count to 1, while still
  // showing up as a ninth row.
  const int64_t id = FDb->GetTrackId(u"/m/new.mp3"_s, true);
  ASSERT_TRUE(FDb->LibraryAddTrack(p.LibraryId, id, u"/m/new.mp3"_s));
  ASSERT_TRUE(FDb->LibrarySelectTotal(query, p, sum, without));
  EXPECT_EQ(sum, total);
  EXPECT_EQ(without, 1);
  QVector<TLibraryTrack> rows;
  ASSERT_TRUE(FDb->LibrarySelect(query, rows, p, sum, without));
  EXPECT_EQ(rows.size(), 9);
  EXPECT_EQ(without, 1);
  int empty = -1;
  ASSERT_TRUE(FDb->LibraryCreate(u"Empty"_s, empty));
  EXPECT_EQ(FDb->LibraryGetDuration(empty), 0);
  QVector<TLibraryTrack> list;
  // An empty query fails and zeroes the total. Setting the total to 5 first shows that
  // LibrarySelectTotal does the same.
  EXPECT_FALSE(FDb->LibrarySelect(QString(), list, p, total));
  EXPECT_EQ(total, 0);
  total = 5;
  EXPECT_FALSE(FDb->LibrarySelectTotal(QString(), p, total));
  EXPECT_EQ(total, 0);
}

TEST_P(Libraries, ASelectThatFailsAfterItsRowsLeavesNoneOfThem) {
  TLibraryBuildQueryParams p;
  p.LibraryId = Fill();
  // The rows are read when the closing COMMIT fails: none may stay behind.
  SetSqlFaultForTest(u"COMMIT"_s);
  // The stale row and total 5 show that both outputs are reset when the call fails.
  QVector<TLibraryTrack> list{{42, u"/stale.mp3"_s}};
  int64_t total = 5;
  EXPECT_FALSE(FDb->LibrarySelect(FDb->LibraryBuildQuery(p), list, p, total));
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(total, 0);
  list = {{42, u"/stale.mp3"_s}};
  EXPECT_FALSE(FDb->LibrarySelect(FDb->LibraryBuildQuery(p, false), list, p));
  EXPECT_TRUE(list.isEmpty());
  // An empty string turns the fault off again before the connection is used.
  SetSqlFaultForTest(QString());
  EXPECT_EQ(Find(p).size(), 8);  // and the connection still reads
}

TEST_P(Libraries, AllLibrariesAndTemporaryTables) {
  TLibraryBuildQueryParams all;
  // -2 searches across all libraries, and while none exist it yields no rows.
  all.LibraryId = -2;
  EXPECT_EQ(Find(all), QStringList());  // no library at all
  const int main = Fill();
  int second = -1;
  ASSERT_TRUE(FDb->LibraryCreate(u"Second"_s, second));
  // false only looks up the id that Fill created, without creating one.
  const int64_t shared = FDb->GetTrackId(u"/m/c.mp3"_s, false);
  ASSERT_TRUE(FDb->LibraryAddTrack(second, shared, u"/m/c.mp3"_s));
  const int64_t extra = FDb->GetTrackId(u"/m/z.mp3"_s, true);
  ASSERT_TRUE(FDb->LibraryAddTrack(second, extra, u"/m/z.mp3"_s));
  // "50" matches "50%" and "500". c belongs to both libraries but is listed once, and with the
  // filter cleared the eight tracks plus z give 9.
  all.Artist = u"50"_s;
  EXPECT_EQ(Find(all), (QStringList{u"c.mp3"_s, u"d.mp3"_s}));  // c is in both, once
  all.Artist.clear();
  EXPECT_EQ(Find(all).size(), 9);

  // A library row whose table is gone (MySQL commits DDL at once).
  Run(u"INSERT INTO libraries (name) VALUES ('Orphan')"_s);
  // A library row without a table must not break the search across all libraries.
  EXPECT_EQ(Find(all).size(), 9);
  EXPECT_TRUE(FDb->LibraryDelete(FDb->LibraryGetIdByName(u"Orphan"_s)));

  ASSERT_TRUE(FDb->LibraryCreateTempTable(u"my_ids"_s));
  // shared is inserted twice, yet the search over the temp table lists c once.
  ASSERT_TRUE(FDb->LibraryTempTableInsert(u"my_ids"_s, {{shared, u"/m/c.mp3"_s}, {extra, u"/m/z.mp3"_s},
                                                        {shared, u"/m/c.mp3"_s}}));
  TLibraryBuildQueryParams temp;
  // -1 with TempTableName makes the query read the member ids from the named temporary table.
  temp.LibraryId = -1;
  temp.TempTableName = u"my_ids"_s;
  EXPECT_EQ(Find(temp), (QStringList{u"c.mp3"_s, u"z.mp3"_s}));
  EXPECT_EQ(FDb->LibraryCheckCache(u"my_ids"_s), 1);  // z has no cache row
  // Creating a temp table that already exists leaves it empty.
  ASSERT_TRUE(FDb->LibraryCreateTempTable(u"my_ids"_s));  // emptied
  EXPECT_EQ(Find(temp), QStringList());
#ifdef NDEBUG
  // A name carrying a statement separator is refused: the built query comes back empty and the
  // table is not created.
  temp.TempTableName = u"x; DROP TABLE tracks2"_s;
  EXPECT_EQ(FDb->LibraryBuildQuery(temp), QString());
  EXPECT_FALSE(FDb->LibraryCreateTempTable(temp.TempTableName));
#endif
  // Fill's default name was "Main", and the lookup ignores case.
  EXPECT_EQ(main, FDb->LibraryGetIdByName(u"main"_s));
  EXPECT_EQ(Errors(), QStringList());
}

TEST_P(Libraries, SortKeys) {
  TLibraryBuildQueryParams p;
  p.LibraryId = Fill();
  // Every name contains a dot, so this file-name filter keeps all eight rows.
  p.Filename = u"."_s;
  // Empty artist first; "Café" sorts with the c's, between "a|b" and "xABy".
  const QStringList byArtist = Ordered(p, lskArtist, false);
  ASSERT_EQ(byArtist.size(), 8);
  EXPECT_EQ(byArtist.first(), u"ab song.mp3"_s);
  EXPECT_GT(byArtist.indexOf(u"h.mp3"_s), byArtist.indexOf(u"g.mp3"_s));
  EXPECT_LT(byArtist.indexOf(u"h.mp3"_s), byArtist.indexOf(u"AB.mp3"_s));
  EXPECT_EQ(Ordered(p, lskArtist, true).first(), u"AB.mp3"_s);
  // Longest first: c at 187000, then "ab song" at 186000, then AB at 185000.
  EXPECT_EQ(Ordered(p, lskLen2, true).mid(0, 3), (QStringList{u"c.mp3"_s, u"ab song.mp3"_s, u"AB.mp3"_s}));
  // "ab song.mp3" sorts before "AB.mp3" because after the shared "ab" a space (0x20) comes before
  // '.' (0x2E), whatever the case.
  EXPECT_EQ(Ordered(p, lskFilename, false).mid(0, 3), (QStringList{u"ab song.mp3"_s, u"AB.mp3"_s, u"c.mp3"_s}));
  EXPECT_EQ(FDb->LibraryOrderBy(lskNone, false), QString());
  // The third argument puts artist ahead of title. SQLite also gets the NOCASEACC collation, which
  // MariaDB does not.
  EXPECT_EQ(FDb->LibraryOrderBy(lskTitle, true, true),
            IsMy() ? u"ORDER BY artist, title DESC"_s : u"ORDER BY artist, title  COLLATE NOCASEACC DESC"_s);
  // Sorting by track number still returns all eight rows even though no track number was set.
  EXPECT_EQ(Ordered(p, lskTrackNumber, false).size(), 8);
  EXPECT_EQ(Errors(), QStringList());
}

TEST_P(Libraries, CallbackGivesFullRecords) {
  const int lib = Fill();
  std::vector<TPlaylistEntry> seen;
  // The callback runs once for each member with a full entry, which includes cached tags, length
  // and per-track values.
  ASSERT_TRUE(FDb->LibrarySelect(lib, [&](const TPlaylistEntry& t) { seen.push_back(t); }));
  ASSERT_EQ(seen.size(), 8u);
  const auto find = [&](const QString& fn) {
    return *std::find_if(seen.begin(), seen.end(), [&](const TPlaylistEntry& t) { return t.Filename == fn; });
  };
  const TPlaylistEntry ab = find(u"/m/AB.mp3"_s);
  EXPECT_EQ(ab.Artist, u"xABy"_s);
  EXPECT_EQ(ab.Duration, 185000);
  EXPECT_EQ(ab.CueIn, 1000);
  EXPECT_EQ(ab.Ext().BPM, u"120"_s);
  EXPECT_EQ(ab.Ext().TagsList, u"rock\tpop"_s);
  EXPECT_EQ(ab.TrackId, FDb->GetTrackId(u"/m/AB.mp3"_s, false));
  // h has no per-track row, so it gets defaults: CueIn -1, Rating 0, empty BPM. Its artist still
  // comes from the cache.
  const TPlaylistEntry h = find(u"/m/h.mp3"_s);  // id-only row
  EXPECT_EQ(h.Artist, u"Café"_s);
  EXPECT_EQ(h.CueIn, -1);
  EXPECT_EQ(h.Rating, 0);
  EXPECT_EQ(h.Ext().BPM, QString());
  EXPECT_EQ(FDb->LibrarySelectAllTracks().size(), 8);
  // The names this call returns are lower-cased, unlike the /m/AB.mp3 stored.
  EXPECT_EQ(FDb->LibrarySelectAllTracks().first().FN, FDb->LibrarySelectAllTracks().first().FN.toLower());
}

TEST_P(Libraries, BulkDeleteGoesThroughOneStatement) {
  int lib = -1;
  ASSERT_TRUE(FDb->LibraryCreate(u"Bulk"_s, lib));
  QVector<int64_t> ids;
  ASSERT_TRUE(FDb->Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"INSERT INTO library_%1 (track_id, fn) VALUES (:p0, :p1)"_s.arg(lib));
        // Ids 1..1200 are inserted, and every id not divisible by 6 is queued for deletion: 1000
        // ids, leaving the 200 multiples of 6.
        for (int i = 1; i <= 1200; ++i) {
          q.SetParam(u"p0"_s, i).SetParam(u"p1"_s, u"/m/%1.mp3"_s.arg(i));
          q.Exec();
          if (i % 6 != 0) ids.append(i);
        }
      },
      u"Fill"_s));
  ASSERT_EQ(ids.size(), 1000);
  QStringList statements;
  // The trace keeps only DELETE statements on library tables, so the count below shows all 1000
  // ids went in one statement.
  SetSqlTraceForTest([&](const QString& s) {
    if (s.startsWith(u"DELETE FROM library_"_s)) statements << s;
  });
  EXPECT_TRUE(FDb->LibraryDeleteTracks(lib, ids));
  SetSqlTraceForTest(nullptr);
  EXPECT_EQ(statements.size(), 1);
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM library_%1"_s.arg(lib)).toInt(), 200);
  // None of the surviving rows may be an id that was queued for deletion.
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM library_%1 WHERE MOD(track_id, 6) <> 0"_s.arg(lib)).toInt(), 0);
  // lib+100 has no table, so the delete fails and is reported under its context.
  EXPECT_FALSE(FDb->LibraryDeleteTracks(lib + 100, ids));  // no such table: reported, rolled back
  EXPECT_EQ(Errors().size(), 1);
  EXPECT_TRUE(Errors().value(0).endsWith(u"/LibraryDeleteTracks)"_s)) << Errors().value(0).toStdString();
}

TEST_P(Libraries, CleanupRemovesOnlyFilesThatAreReallyGone) {
  const QString root = FDir.File(u"Music"_s);
  QDir().mkpath(root + u"/Upper Case"_s);
  const auto touch = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
  };
  struct TTrackFile {
    QString Path;
    bool InLibrary;
    bool Exists;
    bool Removed;  // expected
  };
  // Files that are missing on disk are removed, whether or not they are members. The one under a
  // folder that does not exist is kept, and "Only Key" stays because it still exists on disk.
  const TTrackFile files[] = {
      {root + u"/Upper Case/Present.mp3"_s, true, true, false},
      {root + u"/Upper Case/Only Key.mp3"_s, false, true, false},  // known only by its lower-cased key
      {root + u"/Upper Case/Gone.mp3"_s, true, false, true},
      {root + u"/Upper Case/Gone Too.mp3"_s, false, false, true},
      {FDir.File(u"Unmounted/Disk/Away.mp3"_s), true, false, false},  // the folder is missing
  };
  int lib = -1;
  ASSERT_TRUE(FDb->LibraryCreate(u"Main"_s, lib));
  for (const TTrackFile& f : files) {
    if (f.Exists) {
      ASSERT_TRUE(touch(f.Path));
    }
    const int64_t id = FDb->GetTrackId(f.Path, true);
    TPlaylistEntry t;
    t.Title = u"x"_s;
    FDb->CacheSet(f.Path, id, t, crTag);
    if (f.InLibrary) {
      ASSERT_TRUE(FDb->LibraryAddTrack(lib, id, f.Path));
    }
  }
  std::vector<float> progress;
  QStringList statements;
  SetSqlTraceForTest([&](const QString& s) { statements << s; });
  // Returns the number of tracks removed: Gone and Gone Too.
  EXPECT_EQ(FDb->TracksCleanup([&](float p) { progress.push_back(p); }, lib), 2);
  SetSqlTraceForTest(nullptr);
  EXPECT_EQ(Errors(), QStringList());
  for (const TTrackFile& f : files) {
    SCOPED_TRACE(f.Path.toStdString());
    EXPECT_EQ(FDb->GetTrackId(f.Path, false) == -1, f.Removed);
  }
  // Three of the five cache rows remain, and the library keeps Present and Away.
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM taginfo"_s).toInt(), 3);
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM library_%1"_s.arg(lib)).toInt(), 2);
  // Six reports that never go down, the fifth at 75. The final 101 marks the end of the run.
  ASSERT_EQ(progress.size(), 6u);
  EXPECT_FLOAT_EQ(progress[4], 75.0f);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 101.0f);
  // VACUUM is issued only on SQLite.
  EXPECT_EQ(statements.contains(u"VACUUM"_s), !IsMy());

  // Nothing missing: nothing removed, still the end mark.
  progress.clear();
  // A second pass finds nothing left to remove but still ends with 101.
  EXPECT_EQ(FDb->TracksCleanup([&](float p) { progress.push_back(p); }, lib), 0);
  EXPECT_EQ(progress.back(), 101.0f);

  // A library without its table: the removal is rolled back and fails.
  ASSERT_TRUE(QFile::remove(files[0].Path));
  progress.clear();
  // Present is now gone from disk, but the run fails with -1. Its track stays because the removal
  // is rolled back, and no transaction is left open.
  EXPECT_EQ(FDb->TracksCleanup([&](float p) { progress.push_back(p); }, lib + 100), -1);
  EXPECT_EQ(progress.back(), 101.0f);
  EXPECT_EQ(Errors().size(), 1);
  EXPECT_TRUE(Errors().value(0).endsWith(u"/Cleanup)"_s)) << Errors().value(0).toStdString();
  EXPECT_NE(FDb->GetTrackId(files[0].Path, false), -1);
  EXPECT_EQ(FDb->Connection()->TransactionDepth(), 0);
}

TEST_P(Libraries, AddingWithInformationStoresWhatTheTwoCallsStore) {
  int lib = -1;
  ASSERT_TRUE(FDb->LibraryCreate(u"Main"_s, lib));
  TPlaylistEntry info;
  info.ExtW().DateAdded = u"2026-03-04 05:06:07"_s;
  info.ExtW().BPM = u"128"_s;
  info.CueIn = 1500;
  const int64_t apart = FDb->GetTrackId(u"/m/Apart.mp3"_s, true);
  const int64_t together = FDb->GetTrackId(u"/m/Together.mp3"_s, true);
  // apart gets its information and membership through two calls, together through one call with
  // info. The rows must come out identical.
  ASSERT_TRUE(FDb->SetTrackParams(apart, info));
  ASSERT_TRUE(FDb->LibraryAddTrack(lib, apart, u"/m/Apart.mp3"_s));
  ASSERT_TRUE(FDb->LibraryAddTrack(lib, together, u"/m/Together.mp3"_s, info));
  // A repeated add with info succeeds without adding a second member.
  ASSERT_TRUE(FDb->LibraryAddTrack(lib, together, u"/m/Together.mp3"_s, info));  // a duplicate member is ignored

  // Every column but the key and the name, NULLs included.
  const auto row = [&](int64_t id) {
    // Reads the whole tracks2 row through FSide. Column names are lower-cased so the "name=value"
    // strings compare the same way on both backends.
    TSqlQuery q(*FSide, u"SELECT * FROM tracks2 WHERE track_id=%1"_s.arg(id));
    q.Exec();
    QStringList values;
    if (!q.Next()) return values;
    for (int i = 0; i < q.ColumnCount(); ++i) {
      const QString name = q.ColumnName(i).toLower();
      if (name != u"track_id"_s && name != u"fn"_s)
        values << name + u'=' + (q.Value(i).isNull() ? u"NULL"_s : q.Value(i).toString());
    }
    return values;
  };
  const QStringList stored = row(together);
  EXPECT_EQ(stored, row(apart));
  EXPECT_TRUE(stored.contains(u"dateadded=2026-03-04 05:06:07"_s)) << stored.join(u' ').toStdString();
  // The stored row has valid set to 1 as well as the given values.
  EXPECT_TRUE(stored.contains(u"valid=1"_s));
  QVector<TLibraryTrack> members;
  ASSERT_TRUE(FDb->LibrarySelect(lib, members));
  ASSERT_EQ(members.size(), 2);
  // Members come back in track-id order, so the expected order depends on which id was created
  // first.
  EXPECT_EQ(members[0].FN + u'|' + members[1].FN, apart < together ? u"/m/Apart.mp3|/m/Together.mp3"_s
                                                                     : u"/m/Together.mp3|/m/Apart.mp3"_s);

  // A member that cannot be inserted takes the information with it.
  const int64_t refused = FDb->GetTrackId(u"/m/refused.mp3"_s, true);
  // Fails any statement containing "INTO library_", which is the member insert.
  SetSqlFaultForTest(u"INTO library_"_s);
  EXPECT_FALSE(FDb->LibraryAddTrack(lib, refused, u"/m/refused.mp3"_s, info));
  SetSqlFaultForTest(QString());
  EXPECT_FALSE(Errors().isEmpty());
  // The failed insert leaves dateadded NULL, so the information was rolled back with the
  // membership, and the library still holds 2 members.
  EXPECT_TRUE(Scalar(u"SELECT dateadded FROM tracks2 WHERE track_id=%1"_s.arg(refused)).isNull());
  EXPECT_EQ(Scalar(u"SELECT count(*) FROM library_%1"_s.arg(lib)).toInt(), 2);
  // Id -1 is refused with info just as without.
  EXPECT_FALSE(FDb->LibraryAddTrack(lib, -1, u"/m/none.mp3"_s, info));
}

TEST_P(Libraries, LastModifiedMark) {
  // With no data folder set the mark is 0.
  EXPECT_EQ(FDb->LibraryGetLastModified(), 0);  // no data folder
  // Setting the folder creates its Temp subfolder. A missing file, or one without a Modified
  // section, still reads as 0.
  FDb->SetUserDir(FDir.Path() + u'/');
  EXPECT_EQ(FDb->LibraryGetLastModified(), 0);
  EXPECT_TRUE(QDir(FDir.File(u"Temp"_s)).exists());
  FDir.Write(u"Temp/library.tmp"_s, "[Other]\nValue=5\n");
  EXPECT_EQ(FDb->LibraryGetLastModified(), 0);
  // The stored value is returned unchanged.
  FDir.Write(u"Temp/library.tmp"_s, "[Modified]\nValue=638400000000000000\n");
  EXPECT_EQ(FDb->LibraryGetLastModified(), 638400000000000000LL);
  ASSERT_TRUE(QFile::remove(FDir.File(u"Temp/library.tmp"_s)));
  // A folder at the file's path cannot be read, which gives -1 as opposed to 0 for a file that is
  // missing.
  ASSERT_TRUE(QDir().mkpath(FDir.File(u"Temp/library.tmp"_s)));  // cannot be read as a file
  EXPECT_EQ(FDb->LibraryGetLastModified(), -1);
}

// Every Libraries test runs once for each backend, named by the backend.
INSTANTIATE_TEST_SUITE_P(Backends, Libraries, ::testing::Values(TSqlBackend::SQLite, TSqlBackend::MariaDB),
                         [](const auto& info) {
                           return info.param == TSqlBackend::SQLite ? std::string("SQLite")
                                                                    : std::string("MariaDB");
                         });

/// Accents in the search on SQLite, with the replacement like off and on.
class LibraryAccents : public Libraries {};

TEST_P(LibraryAccents, OnlyTagTestsFollowTheSetting) {
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    // Clears the library table and all rows so that Fill starts again under the new accent
    // setting.
    Run(u"DROP TABLE IF EXISTS library_1; DELETE FROM libraries; DELETE FROM tracks2; DELETE FROM taginfo"_s);
    Start(ignore);
    TLibraryBuildQueryParams p;
    p.LibraryId = Fill();
    p.TagsString = u"electro"_s;
    // The tag "electro" finds d's "Électro" only when accents are ignored.
    EXPECT_EQ(Find(p), ignore ? QStringList{u"d.mp3"_s} : QStringList());
    p.TagsString.clear();
    // The text filters carry ESCAPE, which the engine's own like serves.
    p.Artist = u"cafe"_s;
    // "cafe" never finds "Café", whatever the setting. "CAFÉ" finds it, so case is ignored but the
    // accent is not.
    EXPECT_EQ(Find(p), QStringList());
    p.Artist = u"CAFÉ"_s;
    EXPECT_EQ(Find(p), QStringList{u"h.mp3"_s});
  }
}

// The accent setting is a SQLite option, so this suite runs on SQLite only.
INSTANTIATE_TEST_SUITE_P(Backends, LibraryAccents, ::testing::Values(TSqlBackend::SQLite),
                         [](const auto&) { return std::string("SQLite"); });

}  // namespace
