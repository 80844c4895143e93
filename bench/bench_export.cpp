// Export and print at size, each against a bare loop in the same run:
//  - 100,000 tracks written as M3U8 and as CSV by the export writer, beside
//    a bare loop that formats the same bytes from the same prepared list of
//    entries and writes them with the same system calls. Goal: the writer
//    reaches at least 0.8 of the bare loop's speed.
//  - The same export of a whole library read from the track database
//    (SQLite), beside the bare loop fed by the same database select.
//  - The print page of 10,000 tracks from the prepared list (goal as above,
//    beside filling the same template with the shared filler and no
//    escaping), and from the database.
// Medians of several runs; "--prepared" runs only the prepared-list cases; the process exits 1 when a goal is missed.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <random>
#include <unistd.h>
#include <vector>

#include "cb_export.h"
#include "foundation/com_paths.h"
#include "foundation/hx_mainthread.h"
#include "foundation/kv_itemkinds.h"
#include "store/TagEdit.h"
#include "store/Tagger.h"
#include "store/db_sqlite.h"

namespace {

using namespace Qt::StringLiterals;

// Seed 7 makes every run build the same list; "Café" puts non-ASCII text into the names, and rng()
// % 16 matches the 16 words.
QVector<TPlaylistEntry> MakeEntries(int n) {
  static const char* const words[] = {"Love", "Night", "Dance", "the", "of", "Rain", "Heart", "Fire",
                                      "Summer", "Blue", "Dream", "Light", "Song", "Road", "Home", "Café"};
  std::mt19937 rng(7);
  const auto phrase = [&](int count) {
    QString s;
    for (int w = 0; w < count; ++w) {
      if (w) s += u' ';
      s += QString::fromUtf8(words[rng() % 16]);
    }
    return s;
  };
  QVector<TPlaylistEntry> list;
  list.reserve(n);
  for (int i = 0; i < n; ++i) {
    TPlaylistEntry e;
    e.Artist = phrase(1 + int(rng() % 3));
    e.Title = phrase(1 + int(rng() % 4));
    e.Album = phrase(2);
    e.Year = QString::number(1960 + int(rng() % 60));
    e.Genre = rng() % 2 ? u"Pop"_s : u"Rock & Roll"_s;
    // Genre "Rock & Roll" and a comment holding a comma and quotes force quoting in the CSV
    // fields.
    e.Comment = rng() % 4 == 0 ? u"Live, remastered \"2011\""_s : QString();
    // The first arg call fills %1 and %2 with artist and album; the next two fill %3 with the
    // index and %4 with the title.
    e.Filename = u"/srv/music/%1/%2/%3 - %4.mp3"_s.arg(e.Artist, e.Album).arg(i).arg(e.Title);
    e.Duration = 120000 + int(rng() % 300000);
    e.Bitrate = 320;
    e.Rating = int(rng() % 6);
    e.PlayCount = int(rng() % 100);
    // Level ranges from 0.0 down to -8.9 in steps of 0.1.
    e.Level = -double(rng() % 90) / 10.0;
    e.ExtW().TagsList = rng() % 2 ? u"Calm\tNight"_s : u"Rock"_s;
    e.ExtW().DateAdded = u"2024-05-01 10:00:00"_s;
    e.ExtW().BPM = QString::number(80 + int(rng() % 80));
    list << e;
  }
  return list;
}

// Takes a copy and sorts it; with the odd run counts used here (7 or 5) this is the true middle
// value.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs body the given number of times and returns the median wall time in milliseconds.
double TimeMs(const std::function<void()>& body, int runs) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    QElapsedTimer t;
    t.start();
    body();
    times.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  return Median(times);
}

// ---- The bare loops: the same bytes, written straight ----

class TBareFile {
public:
  // The file is truncated on open, and the UTF-8 byte-order mark goes first into the buffer.
  explicit TBareFile(const QString& fn)
      : FFd(::open(QFile::encodeName(fn).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    FBuf.reserve(80 * 1024);
    FBuf.append("\xEF\xBB\xBF");
  }
  ~TBareFile() {
    Flush();
    ::close(FFd);
  }
  void Append(const QByteArray& b) {
    FBuf.append(b);
    // A write is issued only once the buffer holds 64 KiB, so every write but the last carries at
    // least that much.
    if (FBuf.size() >= 64 * 1024) Flush();
  }

private:
  void Flush() {
    // A failed write is only reported; the buffer is cleared either way and the run goes on.
    if (!FBuf.isEmpty() && ::write(FFd, FBuf.constData(), size_t(FBuf.size())) < 0) std::perror("write");
    FBuf.clear();
  }
  int FFd;
  QByteArray FBuf;
};

// A field is quoted when any character is a space or below (tabs in TagsList included), a double
// quote or a comma; inner quotes are doubled, so Live, remastered "2011" becomes "Live, remastered
// ""2011""".
void BareField(QString& out, const QString& v) {
  bool quote = false;
  for (const QChar c : v)
    if (c.unicode() <= u' ' || c == u'"' || c == u',') quote = true;
  if (!quote) {
    out += v;
    return;
  }
  QString q = v;
  q.replace(u"\""_s, u"\"\""_s);
  out += u'"' + q + u'"';
}

QString BareCsvLine(const TPlaylistEntry& e) {
  const TPlaylistEntryExt& x = e.Ext();
  // One decimal, with the dot swapped for the locale's decimal point: -4.5 becomes "-4,5" where
  // the locale uses a comma.
  QString level = QString::asprintf("%.1f", e.Level);
  level.replace(u'.', QLocale().decimalPoint());
  // Duration prints as zero-padded minutes and seconds, so 185000 ms gives "03:05"; zero or
  // negative gives dashes in place of digits.
  const QString fields[22] = {e.Artist, e.Title, e.Album, e.Year, e.Comment, e.Genre, e.Filename,
                              e.Duration > 0 ? QString::asprintf("%.2d:%.2d", e.Duration / 60000, e.Duration / 1000 % 60)
                                             : u"\u2013\u2013:\u2013\u2013"_s,
                              QString::number(e.Bitrate), x.BPM, QString::number(e.Gender), x.Language,
                              QString::number(e.PlayCount), x.TagsList, QString::number(e.Rating), x.DateAdded,
                              x.DateLastPlayed, level, x.AlbumArtist, x.Composer, x.Copyright, x.TrackNumber};
  QString out;
  // Commas only between the 22 fields, none trailing.
  for (int i = 0; i < 22; ++i) {
    if (i) out += u',';
    BareField(out, fields[i]);
  }
  return out;
}

using TEach = std::function<void(const std::function<void(const TPlaylistEntry&)>&)>;

// The header comes first, then CRLF before each entry, so the file ends without a line break; M3U8
// lines are the bare file names.
void BareExport(const TEach& each, const QString& fn, bool csv) {
  TBareFile f(fn);
  f.Append(csv ? CsvHeaderLine().toUtf8() : QByteArray("#EXTM3U"));
  each([&](const TPlaylistEntry& e) { f.Append("\r\n" + (csv ? BareCsvLine(e) : e.Filename).toUtf8()); });
}

// Aborts when the writer fails to open or close, so a failed export is never timed as a fast one.
void OurExport(const TEach& each, const QString& fn, bool csv) {
  TPlaylistFileWriter w;
  if (!w.Open(fn, csv ? ekCSV : ekM3U8)) std::abort();
  each([&](const TPlaylistEntry& e) { w.Add(e); });
  if (!w.Close()) std::abort();
}

// The row between the two markers is repeated once per track.
const QString kTemplate =
    u"<html><body><table>\r\n<!--LIBRARYLISTITEMSTART-->\r\n"
    u"<tr><td>%index</td><td>%artist</td><td>%title</td><td>%album</td><td>%year</td><td>%genre</td>"
    u"<td>%len</td></tr>\r\n<!--LIBRARYLISTITEMEND-->\r\n</table></body></html>"_s;

void BarePrint(const TEach& each, const QString& fn) {
  // 27 and 25 are the lengths of the start and end markers, used to cut out the row and the tail.
  const qsizetype s = kTemplate.indexOf(u"<!--LIBRARYLISTITEMSTART-->"_s);
  const qsizetype e = kTemplate.indexOf(u"<!--LIBRARYLISTITEMEND-->"_s);
  const QString item = kTemplate.mid(s + 27, e - s - 27);
  QStringList lines{kTemplate.left(s)};
  int n = 0;
  each([&](const TPlaylistEntry& t) {
    // The row is trimmed of its surrounding CRLF and %index is replaced afterwards by a counter
    // starting at 1.
    lines << ExpandTrackMacros(item, t, 0).trimmed().replace(u"%index"_s, QString::number(++n));
  });
  lines << kTemplate.mid(e + 25);
  QFile f(fn);
  if (!f.open(QIODevice::WriteOnly)) std::abort();
  // Parts are joined with CRLF and prefixed with the byte-order mark; no HTML escaping is done
  // here.
  f.write("\xEF\xBB\xBF" + lines.join(u"\r\n"_s).toUtf8());
}

// SetTemplate has to succeed before rows are added; Finish yields the whole page, written in one
// call.
void OurPrint(const TEach& each, const QString& fn) {
  TPrintPageBuilder b;
  QString error;
  if (!b.SetTemplate(kTemplate, error)) std::abort();
  each([&](const TPlaylistEntry& e) { b.Add(e); });
  QFile f(fn);
  if (!f.open(QIODevice::WriteOnly)) std::abort();
  f.write(b.Finish());
}

// Ratio is bare time over ours: ours 100 ms against bare 90 ms gives 0.90 (met), ours 125 ms gives
// 0.72 (missed); without a goal the result is always true.
bool Report(const char* what, double ours, double bare, bool goal) {
  const double ratio = bare / ours;  // speed of ours relative to the bare loop
  std::printf("%-34s ours %8.1f ms  bare %8.1f ms  speed %.2f%s\n", what, ours, bare, ratio,
              goal ? (ratio >= 0.8 ? "  (goal >= 0.8: met)" : "  (goal >= 0.8: MISSED)") : "");
  return !goal || ratio >= 0.8;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  MarkMainThread();
  QTemporaryDir dir;
  // All cases write to this one path, each run overwriting the last.
  const QString out = dir.filePath(u"out"_s);
  bool met = true;

  const QVector<TPlaylistEntry> entries = MakeEntries(100000);
  const TEach all = [&](const std::function<void(const TPlaylistEntry&)>& f) {
    for (const TPlaylistEntry& e : entries) f(e);
  };
  // The print cases use only the first 10000 prepared entries.
  const TEach tenK = [&](const std::function<void(const TPlaylistEntry&)>& f) {
    for (int i = 0; i < 10000; ++i) f(entries[i]);
  };
  // For each format, ours runs seven times, then the bare loop seven times, and the medians are
  // compared.
  for (const bool csv : {false, true}) {
    const double ours = TimeMs([&] { OurExport(all, out, csv); }, 7);
    const double bare = TimeMs([&] { BareExport(all, out, csv); }, 7);
    met &= Report(csv ? "export 100k CSV, prepared" : "export 100k M3U8, prepared", ours, bare, true);
  }
  {
    const double ours = TimeMs([&] { OurPrint(tenK, out); }, 7);
    const double bare = TimeMs([&] { BarePrint(tenK, out); }, 7);
    met &= Report("print page 10k, prepared", ours, bare, true);
  }

  // The same from a library in the track database (filling it takes about
  // a minute; "--prepared" skips it).
  if (QCoreApplication::arguments().contains(u"--prepared"_s)) return met ? 0 : 1;
  // The store is set up in this order: TagLib folder, data folder inside the temporary directory,
  // store units, then SQLite storage with its database file.
  SetTagLibFolder(QStringLiteral(KESTROVA_TAGLIB_DIR));
  SetDataFolder(dir.path() + u'/');
  InitStoreUnits();
  TDatabaseParams p;
  p.Init();
  p.DBPath = dir.filePath(u"tracks.db"_s);
  p.UsrDir = DataFolder();
  InitAdditionalInfoStorage(aiSQLite, p);
  TdmSQLite* db = dmSQLite.load();
  // Big receives all 100000 tracks and Small only the first 10000, sharing the same track ids.
  int big = -1, small = -1;
  db->LibraryCreate(u"Big"_s, big);
  db->LibraryCreate(u"Small"_s, small);
  QElapsedTimer fill;
  fill.start();
  for (int i = 0; i < entries.size(); ++i) {
    const TPlaylistEntry& e = entries[i];
    // Passing true creates the id for a new file; the track is then added to its libraries and
    // given its tags and parameters.
    const int64_t id = db->GetTrackId(e.Filename, true);
    db->LibraryAddTrack(big, id, e.Filename);
    if (i < 10000) db->LibraryAddTrack(small, id, e.Filename);
    db->CacheSet(e.Filename, id, e, crTag);
    db->SetTrackParams(id, e);
  }
  std::printf("(database of 100k tracks filled in %.1f s)\n", double(fill.elapsed()) / 1000);
  // Wraps LibrarySelect as a TEach so the bare loops receive the same rows from the database.
  const auto fromDb = [db](int library) -> TEach {
    return [db, library](const std::function<void(const TPlaylistEntry&)>& f) { db->LibrarySelect(library, f); };
  };
  for (const bool csv : {false, true}) {
    const double ours = TimeMs(
        [&] {
          QString error;
          // Only the file suffix differs between the CSV and M3U8 calls.
          if (!SaveAsPlaylist({nullptr, {}, big}, out + (csv ? u".csv"_s : u".m3u8"_s), error, false)) std::abort();
        },
        5);
    const double bare = TimeMs([&] { BareExport(fromDb(big), out, csv); }, 5);
    met &= Report(csv ? "export 100k CSV, database" : "export 100k M3U8, database", ours, bare, true);
  }
  {
    // The template is written to PrintTemplateFile() before timing, so the database print fills
    // the same kTemplate that BarePrint uses.
    QDir().mkpath(dir.filePath(u"Templates"_s));
    QFile t(PrintTemplateFile());
    // Exit code 2 marks a setup failure, apart from 1 for a missed goal.
    if (!t.open(QIODevice::WriteOnly)) return 2;
    t.write(kTemplate.toUtf8());
    t.close();
    const double ours = TimeMs(
        [&] {
          QString error;
          if (BuildPrintPage(small, nullptr, error) != prOk) std::abort();
        },
        5);
    const double bare = TimeMs([&] { BarePrint(fromDb(small), out); }, 5);
    met &= Report("print page 10k, database", ours, bare, true);
  }
  // Store units are shut down after the last database case; the exit code is 0 only when every
  // goal was met.
  DoneStoreUnits();
  return met ? 0 : 1;
}
