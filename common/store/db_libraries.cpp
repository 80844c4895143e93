// TdmSQLite: libraries, the library search query, temporary id tables and
// the cleanup of tracks whose files are gone.
#include "store/db_sqlite.h"
#include "store/db_values.h"

#include <QDir>
#include <QFileInfo>
#include <QMultiHash>
#include <QSet>

#include "foundation/hx_assert.h"
#include "foundation/hx_inifile.h"
#include "store/db_keyguard.h"

namespace {

using db_values::DoubleOr;
using db_values::IntOr;
using db_values::Text;

using namespace Qt::StringLiterals;

// Put in place of the FROM source when LibraryId is -2, and swapped for the union of every
// existing library table once the WHERE clause is complete. User text is only ever bound as
// parameters, so the first occurrence that sql.indexOf finds is this one.
const QString kAllLibrariesPlaceholder = u"__ALL_LIBRARIES_PLACEHOLDER__"_s;
// Name of the temporary table that LibraryDeleteTracks fills with the ids to delete.
const QString kDeleteTempIds = u"delete_temp_ids"_s;
// Name of the temporary table that TracksCleanup fills with the rows found missing. The DELETE
// statements in TracksCleanup spell this name out literally, so the two must stay the same.
const QString kCleanupTable = u"cleanup_table"_s;
// The file-name column of the search: tracks2's lower-cased full name.
const QString kFnColumn = u"T`.`fn"_s;
// Stands for "all libraries" when there is none, so the query selects no
// rows instead of failing on "()".
const QString kNoLibrarySource = u" (SELECT track_id, fn FROM tracks2 WHERE 1=0) "_s;

// Checks the backend of the given connection. LibraryBuildQuery and LibraryOrderBy instead ask the
// member IsMySQL(), because they have no connection at hand.
bool IsMy(const TSqlConnection& c) { return c.Backend() == TSqlBackend::MariaDB; }

// Each library's members live in their own table, named from the id: id 7 gives "library_7".
// ExistingLibraries compares this lower-cased form with the table names the database reports.
QString LibraryTable(int id) { return u"library_"_s + QString::number(id); }

// Binds ids as qlonglong so that 64-bit track ids keep their full range.
QVariant Id64(int64_t id) { return QVariant::fromValue<qlonglong>(id); }

// Both dialects skip a row that would break a UNIQUE or PRIMARY KEY constraint, so adding a track
// that is already a member does nothing.
QString InsertIgnore(bool mySql) { return mySql ? u"INSERT IGNORE "_s : u"INSERT OR IGNORE "_s; }

/// A substring test of column against the parameter; the parameter comes
/// escaped with "|" (see LikeValue).
QString Like(bool mySql, const QString& column, const QString& param) {
  // MySQL compares the column as it is. The SQLite form lower-cases the column, because LikeValue
  // has already lower-cased the operand. For example, Like(false, kFnColumn, "fn") gives
  // LCASE(`T`.`fn`) LIKE '%' || :fn || '%' ESCAPE '|'.
  if (mySql) return u'`' + column + u"` LIKE CONCAT('%', :"_s + param + u", '%') ESCAPE '|'"_s;
  return u"LCASE(`"_s + column + u"`) LIKE '%' || :"_s + param + u" || '%' ESCAPE '|'"_s;
}

/// A search text as a LIKE operand: the escape character itself, "%" and
/// "_" are escaped, so every character is matched literally; lower-cased
/// to meet LCASE on SQLite.
QString LikeValue(const QString& text) {
  // The order matters: "|" is doubled first, so the escapes added for "%" and "_" are not doubled
  // again. For example, "50%_A|b" becomes "50|%|_a||b".
  QString v = text;
  v.replace(u'|', u"||"_s);
  v.replace(u'%', u"|%"_s);
  v.replace(u'_', u"|_"_s);
  return v.toLower();
}

// A text that is not an integer counts as 0. This covers the empty halves of inputs such as "3:"
// or ":20".
int IntOrZero(const QString& text) {
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok ? v : 0;
}

/// "m:ss" or plain seconds.
int64_t SecondsFromText(const QString& text) {
  // For example, "3:25" gives 3*60+25 = 205, "90" gives 90, "3:xx" gives 180, and "abc" gives 0.
  const qsizetype colon = text.indexOf(u':');
  if (colon < 0) return IntOrZero(text);
  return int64_t(IntOrZero(text.left(colon))) * 60 + IntOrZero(text.mid(colon + 1));
}

// Tags are tab-separated. An empty string still gives one empty element, which is why
// LibraryBuildQuery checks the trimmed text before it adds any tag tests.
QStringList SplitTags(const QString& tags) { return tags.split(u'\t'); }

/// A step of the cleanup failed and was reported by that step.
struct TCleanupFailed {};

// Table names are spliced into the SQL text, not bound, so only a plain identifier may pass. Any
// other name fails here and the caller returns its failure value.
bool CheckIdentifier(const QString& name) {
  VERIFY_OR_DEBUG_ASSERT(SqlIsPlainIdentifier(name)) { return false; }
  return true;
}

}  // namespace

// Lists the libraries, in name order, that have both a row in libraries and an actual library_N
// table. It runs inside the caller's Exec on the connection it is given.
QVector<TLibraryListItem> TdmSQLite::ExistingLibraries(TSqlConnection& c) {
  QSet<QString> tables;
  {
    // Table names are collected lower-cased, so the match with LibraryTable does not depend on how
    // the server reports case.
    TSqlQuery q(c, IsMy(c) ? u"SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()"_s
                           : u"SELECT name FROM sqlite_master WHERE type='table'"_s);
    q.Exec();
    while (q.Next()) tables.insert(q.Value(0).toString().toLower());
  }
  QVector<TLibraryListItem> list;
  TSqlQuery q(c, u"SELECT id, name FROM libraries ORDER BY name ASC"_s);
  q.Exec();
  while (q.Next()) {
    const TLibraryListItem item{q.Value(0).toInt(), q.Value(1).toString()};
    if (tables.contains(LibraryTable(item.Id))) list.append(item);
  }
  return list;
}

// Sets id to the new library's id only when the whole Exec succeeded; otherwise id stays -1. An
// empty name is refused before any database work.
bool TdmSQLite::LibraryCreate(const QString& name, int& id) {
  id = -1;
  if (name.isEmpty()) return false;
  int created = -1;
  try {
    const bool done = Exec(
        [&](TSqlConnection& c) {
          // The id is read back by name rather than from the insert, and then used to name the new
          // member table. If the lookup finds nothing, "Not inserted" is thrown inside the Exec
          // body.
          TSqlQuery insert(c, u"INSERT INTO libraries (name) VALUES (:p0)"_s);
          insert.SetParam(u"p0"_s, name);
          insert.Exec();
          TSqlQuery select(c, u"SELECT id FROM libraries WHERE name=:p0"_s);
          select.SetParam(u"p0"_s, name);
          const QVariant v = select.ExecScalar();
          if (v.isNull()) throw Exception(u"Not inserted"_s);
          created = v.toInt();
          c.ExecDirect(u"CREATE TABLE "_s + LibraryTable(created) + u" (id INTEGER PRIMARY KEY"_s +
                       (IsMy(c) ? u" AUTO_INCREMENT"_s : QString()) + u", track_id INT UNIQUE, fn TEXT)"_s);
        },
        u"LibraryCreate"_s);
    // created is copied out only on success, so a failed Exec never leaves a half-valid id in the
    // caller's variable.
    if (done) id = created;
    return done;
  } catch (const Exception&) {
    // Any Exception that leaves Exec, including the "Not inserted" one, is reported here, and the
    // call gives false.
    HandleDatabaseError(u"LibraryCreate"_s);
    return false;
  }
}

// Renames the library row only. The member table is keyed by id, so its name does not change. An
// empty new name is refused.
bool TdmSQLite::LibraryRename(int id, const QString& newName) {
  if (newName.isEmpty()) return false;
  return Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"UPDATE libraries SET name=:p1 WHERE id=:p0"_s);
        q.SetParam(u"p0"_s, id);
        q.SetParam(u"p1"_s, newName);
        q.Exec();
      },
      u"LibraryRename"_s);
}

// Drops the member table before deleting the library row, inside one Exec.
bool TdmSQLite::LibraryDelete(int id) {
  return Exec(
      [&](TSqlConnection& c) {
        // IF EXISTS: on MySQL a row can outlive its table (DDL commits at
        // once), and such a row must still be deletable.
        c.ExecDirect(u"DROP TABLE IF EXISTS "_s + LibraryTable(id));
        // This runs even when the table was already gone, so an orphaned row is removed too.
        TSqlQuery q(c, u"DELETE FROM libraries WHERE id=:p0"_s);
        q.SetParam(u"p0"_s, id);
        q.Exec();
      },
      u"LibraryDelete"_s);
}

// Removes every member but keeps both the table and the library row.
bool TdmSQLite::LibraryClear(int libraryId) {
  return Exec([&](TSqlConnection& c) { c.ExecDirect(u"DELETE FROM "_s + LibraryTable(libraryId)); },
              u"LibraryClear"_s);
}

// list is emptied first and filled only when the read succeeds, so a failure leaves it empty
// rather than partly filled.
void TdmSQLite::LibraryGetList(QVector<TLibraryListItem>& list) {
  list.clear();
  QVector<TLibraryListItem> read;
  const bool done = Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"SELECT id, name FROM libraries ORDER BY name ASC"_s);
        q.Exec();
        while (q.Next()) read.append({q.Value(0).toInt(), q.Value(1).toString()});
      },
      u"LibraryGetList"_s, TSqlTxKind::Read);
  if (done) list = std::move(read);
}

// The match ignores case and returns the first hit in name order. It returns -1 when no library
// matches, or when the list could not be read.
int TdmSQLite::LibraryGetIdByName(const QString& name) {
  QVector<TLibraryListItem> list;
  LibraryGetList(list);
  for (const TLibraryListItem& item : list)
    if (item.Name.compare(name, Qt::CaseInsensitive) == 0) return item.Id;
  return -1;
}

// track_id is UNIQUE in the member table, so adding the same track twice is ignored through
// InsertIgnore. Each library's table name gives its own SQL text for PrepareCached.
bool TdmSQLite::LibraryAddTrack(int libraryId, int64_t trackId, const QString& fn) {
  // -1 is "no id" (for instance a name whose key clashes): as a member it
  // would take the one -1 slot of the library's UNIQUE column.
  if (trackId == -1) return false;
  return Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c);
        q.PrepareCached(InsertIgnore(IsMy(c)) + u"INTO "_s + LibraryTable(libraryId) +
                        u" (track_id, fn) VALUES (:p0, :p1)"_s);
        q.SetParam(u"p0"_s, Id64(trackId));
        q.SetParam(u"p1"_s, fn);
        q.Exec();
      },
      u"LibraryAddTrack"_s);
}

// Looks up the track id of fn's lower-cased key. If some library already holds that id under a
// different exact name, it returns -1 and puts that name in holder. For example, asking for
// "/m/A.mp3" while a library holds "/m/a.mp3" gives holder "/m/a.mp3" and -1.
int64_t TdmSQLite::SharedKeyTrackId(const QString& fn, QString& holder) {
  holder.clear();
  if (!PingResult()) return -1;
  int64_t id = -1;
  const bool done = Exec(
      [&](TSqlConnection& c) {
        id = LookupTrackId(c, fn.toLower(), true, nullptr);
        if (id == -1) return;
        // The row is the first member's: a library table keeps its name.
        for (const TLibraryListItem& library : ExistingLibraries(c)) {
          TSqlQuery q(c);
          q.PrepareCached(u"SELECT fn FROM "_s + LibraryTable(library.Id) + u" WHERE track_id=:p0"_s);
          q.SetParam(u"p0"_s, Id64(id));
          const QString member = q.ExecScalar().toString();
          // The comparison is case-sensitive: the member's own spelling counts as a clash, while
          // an empty result means this library does not hold the id.
          if (!member.isEmpty() && member != fn) {
            holder = member;
            id = -1;
            return;
          }
        }
      },
      u"SharedKeyTrackId"_s, TSqlTxKind::Write);
  // It returns -1 on a failed ping or a failed Exec, even if an id was found before the failure.
  return done ? id : -1;
}

bool TdmSQLite::LibraryDeleteTrack(int libraryId, int64_t trackId) {
  return Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"DELETE FROM "_s + LibraryTable(libraryId) + u" WHERE track_id=:p0"_s);
        q.SetParam(u"p0"_s, Id64(trackId));
        q.Exec();
      },
      u"LibraryDeleteTrack"_s);
}

// Holds the connection lock for the whole transaction, so the temporary-table helpers and the
// DELETE all run within one transaction on this connection.
bool TdmSQLite::LibraryDeleteTracks(int libraryId, const QVector<int64_t>& tracks) {
  if (!PingResult()) return false;
  std::lock_guard lock(CS());
  TSqlConnection* c = Connection();
  if (!c || !c->IsOpen()) return false;
  try {
    TSqlTransaction tx(*c);
    QVector<TLibraryTrack> ids;
    ids.reserve(tracks.size());
    // Only the ids matter for the delete, so the names are left empty.
    for (int64_t id : tracks) ids.append({id, QString()});
    // Each reports its own failure; the whole deletion is then undone.
    if (!LibraryCreateTempTable(kDeleteTempIds) || !LibraryTempTableInsert(kDeleteTempIds, ids)) return false;
    // A single DELETE against the id table replaces one statement per track.
    c->ExecDirect(u"DELETE FROM "_s + LibraryTable(libraryId) + u" WHERE track_id IN (SELECT t.track_id FROM "_s +
                  kDeleteTempIds + u" t)"_s);
    tx.Commit();
    return true;
  } catch (const ESqlError&) {
    HandleDatabaseError(u"LibraryDeleteTracks"_s);
    return false;
  }
}

// Fills list from the member table with the names as they were added, not the lower-cased keys.
// list is left empty on failure.
bool TdmSQLite::LibrarySelect(int libraryId, QVector<TLibraryTrack>& list) {
  list.clear();
  QVector<TLibraryTrack> read;
  const bool done = Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"SELECT track_id, fn FROM "_s + LibraryTable(libraryId) + u" L"_s);
        q.Exec();
        while (q.Next()) read.append({q.AsInt64(0), q.AsText(1)});
      },
      u"LibrarySelect/Id"_s, TSqlTxKind::Read);
  if (done) list = std::move(read);
  return done;
}

// Every LibrarySelect and LibrarySelectTotal overload taking a query goes through RunLibraryQuery.
// Passing a null pointer skips that output.
bool TdmSQLite::LibrarySelect(const QString& query, QVector<TLibraryTrack>& list,
                              const TLibraryBuildQueryParams& params, int64_t& totalLen) {
  return RunLibraryQuery(query, params, &list, &totalLen, u"LibrarySelect/Q"_s);
}

bool TdmSQLite::LibrarySelect(const QString& query, QVector<TLibraryTrack>& list,
                              const TLibraryBuildQueryParams& params) {
  return RunLibraryQuery(query, params, &list, nullptr, u"LibrarySelect/Q"_s);
}

bool TdmSQLite::LibrarySelectTotal(const QString& query, const TLibraryBuildQueryParams& params,
                                   int64_t& totalLen) {
  return RunLibraryQuery(query, params, nullptr, &totalLen, u"LibrarySelectTotal"_s);
}

bool TdmSQLite::LibrarySelect(const QString& query, QVector<TLibraryTrack>& list,
                              const TLibraryBuildQueryParams& params, int64_t& totalLen, int64_t& withoutLength) {
  return RunLibraryQuery(query, params, &list, &totalLen, u"LibrarySelect/Q"_s, &withoutLength);
}

bool TdmSQLite::LibrarySelectTotal(const QString& query, const TLibraryBuildQueryParams& params,
                                   int64_t& totalLen, int64_t& withoutLength) {
  return RunLibraryQuery(query, params, nullptr, &totalLen, u"LibrarySelectTotal"_s, &withoutLength);
}

// Runs a query built by LibraryBuildQuery. It binds its named parameters from params, then
// collects rows and/or the sum of the third column. When totalLen or withoutLength is wanted, the
// query must have been built with playLength, so that column 2 is len2.
bool TdmSQLite::RunLibraryQuery(const QString& query, const TLibraryBuildQueryParams& params,
                                QVector<TLibraryTrack>* list, int64_t* totalLen, const QString& operation,
                                int64_t* withoutLength) {
  // All outputs are reset before anything else, so an empty query or a failure leaves an empty
  // list and zero totals.
  if (list) list->clear();
  if (totalLen) *totalLen = 0;
  if (withoutLength) *withoutLength = 0;
  int64_t missing = 0;
  if (query.isEmpty()) return false;
  const QStringList include = SplitTags(params.TagsString);
  const QStringList exclude = SplitTags(params.ExcludeTagsString);
  // Maps each parameter name that LibraryBuildQuery gives a Like test to its search text. These
  // keys must match the parameter names used there.
  const QHash<QString, const QString*> texts = {
      {u"artist"_s, &params.Artist},   {u"title"_s, &params.Title},
      {u"artisttitle"_s, &params.ArtistTitle}, {u"artisttitlefilename"_s, &params.ArtistTitleFilename},
      {u"album"_s, &params.Album},     {u"year"_s, &params.Year},
      {u"genre"_s, &params.Genre},     {u"comment"_s, &params.Comment},
      {u"fn"_s, &params.Filename},     {u"language"_s, &params.Language}};
  int64_t total = 0;
  const bool done = Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, query);
        // Every named parameter in the query is looked at. A name that matches neither the text
        // map nor a tag prefix is left unbound.
        for (const QString& name : q.ParamNames()) {
          const QString lower = name.toLower();
          if (const auto it = texts.constFind(lower); it != texts.cend()) {
            q.SetParam(name, LikeValue(**it));
            continue;
          }
          // Tags go in as they are: the tag tests have no ESCAPE clause.
          const auto tag = [&](const QString& prefix, const QStringList& tags) {
            if (!lower.startsWith(prefix)) return;
            bool ok = false;
            // For example, "tag_include_2" binds include[2]. An index out of range, or a suffix
            // that is not a number, leaves the parameter unbound.
            const int index = lower.mid(prefix.size()).toInt(&ok);
            if (ok && index >= 0 && index < tags.size()) q.SetParam(name, tags[index]);
          };
          tag(u"tag_include_"_s, include);
          tag(u"tag_exclude_"_s, exclude);
        }
        q.Exec();
        // Straight into the caller's list, with no second list to move: a
        // list that held rows keeps its buffer through the clear() above.
        while (q.Next()) {
          if (list) list->append(TLibraryTrack{q.AsInt64(0), q.AsText(1)});
          if (!totalLen) continue;
          // A number as it is; only a server that sends text is parsed.
          const QVariant len = q.Value(2);
          qlonglong n = 0;
          if (len.typeId() == QMetaType::LongLong) {
            n = len.toLongLong();
          } else {
            bool ok = false;
            n = len.toString().toLongLong(&ok);
            if (!ok) n = 0;
          }
          total += n;
          if (n <= 0) ++missing;
        }
      },
      operation, TSqlTxKind::Read);
  // On failure the list is cleared again, since rows may already have been appended directly
  // during the loop.
  if (!done) {
    if (list) list->clear();
    return false;
  }
  if (totalLen) *totalLen = total;
  if (withoutLength) *withoutLength = missing;
  return true;
}

// Calls callback once per member row, joined with tracks2 and taginfo. The same entry t is reset
// and refilled for each row, while ext is built fresh and handed over with SetExt.
bool TdmSQLite::LibrarySelect(int libraryId, const TLibrarySelectCallback& callback) {
  return Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"SELECT L.fn lfn, T.track_id tid, T.*, I.* FROM "_s + LibraryTable(libraryId) +
                           u" L LEFT JOIN tracks2 T ON T.track_id = L.track_id "
                           u"LEFT JOIN taginfo I ON I.track_id = L.track_id"_s);
        q.Exec();
        TPlaylistEntry t;
        while (q.Next()) {
          t.Reset();
          TPlaylistEntryExt ext;
          // The file name comes from the member table's lfn (the name as added), not from
          // tracks2's lower-cased fn.
          t.Filename = Text(q.Value(u"lfn"_s));
          db_values::ReadTagTexts(q, t);
          t.Duration = IntOr(q.Value(u"length"_s), 0);
          ext.DateAdded = Text(q.Value(u"dateadded"_s));
          ext.BPM = Text(q.Value(u"bpm"_s));
          t.Rating = IntOr(q.Value(u"rating"_s), 0);
          ext.Language = Text(q.Value(u"language"_s));
          t.Gender = IntOr(q.Value(u"gender"_s), 0);
          t.PlayCount = IntOr(q.Value(u"playcount"_s), 0);
          ext.DateLastPlayed = Text(q.Value(u"lastplayed"_s));
          ext.Identifier = Text(q.Value(u"identifier"_s));
          ext.StartDate = Text(q.Value(u"startdate"_s));
          ext.EndDate = Text(q.Value(u"enddate"_s));
          ext.TagsList = Text(q.Value(u"tagslist"_s));
          // Cue points missing from the row take kCueNotSet through IntOr's fallback, not 0.
          t.CueIn = IntOr(q.Value(u"cuein"_s), kCueNotSet);
          t.CueOut = IntOr(q.Value(u"cueout"_s), kCueNotSet);
          t.FadeIn = IntOr(q.Value(u"fadein"_s), kCueNotSet);
          t.FadeOut = IntOr(q.Value(u"fadeout"_s), kCueNotSet);
          t.MixPoint = IntOr(q.Value(u"mixpoint"_s), kCueNotSet);
          t.HookIn = IntOr(q.Value(u"hookin"_s), kCueNotSet);
          t.HookOut = IntOr(q.Value(u"hookout"_s), kCueNotSet);
          for (int i = 1; i <= 5; ++i) ext.KVField[i] = Text(q.Value(u"field%1"_s.arg(i)));
          // What the export of selected rows writes, so both exports agree.
          t.Level = DoubleOr(q.Value(u"level"_s), 0.0);
          ext.AlbumArtist = Text(q.Value(u"albumartist"_s));
          ext.Composer = Text(q.Value(u"composer"_s));
          ext.Copyright = Text(q.Value(u"copyright"_s));
          ext.TrackNumber = Text(q.Value(u"tracknumber"_s));
          // With LEFT JOIN, a member row that has no tracks2 row gives a NULL tid, which becomes
          // -1.
          t.TrackId = q.Value(u"tid"_s).isNull() ? -1 : q.Value(u"tid"_s).toLongLong();
          t.SetExt(std::move(ext));
          callback(t);
        }
      },
      u"LibrarySelect/Cb"_s, TSqlTxKind::Read);
}

// Returns every row of tracks2, whose fn is the lower-cased key. The list is empty on failure.
QVector<TLibraryTrack> TdmSQLite::LibrarySelectAllTracks() {
  QVector<TLibraryTrack> list;
  const bool done = Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"SELECT track_id, fn FROM tracks2"_s);
        q.Exec();
        while (q.Next()) list.append({q.AsInt64(0), q.AsText(1)});
      },
      u"LibrarySelAll"_s, TSqlTxKind::Read);
  if (!done) list.clear();
  return list;
}

// Sums taginfo.length over the library's members. It returns 0 for an empty library (SUM gives
// NULL), and -1 for library -1, an unhandled filter, or a failed query.
int64_t TdmSQLite::LibraryGetDuration(int libraryId, TLibraryDurationFilter filter) {
  if (libraryId == -1) return -1;
  QString condition;
  switch (filter) {
    case ldfAll:
      condition = u"1=1"_s;
      break;
  }
  // Only ldfAll sets a condition. Any other filter value reaches this check with an empty
  // condition and gets -1.
  VERIFY_OR_DEBUG_ASSERT(!condition.isEmpty()) { return -1; }
  int64_t result = -1;
  Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"SELECT SUM(T.length) FROM taginfo T INNER JOIN "_s + LibraryTable(libraryId) +
                           u" L ON T.track_id=L.track_id WHERE "_s + condition);
        const QVariant sum = q.ExecScalar();
        // The sum is read through its text form, so either a numeric or a text value from the
        // backend gives the same number.
        result = sum.isNull() ? 0 : sum.toString().toLongLong();
      },
      u"LibraryGetDuration"_s, TSqlTxKind::Read);
  return result;
}

// Builds the search SQL. Its source is all libraries for LibraryId -2, the caller's temporary
// table for -1, and otherwise library_N. Search values are left as named parameters for
// RunLibraryQuery to bind. An empty string means the temporary table name was refused.
QString TdmSQLite::LibraryBuildQuery(const TLibraryBuildQueryParams& p, bool playLength) {
  QString source;
  if (p.LibraryId == -2) {
    source = kAllLibrariesPlaceholder;
  } else if (p.LibraryId == -1) {
    if (!CheckIdentifier(p.TempTableName)) return QString();
    // The temporary table name comes from the caller and is spliced into the SQL, hence the
    // CheckIdentifier test above.
    source = p.TempTableName;
  } else {
    source = LibraryTable(p.LibraryId);
  }
  const bool my = IsMySQL();
  // len2, the play length. COALESCE: a row made only for an id has NULL
  // cue points, which would make the length NULL and drop it from the total.
  // Without len2, SQLite drops the joins that no filter needs.
  QString sql =
      (playLength ? u"SELECT L.track_id, L.fn, CASE COALESCE(T.CueOut, -1) WHEN -1 THEN   CASE COALESCE(T.CueIn, -1) "
                    u"WHEN -1     THEN I.length     ELSE I.length - T.CueIn   END   ELSE   CASE COALESCE(T.CueIn, -1) "
                    u"WHEN -1     THEN T.CueOut     ELSE T.CueOut - T.CueIn   END END len2 FROM "_s
                  : u"SELECT L.track_id, L.fn FROM "_s) +
      source +
      u" L LEFT JOIN tracks2 T ON T.track_id = L.track_id LEFT JOIN taginfo I ON I.track_id = L.track_id "
      u"WHERE TRUE "_s;

  QStringList conditions;
  // A file-name match counts only for rows whose artist and title are both empty, so tagged files
  // are found by their tags alone.
  const auto noTags = u"((`artist` = '') AND (`title` = '') AND (%1))"_s;
  if (!p.Artist.isEmpty())
    conditions << u"( "_s + Like(my, u"artist"_s, u"artist"_s) + u" OR "_s +
                      noTags.arg(Like(my, kFnColumn, u"artist"_s)) + u" )"_s;
  if (!p.Title.isEmpty())
    conditions << u"( "_s + Like(my, u"title"_s, u"title"_s) + u" OR "_s +
                      noTags.arg(Like(my, kFnColumn, u"title"_s)) + u" )"_s;
  if (!p.ArtistTitle.isEmpty())
    conditions << u"( "_s + Like(my, u"title"_s, u"artisttitle"_s) + u" OR "_s +
                      Like(my, u"artist"_s, u"artisttitle"_s) + u" OR "_s +
                      noTags.arg(Like(my, kFnColumn, u"artisttitle"_s)) + u" )"_s;
  // Unlike the fields above, this one matches the file name even when the row has tags.
  if (!p.ArtistTitleFilename.isEmpty())
    conditions << u"( "_s + Like(my, u"title"_s, u"artisttitlefilename"_s) + u" OR "_s +
                      Like(my, u"artist"_s, u"artisttitlefilename"_s) + u" OR "_s +
                      Like(my, kFnColumn, u"artisttitlefilename"_s) + u" )"_s;
  if (p.Enabled) conditions << u"`disablesong` = 0"_s;
  const std::pair<const QString*, const char16_t*> columns[] = {{&p.Album, u"album"},
                                                                {&p.Year, u"year"},
                                                                {&p.Genre, u"genre"},
                                                                {&p.Comment, u"comment"},
                                                                {&p.Language, u"language"}};
  // For these columns, the column name also serves as the parameter name. RunLibraryQuery relies
  // on that when it binds "album", "year" and so on.
  for (const auto& [value, column] : columns)
    if (!value->isEmpty()) conditions << Like(my, QString::fromUtf16(column), QString::fromUtf16(column));
  if (!p.BPM.isEmpty()) {
    bool ok = false;
    const int bpm = p.BPM.toInt(&ok);
    // The BPM is spliced in as a number, not as a parameter. A text that is not a number compares
    // with -2.
    conditions << u"`bpm` = "_s + QString::number(ok ? bpm : -2);
  }
  if (!p.Filename.isEmpty()) conditions << Like(my, kFnColumn, u"fn"_s);
  const auto within = [](const QString& column, const QString& text) {
    // A one-second window in milliseconds. For example, "3:25" gives `length` BETWEEN 205000 AND
    // 206000.
    const int64_t ms = SecondsFromText(text) * 1000;
    return u'`' + column + u"` BETWEEN "_s + QString::number(ms) + u" AND "_s + QString::number(ms + 1000);
  };
  if (!p.Duration.isEmpty()) conditions << within(u"length"_s, p.Duration);
  if (!p.Intro.isEmpty()) conditions << within(u"intro"_s, p.Intro);
  // tagslist is wrapped in tabs, so a tag matches only as a whole entry. "rock" matches
  // "pop\trock" as "\tpop\trock\t", but not "rockabilly".
  const QString tagColumn = my ? u"CONCAT(CHAR(9), T.tagslist, CHAR(9))"_s : u"CHAR(9) || T.tagslist || CHAR(9)"_s;
  const auto tagPattern = [my](const QString& param) {
    return my ? u"CONCAT('%', CHAR(9), :"_s + param + u", CHAR(9), '%')"_s
              : u"'%' || CHAR(9) || :"_s + param + u" || CHAR(9) || '%'"_s;
  };
  if (!p.TagsString.trimmed().isEmpty()) {
    const QStringList tags = SplitTags(p.TagsString);
    for (int i = 0; i < tags.size(); ++i)
      conditions << tagColumn + u" LIKE "_s + tagPattern(u"tag_include_"_s + QString::number(i));
  }
  if (!p.ExcludeTagsString.trimmed().isEmpty()) {
    const QStringList tags = SplitTags(p.ExcludeTagsString);
    for (int i = 0; i < tags.size(); ++i)
      conditions << tagColumn + u" NOT LIKE "_s + tagPattern(u"tag_exclude_"_s + QString::number(i));
  }
  // Every condition is ANDed after "WHERE TRUE", so an empty list still leaves valid SQL.
  for (const QString& c : conditions) sql += u" AND "_s + c;

  if (p.LibraryId == -2) {
    QVector<TLibraryListItem> libraries;
    // Only tables that exist: a MySQL library row can outlive its table.
    Exec([&](TSqlConnection& c) { libraries = ExistingLibraries(c); }, u"LibraryGetList"_s, TSqlTxKind::Read);
    QStringList parts;
    for (const TLibraryListItem& library : libraries)
      parts << u"SELECT track_id, fn FROM "_s + LibraryTable(library.Id) + u' ';
    // UNION removes duplicate (track_id, fn) pairs, so a track held by two libraries under the
    // same name appears once. With no libraries, an empty source is used instead.
    const QString all = parts.isEmpty() ? kNoLibrarySource : u" ("_s + parts.join(u" UNION "_s) + u") "_s;
    sql.replace(sql.indexOf(kAllLibrariesPlaceholder), kAllLibrariesPlaceholder.size(), all);
  }
  return sql;
}

// Chooses the dialect from this database's backend and forwards the choice.
QString TdmSQLite::LibraryOrderBy(TLibrarySortKey key, bool descending, bool titleSortArtist) {
  return LibraryOrderByFor(IsMySQL() ? aiMySQL : aiSQLite, key, descending, titleSortArtist);
}

QString TdmSQLite::LibraryOrderByFor(TAddInfoStorageType storage, TLibrarySortKey key, bool descending,
                                     bool titleSortArtist) {
  const bool my = storage == aiMySQL;
  // These storage types sort through the NOCASEACC collation; MySQL sorts by its own collation.
  const bool collate = storage == aiAPE || storage == aiSQLite || storage == aiFile || storage == aiFileSubdir;
  QString column;
  switch (key) {
    // lskNone gives an empty string, meaning no ORDER BY clause.
    case lskNone: return QString();
    case lskArtist: column = u"artist"_s; break;
    case lskTitle: column = titleSortArtist ? u"artist, title"_s : u"title"_s; break;
    case lskAlbum: column = u"album"_s; break;
    case lskYear: column = u"year"_s; break;
    case lskGenre: column = u"genre"_s; break;
    case lskComment: column = u"comment"_s; break;
    case lskLen2: column = u"len2"_s; break;
    case lskFilename: column = u"`T`.`fn`"_s; break;
    case lskDateAdded: column = u"dateadded"_s; break;
    case lskLastPlayed: column = u"lastplayed"_s; break;
    case lskPlayCount: column = u"playcount"_s; break;
    case lskStartDate: column = u"startdate"_s; break;
    case lskEndDate: column = u"enddate"_s; break;
    case lskTagsList: column = u"tagslist"_s; break;
    case lskLevel: column = u"level"_s; break;
    case lskDisableSong: column = u"disablesong"_s; break;
    case lskIntro: column = u"intro"_s; break;
    case lskOutro: column = u"outro"_s; break;
    case lskHookIn: column = u"hookin"_s; break;
    case lskHookOut: column = u"hookout"_s; break;
    case lskVoiceIns: column = u"voiceins"_s; break;
    case lskRating: column = u"rating"_s; break;
    case lskField1: column = u"field1"_s; break;
    case lskField2: column = u"field2"_s; break;
    case lskField3: column = u"field3"_s; break;
    case lskField4: column = u"field4"_s; break;
    case lskField5: column = u"field5"_s; break;
    case lskBPM: column = u"bpm"_s; break;
    case lskGender: column = u"gender"_s; break;
    case lskLanguage: column = u"language"_s; break;
    case lskPublisher: column = u"publisher"_s; break;
    case lskAlbumArtist: column = u"albumartist"_s; break;
    case lskComposer: column = u"composer"_s; break;
    case lskCopyright: column = u"copyright"_s; break;
    case lskTrackNumber:
      // Track numbers are stored as text. Casting them makes "10" sort after "9" rather than after
      // "1".
      column = my ? u"CAST(tracknumber AS SIGNED)"_s : u"CAST(tracknumber AS INTEGER)"_s;
      break;
    case lskLyrics: column = u"lyrics"_s; break;
  }
  // A key the switch does not handle leaves column empty and yields an empty string.
  VERIFY_OR_DEBUG_ASSERT(!column.isEmpty()) { return QString(); }
  return u"ORDER BY "_s + column + u' ' + (collate ? u" COLLATE NOCASEACC "_s : QString()) +
         (descending ? u"DESC"_s : u"ASC"_s);
}

bool TdmSQLite::LibraryCreateTempTable(const QString& name) {
  if (!CheckIdentifier(name)) return false;
  return Exec(
      [&](TSqlConnection& c) {
        // IF NOT EXISTS followed by DELETE makes the call repeatable: a table left from an earlier
        // call on this connection is emptied rather than causing a failure.
        c.ExecDirect(u"CREATE TEMPORARY TABLE IF NOT EXISTS "_s + name + u" (track_id INTEGER PRIMARY KEY, fn TEXT)"_s);
        c.ExecDirect(u"DELETE FROM "_s + name);
      },
      u"LibraryCrtTmp"_s);
}

bool TdmSQLite::LibraryTempTableInsert(const QString& table, const QVector<TLibraryTrack>& values) {
  if (!CheckIdentifier(table)) return false;
  return Exec(
      [&](TSqlConnection& c) {
        // One prepared statement is run once per value. track_id is the PRIMARY KEY, so repeated
        // ids are skipped through InsertIgnore.
        TSqlQuery q(c, InsertIgnore(IsMy(c)) + u"INTO "_s + table + u" (track_id, fn) VALUES (:p0, :p1)"_s);
        for (const TLibraryTrack& v : values) {
          q.SetParam(u"p0"_s, Id64(v.TrackId));
          q.SetParam(u"p1"_s, v.FN);
          q.Exec();
        }
      },
      u"LibraryTempIns"_s);
}

// Counts the rows of table that also have a taginfo row. It returns -1 for a refused name or a
// failed query.
int TdmSQLite::LibraryCheckCache(const QString& table) {
  if (!CheckIdentifier(table)) return -1;
  int count = -1;
  Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"SELECT count(*) FROM "_s + table + u" T, taginfo I WHERE T.track_id = I.track_id"_s);
        count = q.ExecScalar().toInt();
      },
      u"LibraryCheckCache"_s, TSqlTxKind::Read);
  return count;
}

// Reads [Modified] Value from Temp/library.tmp under the user folder, creating Temp on the way. It
// returns 0 with no user folder or no numeric value, and -1 when reading the file throws.
int64_t TdmSQLite::LibraryGetLastModified() {
  const QString dir = UserDir();
  if (dir.isEmpty()) return 0;
  const QString temp = QDir(dir).filePath(u"Temp"_s);
  QDir().mkpath(temp);
  try {
    const TMemIniFile ini(QDir(temp).filePath(u"library.tmp"_s));
    bool ok = false;
    const qlonglong v = ini.ReadString(u"Modified"_s, u"Value"_s, QString()).toLongLong(&ok);
    return ok ? v : 0;
  } catch (const Exception&) {
    return -1;
  }
}

// Runs in three phases: read all keys and member names, check files on disk without the lock
// (progress 0–75), then delete the missing rows in one transaction. It returns the number of
// tracks2 rows deleted, or -1 when the read or the delete phase failed. Progress 101 marks the end
// either way.
int TdmSQLite::TracksCleanup(const TCleanupCallback& callback, int libraryId) {
  const auto progress = [&](float percent) {
    if (callback) callback(percent);
  };
  struct TRow {
    int64_t Id;
    QString Key;  // tracks2.fn, lower-cased
  };
  std::vector<TRow> rows;
  QMultiHash<int64_t, QString> realNames;  // track id -> names as added to libraries
  // Every library's member names are gathered, not only libraryId's. A track is present if any
  // library's spelling of it exists.
  const bool read = Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"SELECT fn, track_id FROM tracks2"_s);
        q.Exec();
        while (q.Next()) rows.push_back({q.Value(1).toLongLong(), q.Value(0).toString()});
        q.Close();
        for (const TLibraryListItem& library : ExistingLibraries(c)) {
          TSqlQuery l(c, u"SELECT track_id, fn FROM "_s + LibraryTable(library.Id));
          l.Exec();
          while (l.Next()) realNames.insert(l.Value(0).toLongLong(), l.Value(1).toString());
        }
      },
      u"Cleanup"_s, TSqlTxKind::Read);
  if (!read) {
    progress(101);
    return -1;
  }

  // The existence scan runs without the lock: on a network share it takes
  // minutes, and every database call of the programs would wait for it.
  // Keys are lower-cased, so they are never taken for file names: a file is
  // there when one of its names as added exists, or when the key resolves
  // on disk ignoring case. A row whose folder is gone (unmounted media) is
  // kept.
  QVector<TLibraryTrack> missing;
  TCaseInsensitiveResolver resolver;
  // With no rows the loop does not run, so the division by a zero count is never reached.
  const double count = double(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRow& row = rows[i];
    bool present = false;
    for (auto it = realNames.constFind(row.Id); it != realNames.cend() && it.key() == row.Id && !present; ++it)
      present = QFileInfo::exists(*it);
    // Only rrFileMissing marks a row. rrFolderMissing keeps it, as described above. For example, a
    // key on an unmounted drive stays.
    if (!present && resolver.Resolve(row.Key) == TCaseInsensitiveResolver::rrFileMissing)
      missing.append({row.Id, row.Key});
    progress(float(double(i + 1) / count * 75.0));
  }

  int removed = -1;
  if (PingResult()) {
    std::lock_guard lock(CS());
    TSqlConnection* c = Connection();
    if (c && c->IsOpen()) {
      try {
        {
          TSqlTransaction tx(*c);
          // Both report their own failure; the transaction then rolls back.
          if (!LibraryCreateTempTable(kCleanupTable) || !LibraryTempTableInsert(kCleanupTable, missing))
            throw TCleanupFailed();
          // A row renamed or re-created since the scan is no longer the one
          // found missing.
          c->ExecDirect(u"DELETE FROM cleanup_table WHERE NOT EXISTS (SELECT 1 FROM tracks2 x WHERE "
                        u"x.track_id = cleanup_table.track_id AND x.fn = cleanup_table.fn)"_s);
          // RowsAffected is read right after this statement, so the result counts tracks2 rows
          // only.
          TSqlQuery del(*c, u"DELETE FROM tracks2 WHERE track_id IN (SELECT t.track_id FROM cleanup_table t)"_s);
          del.Exec();
          const int64_t deleted = del.RowsAffected();
          c->ExecDirect(u"DELETE FROM taginfo WHERE track_id IN (SELECT t.track_id FROM cleanup_table t)"_s);
          // tracks2 and taginfo lose the rows for every library, while membership is removed only
          // from libraryId's table.
          c->ExecDirect(u"DELETE FROM "_s + LibraryTable(libraryId) +
                        u" WHERE track_id IN (SELECT t.track_id FROM cleanup_table t)"_s);
          tx.Commit();
          // removed is set after the commit and before VACUUM, so a failing VACUUM is reported but
          // still returns the deleted count.
          removed = int(deleted);
        }
        // MySQL has no VACUUM (its tables reclaim space themselves).
        if (!IsMy(*c)) c->ExecDirect(u"VACUUM"_s);
      } catch (const TCleanupFailed&) {
      } catch (const ESqlError&) {
        HandleDatabaseError(u"Cleanup"_s);
      }
    }
  }
  // Reached on both success and failure, so a progress display always sees the end.
  progress(101);
  return removed;
}
