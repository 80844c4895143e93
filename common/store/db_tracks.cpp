// TdmSQLite: track ids, the host's per-track information (tracks2) and the
// tag and length cache (taginfo).
#include "store/db_sqlite.h"
#include "store/db_values.h"

#include <QRandomGenerator>
#include <array>
#include <limits>
#include <optional>

#include "foundation/hx_utils.h"
#include "store/db_keyguard.h"

std::atomic<TdmSQLite*> dmSQLite{nullptr};

namespace {

using db_values::IntOr;
using db_values::Text;
using db_values::DoubleOr;

using namespace Qt::StringLiterals;

// A cached part stays current while the file is less than 10 s newer than
// the write time stored with it (days, the host's time base).
constexpr double kCacheFreshDays = 10.0 / 86400.0;

QString InsertIgnore(bool mySql) { return mySql ? u"INSERT IGNORE "_s : u"INSERT OR IGNORE "_s; }

/// "fn = :param" for the dialect. MySQL's fn carries the host's
/// utf8mb4_unicode_ci collation, which takes "é" for "e" (and "ß" for
/// "ss"): the first comparison finds the row through the index, the binary
/// one keeps only the exact key, so one file never gets another's id.
QString FnEquals(bool mySql, const QString& param) {
  const QString p = u':' + param;
  return mySql ? u"fn=%1 AND fn=%1 COLLATE utf8mb4_bin"_s.arg(p) : u"fn="_s + p;
}

bool IsMy(const TSqlConnection& c) { return c.Backend() == TSqlBackend::MariaDB; }

/// The per-track fields of t from a tracks2 row, with the host's defaults
/// for NULL and unconvertible values.
void ReadTrackRow(const TSqlQuery& q, TPlaylistEntry& t) {
  TPlaylistEntryExt ext = t.Ext();
  ext.BPM = Text(q.Value(u"bpm"_s));
  t.Rating = IntOr(q.Value(u"rating"_s), 0);
  t.Gender = IntOr(q.Value(u"gender"_s), 0);
  ext.Language = Text(q.Value(u"language"_s));
  ext.DateLastPlayed = Text(q.Value(u"lastplayed"_s));
  t.PlayCount = IntOr(q.Value(u"playcount"_s), 0);
  t.Intro = IntOr(q.Value(u"intro"_s), kCueNotSet);
  t.Outro = IntOr(q.Value(u"outro"_s), kCueNotSet);
  t.CueIn = IntOr(q.Value(u"cuein"_s), kCueNotSet);
  t.CueOut = IntOr(q.Value(u"cueout"_s), kCueNotSet);
  t.FadeIn = IntOr(q.Value(u"fadein"_s), kCueNotSet);
  t.FadeOut = IntOr(q.Value(u"fadeout"_s), kCueNotSet);
  t.MixPoint = IntOr(q.Value(u"mixpoint"_s), kCueNotSet);
  t.HookIn = IntOr(q.Value(u"hookin"_s), kCueNotSet);
  t.HookOut = IntOr(q.Value(u"hookout"_s), kCueNotSet);
  t.Level = DoubleOr(q.Value(u"level"_s), 0.0);
  ext.Identifier = Text(q.Value(u"identifier"_s));
  t.DisableSong = IntOr(q.Value(u"disablesong"_s), 0) != 0;
  ext.StartDate = Text(q.Value(u"startdate"_s));
  ext.EndDate = Text(q.Value(u"enddate"_s));
  static const QString kFields[] = {u"field1"_s, u"field2"_s, u"field3"_s, u"field4"_s, u"field5"_s};
  for (int i = 1; i <= 5; ++i) ext.KVField[i] = Text(q.Value(kFields[i - 1]));
  t.VoiceIns = IntOr(q.Value(u"voiceins"_s), kCueNotSet);
  ext.VoiceInsParams = Text(q.Value(u"voiceinsparams"_s));
  ext.DateAdded = Text(q.Value(u"dateadded"_s));
  ext.TagsList = Text(q.Value(u"tagslist"_s));
  ext.LastPlayedHistory = Text(q.Value(u"lastplayedhistory"_s));
  t.MixStart = IntOr(q.Value(u"mixstart"_s), kCueNotSet);
  t.TrackId = q.Value(u"track_id"_s).toLongLong();
  t.SetExt(std::move(ext));
}

/// ":p0" to ":p31" without the colon, made once: the hot calls bind them per row.
const QString& ParamName(int i) {
  static const auto kNames = [] {
    std::array<QString, 32> names;
    for (int n = 0; n < 32; ++n) names[n] = u"p%1"_s.arg(n);
    return names;
  }();
  return kNames[i];
}

/// The write statement's parameters :p1 to :p31, in the host's order.
void BindTrackRow(TSqlQuery& q, const TPlaylistEntry& t) {
  const TPlaylistEntryExt& x = t.Ext();
  const QVariant values[] = {x.BPM,        t.Rating,     t.Gender,     x.Language,  x.DateLastPlayed,
                             t.PlayCount,  t.Intro,      t.Outro,      t.CueIn,     t.CueOut,
                             t.FadeIn,     t.FadeOut,    t.MixPoint,   t.HookIn,    t.HookOut,
                             t.Level,      x.Identifier, t.DisableSong ? 1 : 0,     x.StartDate,
                             x.EndDate,    x.KVField[1], x.KVField[2], x.KVField[3], x.KVField[4],
                             x.KVField[5], t.VoiceIns,   x.VoiceInsParams,          x.DateAdded,
                             x.TagsList,   x.LastPlayedHistory,        t.MixStart};
  static_assert(std::size(values) == 31);
  for (int i = 0; i < 31; ++i) q.SetParam(ParamName(i + 1), values[i]);
}

const QString kUpdateTrack =
    u"UPDATE tracks2 SET valid=1, bpm=:p1, rating=:p2, gender=:p3, language=:p4, lastplayed=:p5, "
    u"playcount=:p6, intro=:p7, outro=:p8, cuein=:p9, cueout=:p10, fadein=:p11, fadeout=:p12, "
    u"mixpoint=:p13, hookin=:p14, hookout=:p15, level=:p16, identifier=:p17, disablesong=:p18, "
    u"startdate=:p19, enddate=:p20, field1=:p21, field2=:p22, field3=:p23, field4=:p24, field5=:p25, "
    u"voiceins=:p26, voiceinsparams=:p27, dateadded=:p28, tagslist=:p29, lastplayedhistory=:p30, "
    u"mixstart=:p31  WHERE track_id=:p0"_s;

// The cache rows by part (tags, length, both). A new row is made whole by
// its insert; a row that exists keeps the columns a write does not name
// (the host's own, say) and gets the update.
const QString kTagColumns =
    u"modified_tag, title, artist, album, year, comment, genre, replaygain_t, replaygain_a, publisher, "
    u"albumartist, composer, copyright, tracknumber, lyrics"_s;
const QString kTagValues = u":p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8, :p9, :p10, :p11, :p12, :p13, :p14, :p15"_s;
const QString kInsertTags = u"INTO taginfo (track_id, "_s + kTagColumns + u") VALUES (:p0, "_s + kTagValues + u')';
const QString kInsertLength = u"INTO taginfo (track_id, length, modified_len) VALUES (:p0, :p1, :p2)"_s;
const QString kInsertTagsAndLength = u"INTO taginfo (track_id, "_s + kTagColumns + u", length, modified_len) VALUES (:p0, "_s +
                                     kTagValues + u", :p16, :p1)"_s;
const QString kUpdateTags =
    u"UPDATE taginfo SET modified_tag=:p1, title=:p2, artist=:p3, album=:p4, year=:p5, comment=:p6, "
    u"genre=:p7, replaygain_t=:p8, replaygain_a=:p9, publisher=:p10, albumartist=:p11, composer=:p12, "
    u"copyright=:p13, tracknumber=:p14, lyrics=:p15 WHERE track_id=:p0"_s;
const QString kUpdateLength = u"UPDATE taginfo SET length=:p1, modified_len=:p2 WHERE track_id=:p0"_s;
// Both parts at once, one file time for both.
const QString kUpdateTagsAndLength =
    u"UPDATE taginfo SET modified_tag=:p1, title=:p2, artist=:p3, album=:p4, year=:p5, comment=:p6, "
    u"genre=:p7, replaygain_t=:p8, replaygain_a=:p9, publisher=:p10, albumartist=:p11, composer=:p12, "
    u"copyright=:p13, tracknumber=:p14, lyrics=:p15, length=:p16, modified_len=:p1 WHERE track_id=:p0"_s;

}  // namespace

bool TdmSQLite::KeyIsShared(const QString& fn) {
  if (!FKeyGuard->Shared(fn)) return false;
  if (FKeyGuard->FirstReport(fn.toLower())) {
    if (const TErrorNotificationEvent handler = OnError())
      handler(this, u"Files that differ only in case share one track key; its information is not used for: "_s + fn,
              ntInfo);
  }
  return true;
}

int64_t TdmSQLite::LookupTrackId(TSqlConnection& c, const QString& key, bool create, bool* created) {
  const bool my = IsMy(c);
  static const QString kSelect[2] = {u"SELECT track_id FROM tracks2 WHERE "_s + FnEquals(false, u"p"_s),
                                     u"SELECT track_id FROM tracks2 WHERE "_s + FnEquals(true, u"p"_s)};
  TSqlQuery select(c);
  select.PrepareCached(kSelect[my ? 1 : 0]);
  select.SetParam(u"p"_s, key);
  QVariant id = select.ExecScalar();
  if (!id.isNull()) return id.toLongLong();
  if (!create) return -1;
  TSqlQuery insert(c);
  bool inserted = false;
  if (!my) {
    // The new row's id comes with the insert: no second look-up for every
    // new file. An ignored insert returns no row.
    insert.PrepareCached(u"INSERT OR IGNORE INTO tracks2 (fn) VALUES (:p0) RETURNING track_id"_s);
    insert.SetParam(u"p0"_s, key);
    id = insert.ExecScalar();
    if (!id.isNull()) {
      if (created) *created = true;
      return id.toLongLong();
    }
  } else {
    insert.PrepareCached(InsertIgnore(my) + u"INTO tracks2 (fn) VALUES (:p0)"_s);
    insert.SetParam(u"p0"_s, key);
    insert.Exec();
    inserted = insert.RowsAffected() == 1;
  }
  id = select.ExecScalar();
  if (!id.isNull()) {
    if (created) *created = inserted;
    return id.toLongLong();
  }
  // The insert was ignored for a name the server's collation takes for
  // another stored one: no id rather than the other file's.
  if (FKeyGuard->FirstReport(key)) {
    if (const TErrorNotificationEvent handler = OnError())
      handler(this, u"Track key clashes with another stored name; its information is not used for: "_s + key,
              ntInfo);
  }
  return -1;
}

int64_t TdmSQLite::GetTrackId(const QString& fn, bool createIfNotExists) {
  bool created = false;
  return GetTrackId(fn, createIfNotExists, created);
}

int64_t TdmSQLite::GetTrackId(const QString& fn, bool createIfNotExists, bool& created) {
  created = false;
  if (!PingResult() || KeyIsShared(fn)) return -1;
  int64_t id = -1;
  bool made = false;
  const bool done =
      Exec([&](TSqlConnection& c) { id = LookupTrackId(c, fn.toLower(), createIfNotExists, &made); },
           u"GetTrackId"_s, createIfNotExists ? TSqlTxKind::Write : TSqlTxKind::Read);
  created = done && made;
  return done ? id : -1;
}

QString TdmSQLite::GetTrackFN(int64_t id) {
  QString fn;
  const bool done = Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c);
        q.PrepareCached(u"SELECT fn FROM tracks2 WHERE track_id=:p"_s);
        q.SetParam(u"p"_s, QVariant::fromValue<qlonglong>(id));
        fn = Text(q.ExecScalar());
      },
      u"GetTrackFN"_s, TSqlTxKind::Read);
  return done ? fn : QString();
}

bool TdmSQLite::GetTrackParams(int64_t trackId, TPlaylistEntry& t, bool& valid) {
  valid = false;
  if (!PingResult()) return false;
  std::lock_guard lock(CS());
  TSqlConnection* c = Connection();
  if (!c || !c->IsOpen()) return false;
  try {
    // On SQLite in a transaction, whose start makes sure the connection
    // still reads the shared file and not a log another program deleted:
    // the editors write this row back whole. A server needs no such check.
    std::optional<TSqlTransaction> tx;
    if (c->Backend() == TSqlBackend::SQLite) tx.emplace(*c, TSqlTxKind::Read);
    TSqlQuery q(*c);
    q.PrepareCached(u"SELECT * FROM tracks2 WHERE track_id=:p"_s);
    q.SetParam(u"p"_s, QVariant::fromValue<qlonglong>(trackId));
    q.Exec();
    if (q.Next() && IntOr(q.Value(u"valid"_s), -1) == 1) {
      // Filled into a copy: a conversion that throws must not leave t half-written.
      TPlaylistEntry filled = t;
      ReadTrackRow(q, filled);
      t = std::move(filled);
      valid = true;
    }
    q.Close();
    if (tx) tx->Commit();
    return true;
  } catch (const ESqlError&) {
    HandleDatabaseError(u"GetTrackParams"_s);
    return false;
  }
}

bool TdmSQLite::SetTrackParams(int64_t trackId, const TPlaylistEntry& t) {
  if (trackId == -1 || !PingResult()) return false;
  std::lock_guard lock(CS());
  TSqlConnection* c = Connection();
  if (!c || !c->IsOpen()) return false;
  try {
    TSqlTransaction tx(*c);
    TSqlQuery q(*c);
    q.PrepareCached(kUpdateTrack);
    q.SetParam(u"p0"_s, QVariant::fromValue<qlonglong>(trackId));
    BindTrackRow(q, t);
    q.Exec();
    const int64_t rows = q.RowsAffected();
    tx.Commit();
    return rows == 1;
  } catch (const ESqlError&) {
    HandleDatabaseError(u"SetTrackParams"_s);
    return false;
  }
}

bool TdmSQLite::LibraryAddTrack(int libraryId, int64_t trackId, const QString& fn, const TPlaylistEntry& info) {
  if (trackId == -1) return false;
  return Exec(
      [&](TSqlConnection& c) {
        // The statements share their parameters: the member's name is :fn,
        // the row's fields :p1 to :p31.
        TSqlQuery q(c);
        q.PrepareCached(kUpdateTrack + u"; "_s + InsertIgnore(IsMy(c)) + u"INTO library_"_s +
                        QString::number(libraryId) + u" (track_id, fn) VALUES (:p0, :fn)"_s);
        q.SetParam(ParamName(0), QVariant::fromValue<qlonglong>(trackId));
        BindTrackRow(q, info);
        q.SetParam(u"fn"_s, fn);
        q.Exec();
      },
      u"LibraryAddTrack"_s);
}

bool TdmSQLite::DelTrackParams(const QString& fn) {
  if (!PingResult() || KeyIsShared(fn)) return false;
  return Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"UPDATE tracks2 SET valid=0 WHERE "_s + FnEquals(IsMy(c), u"p"_s));
        q.SetParam(u"p"_s, fn.toLower());
        q.Exec();
      },
      u"DelTrackParams"_s);
}

bool TdmSQLite::RenameTrack(const QString& fn, const QString& newFn) {
  if (!PingResult()) return false;
  const int64_t id = GetTrackId(fn, false);
  if (id == -1) return true;
  QVector<TLibraryListItem> libraries;
  // Only tables that exist: on MySQL a library row can outlive its table
  // (DDL commits at once), and one missing table would undo the rename.
  if (!Exec([&](TSqlConnection& c) { libraries = ExistingLibraries(c); }, u"LibraryGetList"_s, TSqlTxKind::Read))
    return false;
  return Exec(
      [&](TSqlConnection& c) {
        TSqlQuery q(c, u"UPDATE tracks2 SET fn=:p1 WHERE track_id=:p2"_s);
        q.SetParam(u"p1"_s, newFn.toLower());
        q.SetParam(u"p2"_s, QVariant::fromValue<qlonglong>(id));
        q.Exec();
        for (const TLibraryListItem& library : libraries) {
          TSqlQuery l(c, u"UPDATE library_%1 SET fn=:p1 WHERE track_id=:p2"_s.arg(library.Id));
          l.SetParam(u"p1"_s, newFn);
          l.SetParam(u"p2"_s, QVariant::fromValue<qlonglong>(id));
          l.Exec();
        }
      },
      u"RenameTrack"_s);
}

bool TdmSQLite::DeleteTrack(int64_t trackId) {
  if (!PingResult() || trackId < 0) return false;
  QVector<TLibraryListItem> libraries;
  if (!Exec([&](TSqlConnection& c) { libraries = ExistingLibraries(c); }, u"LibraryGetList"_s, TSqlTxKind::Read))
    return false;
  return Exec(
      [&](TSqlConnection& c) {
        const QVariant id = QVariant::fromValue<qlonglong>(trackId);
        for (const TLibraryListItem& library : libraries) {
          TSqlQuery l(c, u"DELETE FROM library_%1 WHERE track_id=:p1"_s.arg(library.Id));
          l.SetParam(u"p1"_s, id);
          l.Exec();
        }
        for (const QString& table : {u"taginfo"_s, u"tracks2"_s}) {
          TSqlQuery q(c, u"DELETE FROM "_s + table + u" WHERE track_id=:p1"_s);
          q.SetParam(u"p1"_s, id);
          q.Exec();
        }
      },
      u"DeleteTrack"_s);
}

bool TdmSQLite::CopyTrack(const QString& fn, const QString& newFn, bool* createdRow) {
  if (createdRow) *createdRow = false;
  if (!PingResult()) return false;
  const int64_t from = GetTrackId(fn, false);
  if (from == -1) return true;
  TPlaylistEntry t;
  bool valid = false;
  if (!GetTrackParams(from, t, valid)) return false;
  if (!valid) return true;
  bool created = false;
  const int64_t to = GetTrackId(newFn, true, created);
  if (createdRow) *createdRow = created;
  if (to == -1) return false;
  return to == from || SetTrackParams(to, t);
}

bool TdmSQLite::ReadCacheRow(const QString& fn, int64_t trackId, const QString& select,
                             const std::function<void(TSqlQuery&)>& read) {
  if (!PingResult()) return false;
  if (trackId == -1 && KeyIsShared(fn)) return false;
  // Only try: list fills and loaders must never wait behind a long
  // operation such as a cleanup; a busy lock is a cache miss.
  std::unique_lock lock(CS(), std::try_to_lock);
  if (!lock.owns_lock()) return false;
  TSqlConnection* c = Connection();
  if (!c || !c->IsOpen()) return false;
  try {
    TSqlTransaction tx(*c, TSqlTxKind::Read);
    if (trackId == -1) trackId = LookupTrackId(*c, fn.toLower(), false);
    if (trackId == -1) return false;
    TSqlQuery q(*c);
    q.PrepareCached(select);
    q.SetParam(u"p0"_s, QVariant::fromValue<qlonglong>(trackId));
    q.Exec();
    if (!q.Next()) return false;
    read(q);
    q.Close();
    tx.Commit();
    return true;
  } catch (const ESqlError&) {
    HandleDatabaseError(u"CacheGet"_s);
    return false;
  }
}

TCacheItem TdmSQLite::CacheGet(const QString& fn, int64_t trackId, TPlaylistEntry& t,
                               std::optional<TDateTime> knownTime) {
  TCacheItem found;
  ReadCacheRow(fn, trackId, u"SELECT * FROM taginfo WHERE track_id=:p0"_s, [&](TSqlQuery& q) {
    bool tagCurrent = true;
    bool lengthCurrent = true;
    if (!SkipCacheValidation()) {
      const TDateTime fileTime = knownTime ? *knownTime : GetFileWriteTime(fn);
      tagCurrent = fileTime - DoubleOr(q.Value(u"modified_tag"_s), 0.0) < kCacheFreshDays;
      lengthCurrent = fileTime - DoubleOr(q.Value(u"modified_len"_s), 0.0) < kCacheFreshDays;
    }
    if (tagCurrent && !q.Value(u"title"_s).isNull()) {
      db_values::ReadTagTexts(q, t);
      TPlaylistEntryExt ext = t.Ext();
      ext.ReplayGain_T = Text(q.Value(u"replaygain_t"_s));
      ext.ReplayGain_A = Text(q.Value(u"replaygain_a"_s));
      ext.Publisher = Text(q.Value(u"publisher"_s));
      ext.AlbumArtist = Text(q.Value(u"albumartist"_s));
      ext.Composer = Text(q.Value(u"composer"_s));
      ext.Copyright = Text(q.Value(u"copyright"_s));
      ext.TrackNumber = Text(q.Value(u"tracknumber"_s));
      ext.Lyrics = Text(q.Value(u"lyrics"_s));
      t.SetExt(std::move(ext));
      found |= crTag;
    }
    const QVariant length = q.Value(u"length"_s);
    if (lengthCurrent && !length.isNull()) {
      t.Duration = IntOr(length, 0);
      if (t.Duration > 0) found |= crLength;
    }
  });
  return found;
}

void TdmSQLite::CacheSet(const QString& fn, int64_t trackId, const TPlaylistEntry& t, TCacheItem item,
                         std::optional<TDateTime> knownTime) {
  if (item == TCacheItem(crTag))
    CacheWrite(fn, trackId, t, true, 0, knownTime);
  else if (item == TCacheItem(crLength) && t.Duration > 0)
    CacheWrite(fn, trackId, t, false, t.Duration, knownTime);
}

void TdmSQLite::CacheSetTagsAndLength(const QString& fn, int64_t trackId, const TPlaylistEntry& t, int32_t lengthMs,
                                      std::optional<TDateTime> knownTime) {
  if (lengthMs > 0) CacheWrite(fn, trackId, t, true, lengthMs, knownTime);
}

void TdmSQLite::CacheWrite(const QString& fn, int64_t trackId, const TPlaylistEntry& t, bool tags, int32_t lengthMs,
                           std::optional<TDateTime> knownTime) {
  const bool length = lengthMs > 0;
  if (!(tags || length) || !PingResult()) return;
  if (trackId == -1 && KeyIsShared(fn)) return;
  std::unique_lock lock(CS(), std::try_to_lock);
  if (!lock.owns_lock()) return;
  TSqlConnection* c = Connection();
  if (!c || !c->IsOpen()) return;
  try {
    TSqlTransaction tx(*c);
    if (trackId == -1) trackId = LookupTrackId(*c, fn.toLower(), true);
    if (trackId == -1) return;
    // The texts by dialect and parts (tags, length, both), built once.
    static const QString kInserts[2][3] = {
        {InsertIgnore(false) + kInsertTags, InsertIgnore(false) + kInsertLength,
         InsertIgnore(false) + kInsertTagsAndLength},
        {InsertIgnore(true) + kInsertTags, InsertIgnore(true) + kInsertLength,
         InsertIgnore(true) + kInsertTagsAndLength}};
    static const QString* const kUpdates[3] = {&kUpdateTags, &kUpdateLength, &kUpdateTagsAndLength};
    const int part = tags && length ? 2 : tags ? 0 : 1;
    const QVariant fileTime = knownTime ? *knownTime : GetFileWriteTime(fn);
    const auto bind = [&](TSqlQuery& q) {
      if (tags) {
        q.SetParam(ParamName(1), fileTime);
        const TPlaylistEntryExt& x = t.Ext();
        const QString* values[] = {&t.Title,    &t.Artist,       &t.Album,        &t.Year,      &t.Comment,
                                   &t.Genre,    &x.ReplayGain_T, &x.ReplayGain_A, &x.Publisher, &x.AlbumArtist,
                                   &x.Composer, &x.Copyright,    &x.TrackNumber,  &x.Lyrics};
        for (int i = 0; i < 14; ++i) q.SetParam(ParamName(i + 2), *values[i]);
        if (length) q.SetParam(ParamName(16), lengthMs);
      } else {
        q.SetParam(ParamName(1), lengthMs);
        q.SetParam(ParamName(2), fileTime);
      }
      q.SetParam(ParamName(0), QVariant::fromValue<qlonglong>(trackId));
    };
    TSqlQuery insert(*c);
    insert.PrepareCached(kInserts[IsMy(*c) ? 1 : 0][part]);
    bind(insert);
    insert.Exec();
    if (insert.RowsAffected() != 1) {
      TSqlQuery update(*c);
      update.PrepareCached(*kUpdates[part]);
      bind(update);
      update.Exec();
    }
    tx.Commit();
  } catch (const ESqlError&) {
    HandleDatabaseError(u"CacheSet"_s);
  }
}

bool TdmSQLite::CacheMarkTagsStale(const QString& fn, int64_t trackId, TCacheTagsMark* mark) {
  if (mark) *mark = TCacheTagsMark{};
  if (!PingResult()) return false;
  if (trackId == -1 && KeyIsShared(fn)) return true;  // such a name has no row
  std::lock_guard lock(CS());
  TSqlConnection* c = Connection();
  if (!c || !c->IsOpen()) return false;
  try {
    TCacheTagsMark found;
    {
      TSqlTransaction tx(*c);
      if (trackId == -1) trackId = LookupTrackId(*c, fn.toLower(), false);
      if (trackId != -1) {
        {
          TSqlQuery old(*c);
          old.PrepareCached(u"SELECT title, modified_tag FROM taginfo WHERE track_id=:p0"_s);
          old.SetParam(ParamName(0), QVariant::fromValue<qlonglong>(trackId));
          old.Exec();
          if (old.Next()) found = {trackId, old.Value(0), old.Value(1)};
        }
        // A NULL title is a row without tags for every reader, and a stamp
        // before any file time is stale also where the title is not looked
        // at. It is this writer's own, so that putting the row back never
        // undoes the mark of another program's write.
        found.Stamp = -double(QRandomGenerator::global()->bounded(1, 1 << 30));
        TSqlQuery q(*c);
        q.PrepareCached(u"UPDATE taginfo SET title=NULL, modified_tag=:p1 WHERE track_id=:p0"_s);
        q.SetParam(ParamName(0), QVariant::fromValue<qlonglong>(trackId));
        q.SetParam(ParamName(1), found.Stamp);
        q.Exec();
      }
      tx.Commit();
    }
    if (mark) *mark = found;
    // Inside a batch the commit above only ended a savepoint.
    return CommitBatchSoFar();
  } catch (const ESqlError&) {
    HandleDatabaseError(u"CacheSet"_s);
    return false;
  }
}

void TdmSQLite::CacheRestoreTags(const TCacheTagsMark& mark) {
  if (mark.TrackId == -1 || !PingResult()) return;
  std::lock_guard lock(CS());
  TSqlConnection* c = Connection();
  if (!c || !c->IsOpen()) return;
  try {
    TSqlTransaction tx(*c);
    // Only the mark itself is undone: tags stored since, or another
    // writer's mark, stay.
    TSqlQuery q(*c);
    q.PrepareCached(
        u"UPDATE taginfo SET title=:p1, modified_tag=:p2 WHERE track_id=:p0 AND title IS NULL AND modified_tag=:p3"_s);
    q.SetParam(ParamName(0), QVariant::fromValue<qlonglong>(mark.TrackId));
    q.SetParam(ParamName(1), mark.Title);
    q.SetParam(ParamName(2), mark.ModifiedTag);
    q.SetParam(ParamName(3), mark.Stamp);
    q.Exec();
    tx.Commit();
  } catch (const ESqlError&) {
    HandleDatabaseError(u"CacheSet"_s);
  }
}

void TdmSQLite::CachePurge() {
  Exec([](TSqlConnection& c) { c.ExecDirect(u"DELETE FROM taginfo"_s); }, u"CachePurge"_s);
}

bool TdmSQLite::CacheGetLength(const QString& fn, int64_t trackId, int32_t& lengthMs) {
  int32_t found = 0;
  const bool read =
      ReadCacheRow(fn, trackId, u"SELECT length, modified_len FROM taginfo WHERE track_id=:p0"_s, [&](TSqlQuery& q) {
        const QVariant length = q.Value(0);
        const bool current =
            SkipCacheValidation() || GetFileWriteTime(fn) - DoubleOr(q.Value(1), 0.0) < kCacheFreshDays;
        if (current && !length.isNull()) found = IntOr(length, 0);
      });
  if (!read || found <= 0) return false;
  lengthMs = found;
  return true;
}

bool DurationCacheGet(const QString& fn, int64_t& duration, int64_t trackId) {
  TdmSQLite* db = dmSQLite.load();
  int32_t length = 0;
  // The length alone: a media-duration lookup has no use for the tags.
  if (!db || !db->CacheGetLength(fn, trackId, length)) return false;
  duration = length;
  return true;
}

void DurationCacheSet(const QString& fn, int64_t duration, int64_t trackId) {
  TdmSQLite* db = dmSQLite.load();
  // The cache column holds 32 bits: a length it cannot hold, like one
  // below 1 ms, is not cached rather than stored wrapped.
  if (!db || duration <= 0 || duration > std::numeric_limits<int32_t>::max()) return;
  TPlaylistEntry t;
  t.Duration = static_cast<int32_t>(duration);
  db->CacheSet(fn, trackId, t, crLength);
}
