// Per-track information storage of the tag manager, on every storage kind.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <optional>
#include <vector>

#include "platform/file_replace.h"
#include "foundation/hx_mainthread.h"
#include "platform/msgbox.h"
#include "platform/sql_sqlite.h"
#include "store/APETag.h"
#include "store/ByteStore.h"
#include "store/TagEdit.h"
#include "store/db_sqlite.h"
#include "support/child_process.h"
#include "support/fifo_wait.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"
#include "tagger_stub.h"

namespace TagEdit_addinfo_test {

namespace {

using namespace Qt::StringLiterals;

const QByteArray kAudio = QByteArray(2000, '\x55');  // the codec never looks at the audio

/// Every field of the information key table, with values that show a wrong
/// mapping or a lost character.
TPlaylistEntry FullInfo() {
  TPlaylistEntry e;
  // Each value differs from its default, so a field that is not stored or read back fails the
  // comparison.
  e.ExtW().BPM = u"128"_s;
  e.Rating = 4;
  e.Gender = 2;
  e.ExtW().Language = u"Deutsch"_s;
  e.ExtW().DateLastPlayed = u"2024-01-02 03:04:05"_s;
  e.ExtW().LastPlayedHistory = u"2024-01-01 10:00:00\n2023-12-31 09:00:00"_s;
  e.ExtW().DateAdded = u"2020-05-06 07:08:09"_s;
  e.PlayCount = 17;
  e.Intro = 1100;
  e.Outro = 2200;
  e.CueIn = 300;
  e.CueOut = 400000;
  e.FadeIn = 500;
  e.FadeOut = 6000;
  e.MixPoint = 7000;
  e.HookIn = 8000;
  e.HookOut = 9000;
  e.VoiceIns = 10000;
  e.ExtW().VoiceInsParams = u"/vi|1|50|-3|0|0"_s;
  e.MixStart = 1234;
  e.Level = -3.5;
  e.DisableSong = true;
  e.ExtW().Identifier = u"ID-7"_s;
  e.ExtW().StartDate = u"2000-03-01"_s;
  e.ExtW().EndDate = u"2000-11-30"_s;
  e.ExtW().TagsList = u"rock\tüber"_s;
  // KVField is filled at indices 1 through 5 here, each value with a non-ASCII character.
  for (int i = 1; i <= 5; ++i) e.ExtW().KVField[i] = u"Feld %1 ä"_s.arg(i);
  return e;
}

/// Only the information fields, for comparing what a storage kind keeps.
TPlaylistEntry InfoOf(const TPlaylistEntry& e) {
  // Starts from a default entry, so fields outside the information set compare equal; comparing
  // with TPlaylistEntry() thus checks that every information field is at its default.
  TPlaylistEntry r;
  r.ExtW().BPM = e.Ext().BPM;
  r.Rating = e.Rating;
  r.Gender = e.Gender;
  r.ExtW().Language = e.Ext().Language;
  r.ExtW().DateLastPlayed = e.Ext().DateLastPlayed;
  r.ExtW().LastPlayedHistory = e.Ext().LastPlayedHistory;
  r.ExtW().DateAdded = e.Ext().DateAdded;
  r.PlayCount = e.PlayCount;
  r.Intro = e.Intro;
  r.Outro = e.Outro;
  r.CueIn = e.CueIn;
  r.CueOut = e.CueOut;
  r.FadeIn = e.FadeIn;
  r.FadeOut = e.FadeOut;
  r.MixPoint = e.MixPoint;
  r.HookIn = e.HookIn;
  r.HookOut = e.HookOut;
  r.VoiceIns = e.VoiceIns;
  r.ExtW().VoiceInsParams = e.Ext().VoiceInsParams;
  r.MixStart = e.MixStart;
  r.Level = e.Level;
  r.DisableSong = e.DisableSong;
  r.ExtW().Identifier = e.Ext().Identifier;
  r.ExtW().StartDate = e.Ext().StartDate;
  r.ExtW().EndDate = e.Ext().EndDate;
  r.ExtW().TagsList = e.Ext().TagsList;
  r.ExtW().KVField = e.Ext().KVField;
  return r;
}

/// The Qt warnings raised while it lives (the storage logs read failures so).
class TWarningCapture {
public:
  // Qt's message handler is a plain function pointer with no context, so the list is reached
  // through the static GLines; only one capture can be live at a time.
  TWarningCapture() {
    GLines = &Lines;
    FOld = qInstallMessageHandler(&Capture);
  }
  ~TWarningCapture() {
    // The previous handler is restored before GLines is cleared, so Capture never runs against a
    // destroyed list.
    qInstallMessageHandler(FOld);
    GLines = nullptr;
  }
  QStringList Lines;

private:
  static void Capture(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Only warnings are kept; other message types are dropped and not passed on to the previous
    // handler.
    if (GLines && type == QtWarningMsg) GLines->append(text);
  }
  static inline QStringList* GLines = nullptr;
  QtMessageHandler FOld;
};

// For example, 2000 (0x7D0) becomes the bytes D0 07 00 00.
QByteArray Le32(uint32_t v) {
  QByteArray b(4, '\0');
  qToLittleEndian(v, b.data());
  return b;
}

/// An APE tag whose second item claims more bytes than the file holds,
/// with an intact "PlayCount" 9 behind it.
QByteArray DamagedTag() {
  // An APE item: value size, flags, key, NUL, value. The size written is the claimed one, which
  // may differ from the real value length.
  auto item = [](const QByteArray& key, const QByteArray& value, uint32_t claimed) {
    return Le32(claimed) + Le32(0) + key + '\0' + value;
  };
  // Item sizes: CueIn 4+4+5+1+3 = 17, Long 4+4+4+1+2 = 15, PlayCount 4+4+9+1+1 = 19, so the body
  // is 51 bytes; Long's claimed 5000 runs far past the end of the tag.
  const QByteArray body = item("CueIn", "100", 3) + item("Long", "xy", 5000) + item("PlayCount", "9", 1);
  auto footer = [&](uint32_t flags) {
    // "APETAGEX", version 2000, tag size of body plus one 32-byte footer (83 here), item count 3,
    // flags, 8 zero bytes.
    return QByteArray("APETAGEX") + Le32(2000) + Le32(uint32_t(body.size() + 32)) + Le32(3) + Le32(flags) +
           QByteArray(8, '\0');
  };
  // A header before the body and a footer after it, differing only in their flags.
  return footer(0xA0000000) + body + footer(0x80000000);
}

bool HasXattrs(const QString& fn) {
  // Probes by setting an attribute, which stays on the file; tests that care remove "user.probe"
  // afterwards so it does not mix with the storage's own attributes.
  return ::setxattr(QFile::encodeName(fn).constData(), "user.probe", "1", 1, 0) == 0;
}
bool HasStream(const QString& fn) {
  // With a null buffer, getxattr returns the value size, so any result of zero or more means the
  // attribute exists, even when empty.
  return ::getxattr(QFile::encodeName(fn).constData(), "user.kestrovainfo", nullptr, 0) >= 0;
}

struct TKindCase {
  const char* Name;
  TAddInfoStorageType Kind;
  const char* File;
};

/// The tag manager on a fresh track database in a temporary folder, with
/// the error boxes recorded.
class AddInfoTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Error boxes are recorded instead of shown, and the tag library is loaded from the stub
    // folder.
    FOld = SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      FBoxes.push_back(r);
      return IDOK;
    });
    SetTagLibFolder(QString::fromUtf8(STUB_FULL_DIR));
    FData = FDir.File(u"data/"_s);
    QDir().mkpath(FData);
    FMusic = FDir.File(u"music"_s);
    QDir().mkpath(FMusic);
  }
  void TearDown() override {
    // Store units are shut down before the MySQL port is reset and the per-test MariaDB database
    // is dropped; the drop happens only when a server was used and a name was made.
    DoneStoreUnits();
    TdmSQLite::SetMySQLPortForTest(0);
    if (FServer && !FDbName.isEmpty()) DropMariaDbDatabase(*FServer, FDbName);
    SetTagLibFolder(QString());
    SetMessageBoxHandler(FOld);
  }

  /// Storage of kind (aiMySQL on the test server), connected.
  void Start(TAddInfoStorageType kind, bool apeForFlac = false) {
    // Start may run several times in one test to switch kinds: the SQLite file, user folder and
    // MySQL database name stay the same across calls.
    TDatabaseParams p;
    p.Init();
    p.DBPath = FDir.File(u"tracks.db"_s);
    p.UsrDir = FData;
    if (kind == aiMySQL) {
      FServer = MariaDbTestServer();
      ASSERT_TRUE(FServer);
      TdmSQLite::SetMySQLPortForTest(FServer->Port);
      if (FDbName.isEmpty()) FDbName = UniqueMariaDbName(*FServer);
      p.Host = FServer->Host;
      p.User = FServer->User;
      p.Pass = FServer->Password;
      p.Database = FDbName;
    }
    // InitStoreUnits runs once per test; later calls only reinitialise the information storage for
    // the new kind.
    if (!FStarted) InitStoreUnits();
    FStarted = true;
    InitAdditionalInfoStorage(kind, p);
    // The second argument is apeForFlac; the tag editor settings are set afresh on every Start.
    SetTagEditorParams(TTagEditorParams::Create(QString(), apeForFlac, false, false));
    ASSERT_TRUE(dmSQLite.load()->PingResult()) << GetLastDatabaseError().toStdString();
  }
  QString Music(const QString& name, const QByteArray& bytes = kAudio) {
    QFile f(FMusic + u'/' + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }
  /// The audio file of a place; empty for a stream where the file system
  /// keeps no user attributes.
  QString PlaceFile(const TKindCase& c) {
    const QString fn = Music(QString::fromUtf8(c.File));
    // Streams of non-MP3 files live in extended attributes, so where the file system refuses them
    // the case has nowhere to go and is skipped by callers.
    return c.Kind == aiAPE && !fn.endsWith(u".mp3"_s) && !HasXattrs(fn) ? QString() : fn;
  }
  int64_t Id(const QString& fn) { return dmSQLite.load()->GetTrackId(fn, true); }
  // Returns a default entry when the row is marked invalid, so an invalid row compares equal to
  // TPlaylistEntry().
  TPlaylistEntry DatabaseCopy(const QString& fn) {
    TPlaylistEntry e;
    bool valid = false;
    EXPECT_TRUE(dmSQLite.load()->GetTrackParams(Id(fn), e, valid));
    return valid ? e : TPlaylistEntry();
  }
  static TAPETag ReadTag(const QString& fn) {
    TAPETag tag;
    EXPECT_TRUE(tag.ReadFromFile(fn));
    return tag;
  }
  static TAPETag ReadStream(const QString& fn) {
    TAPETag tag;
    TXattrByteStore store(fn, u"kestrovainfo"_s);
    EXPECT_TRUE(tag.ReadFromStore(store));
    return tag;
  }

  TTestDir FDir;
  QString FData, FMusic;
  bool FStarted = false;
  std::optional<TMariaDbTestServer> FServer;
  QString FDbName;
  std::vector<TMessageBoxRequest> FBoxes;
  TMessageBoxHandler FOld;
};

/// One place of each file-based kind: the in-file tag, a sidecar, a stream.
const TKindCase kFilePlaces[] = {{"in-file", aiAPE, "a.mp3"}, {"sidecar", aiFile, "b.mp3"}, {"wav stream", aiAPE, "c.wav"}};

/// Where each kind put the information; checked after the write.
void ExpectPlace(const TKindCase& c, const QString& fn) {
  // A sidecar sits beside the track as "<name>.kvdata"; a subfolder sidecar goes to
  // ".kvdata/<name>.kvdata" in the track's folder.
  const QFileInfo fi(fn);
  const QString sidecar = fn + u".kvdata"_s;
  const QString subSidecar = fi.path() + u"/.kvdata/"_s + fi.fileName() + u".kvdata"_s;
  const QByteArray bytes = TTestDir::Read(fn);
  // An in-file tag is detected by the APE marker anywhere in the file's bytes.
  const bool inFile = bytes.contains("APETAGEX");
  switch (c.Kind) {
    case aiAPE:
      if (fi.suffix() == u"mp3") {
        EXPECT_TRUE(inFile);
        EXPECT_FALSE(HasStream(fn));
      } else {
        EXPECT_FALSE(inFile) << "stream types keep the audio file as it was";
        EXPECT_TRUE(HasStream(fn));
      }
      break;
    case aiFile:
      EXPECT_FALSE(inFile);
      {
        TAPETag tag;
        ASSERT_TRUE(tag.ReadFromFile(sidecar));
        // The sidecar records the track's file name, lower-cased and in UTF-8, under BASEFN.
        EXPECT_EQ(tag.SeekField("BASEFN"), fi.fileName().toLower().toUtf8());
      }
      break;
    case aiFileSubdir: {
      EXPECT_FALSE(QFile::exists(sidecar));
      TAPETag tag;
      ASSERT_TRUE(tag.ReadFromFile(subSidecar));
      EXPECT_TRUE(tag.Exists());
      EXPECT_EQ(tag.SeekField("BASEFN"), fi.fileName().toLower().toUtf8());
      break;
    }
    // Database kinds must leave the audio file untouched and create no sidecar of either form.
    default:
      EXPECT_FALSE(inFile);
      EXPECT_FALSE(QFile::exists(sidecar));
      EXPECT_FALSE(QFile::exists(subSidecar));
  }
}

}  // namespace

TEST_F(AddInfoTest, EveryKindWritesReadsBackAndRemovesEveryField) {
  // One distinct file per kind, so every case starts with no information anywhere; Start switches
  // the storage kind between cases.
  const TKindCase cases[] = {
      {"in-file", aiAPE, "Song A.mp3"},     {"wav stream", aiAPE, "Song B.wav"},
      {"flac stream", aiAPE, "Song C.flac"}, {"sidecar", aiFile, "Song D.mp3"},
      {"subfolder", aiFileSubdir, "Song E.mp3"}, {"sqlite", aiSQLite, "Song F.mp3"},
      {"mysql", aiMySQL, "Song G.mp3"},
  };
  for (const TKindCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Kind == aiMySQL && !MariaDbTestServer()) continue;  // the table runs without a server too
    const QString fn = Music(QString::fromUtf8(c.File));
    // A stream case is skipped where the file system keeps no user attributes.
    if (c.Kind == aiAPE && !fn.endsWith(u".mp3"_s) && !HasXattrs(fn)) continue;
    Start(c.Kind);
    TTagManager& m = TagManager();
    const int64_t id = Id(fn);
    const TPlaylistEntry full = FullInfo();

    bool written = false;
    m.WriteAddInfo(fn, full, written, id);
    EXPECT_TRUE(written);
    ExpectPlace(c, fn);
    // Compared through InfoOf because the row also carries fields outside the information set.
    EXPECT_EQ(InfoOf(DatabaseCopy(fn)), InfoOf(full)) << "the database keeps a copy for every kind";

    TPlaylistEntry back;
    ASSERT_TRUE(m.ReadAddInfo(fn, back, false, id));
    EXPECT_EQ(InfoOf(back), InfoOf(full));

    bool deleted = false;
    m.DeleteAddInfo(fn, deleted);
    // The test expects deleted to be reported true for every kind but the two sidecar kinds,
    // though the sidecar file itself is gone afterwards.
    EXPECT_EQ(deleted, c.Kind != aiFile && c.Kind != aiFileSubdir);
    bool valid = true;
    TPlaylistEntry afterDb;
    EXPECT_TRUE(dmSQLite.load()->GetTrackParams(id, afterDb, valid));
    EXPECT_FALSE(valid) << "the row is marked invalid";
    if (c.Kind == aiAPE || c.Kind == aiFile || c.Kind == aiFileSubdir) {
      // Starting from the full entry shows that the read resets each field, not just that nothing
      // was added.
      TPlaylistEntry after = full;
      ASSERT_TRUE(m.ReadAddInfo(fn, after, false, id));
      EXPECT_EQ(InfoOf(after), TPlaylistEntry()) << "every key is gone";
    }
    if (c.Kind == aiFile) {
      EXPECT_FALSE(QFile::exists(fn + u".kvdata"_s));
    }
    EXPECT_TRUE(FBoxes.empty());
  }
}

TEST_F(AddInfoTest, KeysReadByTheirRules) {
  Start(aiFile);
  const QString fn = Music(u"a.mp3"_s);
  TAPETag tag;
  // Key matching ignores case, and a non-numeric rating reads as 0.
  tag.EditField("rating", QByteArray("abc"));       // not a number, key in another case
  tag.EditField("DisableSong", QByteArray("true"));  // only "1" is true
  tag.EditField("PLAYCOUNT", QByteArray("12"));
  tag.EditField("PlaybackLevel", QByteArray("-1.25"));
  tag.EditField("REPLAYGAIN_TRACK_GAIN", QByteArray("-6.5 dB"));
  tag.EditField("REPLAYGAIN_ALBUM_GAIN", QByteArray("-7 dB"));
  // TrackLen is kept on write and removed only by DeleteAddInfoFields.
  tag.EditField("TrackLen", QByteArray("1000"));
  ASSERT_TRUE(tag.WriteToFile(fn + u".kvdata"_s));

  TPlaylistEntry e;
  e.ExtW().ReplayGain_A = u"kept"_s;
  // Set before the read to show that absent keys are reset to their defaults instead of kept.
  e.Intro = 5;  // absent keys take their defaults
  e.ExtW().BPM = u"99"_s;
  // Reads straight from the sidecar path, skipping the storage kind's place lookup.
  ASSERT_TRUE(TagManager().ReadAddInfoAPE(fn + u".kvdata"_s, e));
  EXPECT_EQ(e.Rating, 0);
  EXPECT_FALSE(e.DisableSong);
  EXPECT_EQ(e.PlayCount, 12);
  EXPECT_DOUBLE_EQ(e.Level, -1.25);
  EXPECT_EQ(e.Ext().ReplayGain_T, u"-6.5 dB"_s);
  EXPECT_EQ(e.Ext().ReplayGain_A, u"kept"_s) << "replay gain only fills empty fields";
  EXPECT_EQ(e.Intro, kCueNotSet);
  EXPECT_EQ(e.Ext().BPM, QString());

  // Writing keeps foreign items, never writes replay gain, and an empty
  // text removes its item.
  TPlaylistEntry w = FullInfo();
  // Replay gain set on the entry must not reach the file: the old "-6.5 dB" stays.
  w.ExtW().ReplayGain_T = u"-1 dB"_s;
  // An empty Language must remove the item rather than store an empty value.
  w.ExtW().Language.clear();
  bool written = false;
  TagManager().WriteAddInfo(fn, w, written, Id(fn));
  ASSERT_TRUE(written);
  const TAPETag after = ReadTag(fn + u".kvdata"_s);
  EXPECT_EQ(after.SeekField("REPLAYGAIN_TRACK_GAIN"), QByteArray("-6.5 dB"));
  EXPECT_EQ(after.SeekField("DisableSong"), QByteArray("1"));
  EXPECT_EQ(after.SeekField("PlaybackLevel"), QByteArray("-3.5"));
  EXPECT_EQ(after.SeekField("TrackLen"), QByteArray("1000")) << "legacy item only goes on delete";
  bool hasLanguage = false;
  for (const TField& f : after.Fields()) hasLanguage |= f.Name.compare("Language", Qt::CaseInsensitive) == 0;
  EXPECT_FALSE(hasLanguage);

  // Works on the in-memory tag built above, not on the file: the legacy TrackLen goes, replay gain
  // stays.
  TTagManager::DeleteAddInfoFields(tag);
  EXPECT_EQ(tag.SeekField("TrackLen"), QByteArray());
  EXPECT_EQ(tag.SeekField("REPLAYGAIN_TRACK_GAIN"), QByteArray("-6.5 dB"));
}

TEST_F(AddInfoTest, SwitchingKindsCarriesTheInformationThroughTheDatabase) {
  const QString fn = Music(u"a.mp3"_s);
  Start(aiFile);
  const int64_t id = Id(fn);
  bool written = false;
  // The first kind is a sidecar; each later Start switches the kind without moving any file.
  TagManager().WriteAddInfo(fn, FullInfo(), written, id);
  ASSERT_TRUE(written);

  Start(aiAPE);
  TPlaylistEntry fromDb;
  // This read (third argument true) yields the full information although the new kind has no copy
  // yet; it is then written to the new place.
  ASSERT_TRUE(TagManager().ReadAddInfo(fn, fromDb, true, id));
  TPlaylistEntry none;
  ASSERT_TRUE(TagManager().ReadAddInfo(fn, none, false, id));
  // With false the read also gives the row, since the in-file tag does not exist yet.
  EXPECT_EQ(InfoOf(none), InfoOf(FullInfo())) << "the new kind has nothing yet: the row stands in";
  EXPECT_EQ(InfoOf(DatabaseCopy(fn)), InfoOf(FullInfo()));
  TagManager().WriteAddInfo(fn, fromDb, written, id);
  ASSERT_TRUE(written);

  Start(aiFileSubdir);
  TPlaylistEntry viaDb;
  ASSERT_TRUE(TagManager().ReadAddInfo(fn, viaDb, true, id));
  EXPECT_EQ(InfoOf(viaDb), InfoOf(FullInfo()));
  // The subfolder kind gets its copy the same way, through a database read.
  TagManager().WriteAddInfo(fn, viaDb, written, id);

  // Back on the in-file kind, the tag written at 591 is what is read.
  Start(aiAPE);
  TPlaylistEntry back;
  ASSERT_TRUE(TagManager().ReadAddInfo(fn, back, false, id));
  EXPECT_EQ(InfoOf(back), InfoOf(FullInfo()));
  EXPECT_TRUE(QFile::exists(fn + u".kvdata"_s)) << "switching never removes the old place";
}

TEST_F(AddInfoTest, ReadOnlyFileIsWrittenWhenItsOwnerMayChangeIt) {
  Start(aiAPE);
  const QString fn = Music(u"ro.mp3"_s);
  // Only the owner and group may read; nobody may write, so the storage has to lift and then
  // restore the write bit.
  ASSERT_TRUE(QFile::setPermissions(fn, QFile::ReadOwner | QFile::ReadGroup));
  bool written = false;
  TagManager().WriteAddInfo(fn, FullInfo(), written, Id(fn));
  EXPECT_TRUE(written);
  // The owner's write bit is off again after the write.
  EXPECT_EQ(QFile::permissions(fn) & (QFile::WriteOwner | QFile::ReadOwner),
            QFile::ReadOwner) << "and stays read-only";
  TPlaylistEntry back;
  ASSERT_TRUE(TagManager().ReadAddInfo(fn, back, false, Id(fn)));
  EXPECT_EQ(InfoOf(back), InfoOf(FullInfo()));
}


TEST_F(AddInfoTest, AFifoWhereTheSidecarBelongsFailsTheWriteAtOnce) {
  for (const TAddInfoStorageType kind : {aiFile, aiFileSubdir}) {
    SCOPED_TRACE(kind == aiFile ? "beside" : "subfolder");
    Start(kind);
    const QString fn = Music(kind == aiFile ? u"a.mp3"_s : u"b.mp3"_s);
    // GetSidecarFileName gives the place for the active kind, beside or in the subfolder.
    const QString sidecar = TTagManager::GetSidecarFileName(fn);
    QDir().mkpath(QFileInfo(sidecar).path());
    // A FIFO where the sidecar should be: opening it for writing would block until a reader
    // appears.
    ASSERT_EQ(::mkfifo(QFile::encodeName(sidecar).constData(), 0600), 0);
    // Preset to trAdd so the empty result below proves the call returned and assigned.
    TTagEditResult result{trAdd};
    EXPECT_TRUE(EndsWithoutWaitingOn(sidecar, [&] { result = WriteTrackInfo(fn, FullInfo(), kWriteInfoOnly); }))
        << "the write waited for a reader of the FIFO";
    EXPECT_EQ(result, TTagEditResult());
    // A failed information write leaves the audio and the database row unchanged.
    EXPECT_EQ(TTestDir::Read(fn), kAudio);
    EXPECT_EQ(InfoOf(DatabaseCopy(fn)), TPlaylistEntry()) << "the database follows the file";
    struct stat st {};
    // The FIFO is neither replaced nor removed.
    ASSERT_EQ(::stat(QFile::encodeName(sidecar).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  // Reported once in the process: the first one.
  const QString first = FMusic + u"/a.mp3.kvdata"_s;
  // The second kind's failure is silent because the first one already used the single report.
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(FBoxes[0].Text, u"Unable to store additional track information. Error: Cannot create file \""_s + first +
                                u"\": not a regular file File name: "_s + first);
}

TEST_F(AddInfoTest, FailedWritesAreReportedOnceAndNeverAsSuccess) {
  Start(aiFileSubdir);
  const QString fn = Music(u"a.mp3"_s);
  const QString fn2 = Music(u"b.mp3"_s);
  // A file where the subfolder should be: the sidecar cannot be created.
  Music(u".kvdata"_s, "x");
  bool written = true;
  TagManager().WriteAddInfo(fn, FullInfo(), written, Id(fn));
  EXPECT_FALSE(written);
  // The database is updated only after the file write succeeds, so the new track's row still holds
  // no information.
  EXPECT_EQ(InfoOf(DatabaseCopy(fn)), TPlaylistEntry()) << "the file write failed: the database keeps its row";
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(FBoxes[0].Caption, u"Error"_s);
  EXPECT_TRUE(FBoxes[0].Text.startsWith(u"Unable to store additional track information. Error: "_s))
      << FBoxes[0].Text.toStdString();
  EXPECT_TRUE(FBoxes[0].Text.endsWith(u" File name: "_s + FMusic + u"/.kvdata/a.mp3.kvdata"_s))
      << FBoxes[0].Text.toStdString();

  TagManager().WriteAddInfo(fn2, FullInfo(), written, Id(fn2));
  EXPECT_FALSE(written);
  EXPECT_EQ(FBoxes.size(), 1u) << "later failures are silent";

  // A tag that cannot be read is never overwritten and never succeeds.
  TTagManager fresh;
  EXPECT_FALSE(fresh.WriteAddInfoAPE(FMusic + u"/missing/c.mp3"_s, FullInfo(), false));
  EXPECT_EQ(FBoxes.size(), 2u);
}

// ---- The tag cache row around a tag write ----

TStubState* Stub() {
  // RTLD_NOLOAD only finds the stub library if it is already loaded; the extra reference from
  // dlopen is dropped again right away.
  void* lib = ::dlopen(STUB_FULL_DIR "/libkestrova_taglib.so", RTLD_NOW | RTLD_NOLOAD);
  auto state = lib ? reinterpret_cast<TStubState* (*)()>(::dlsym(lib, "StubState")) : nullptr;
  if (lib) ::dlclose(lib);
  // Null when the library is not loaded or has no StubState symbol.
  return state ? state() : nullptr;
}

/// The columns of a cache row a tag write may touch, read past the module.
QStringList CacheRow(const QString& dbPath, int64_t id) {
  // A connection of its own sees only committed data, and the 10 s busy timeout waits out locks
  // held by the module.
  TSqliteConnection c;
  TSqliteOptions o;
  o.BusyTimeoutMs = 10000;
  c.Open(dbPath, o);
  TSqlQuery q(c, u"SELECT title, artist, comment, modified_tag, length, modified_len FROM taginfo WHERE track_id="_s +
                     QString::number(id));
  q.Exec();
  QStringList row;
  // A missing row yields the single entry "<no row>", and NULL columns become "NULL", so rows
  // compare as string lists.
  if (!q.Next()) return {u"<no row>"_s};
  for (int i = 0; i < 6; ++i) row << (q.Value(i).isNull() ? u"NULL"_s : q.Value(i).toString());
  return row;
}

/// A track with its tags and length in the cache, as a read leaves it.
class TagCacheTest : public AddInfoTest {
protected:
  void SetUp() override {
    AddInfoTest::SetUp();
    Start(aiSQLite);
    FTrack = Music(u"t.mp3"_s);
    FId = Id(FTrack);
    TPlaylistEntry cached;
    cached.Title = u"Old"_s;
    cached.Artist = u"Someone"_s;
    cached.Comment = u"kept"_s;
    cached.Duration = 4321;
    // Tags and length are cached as two separate parts, crTag and crLength, as a read leaves them.
    dmSQLite.load()->CacheSet(FTrack, FId, cached, crTag);
    dmSQLite.load()->CacheSet(FTrack, FId, cached, crLength);
    FRow = CacheRow(FDir.File(u"tracks.db"_s), FId);
    ASSERT_EQ(FRow.value(0), u"Old"_s);
    ASSERT_NE(Stub(), nullptr);
    // Baseline for the stub's write counter, so tests can count the writes they cause.
    FWritesBefore = Stub()->WriteCalls;
  }
  void TearDown() override {
    SetSqlFaultForTest(QString());
    // Resets the stub to accept writes before the base teardown closes the store.
    if (TStubState* s = Stub()) s->Result = 0;
    AddInfoTest::TearDown();
  }
  static TPlaylistEntry Edited() {
    TPlaylistEntry e;
    e.Title = u"New"_s;
    return e;
  }
  QStringList Row() { return CacheRow(FDir.File(u"tracks.db"_s), FId); }

  QString FTrack;
  int64_t FId = -1;
  QStringList FRow;
  int FWritesBefore = 0;
};

// A save the library refuses (a folder or owner it may not change): the
// host, which reads the same row, still sees the track's tags.
TEST_F(TagCacheTest, ARefusedTagWriteLeavesTheRowAsItWas) {
  // A negative result makes the stub refuse the save.
  Stub()->Result = -1;
  EXPECT_EQ(WriteTrackInfo(FTrack, Edited(), kWriteTags), TTagEditResult());
  // The save was attempted once, and the stale mark set before it has been put back.
  EXPECT_EQ(Stub()->WriteCalls, FWritesBefore + 1);
  EXPECT_EQ(Row(), FRow);
  TPlaylistEntry back;
  EXPECT_EQ(dmSQLite.load()->CacheGet(FTrack, FId, back), crTag | crLength);
  EXPECT_EQ(back.Title, u"Old"_s);

  // A save that goes through still leaves no old tags behind.
  Stub()->Result = 0;
  EXPECT_EQ(WriteTrackInfo(FTrack, Edited(), kWriteTags), TTagEditResult(trTag));
  EXPECT_EQ(Row().value(0), u"New"_s);
}

// Two programs writing the track: the one whose write is refused puts back
// only its own mark, never the other's, whose save may still be under way.
TEST_F(TagCacheTest, PuttingTheRowBackNeverUndoesAnotherWritersMark) {
  TdmSQLite& db = *dmSQLite.load();
  TCacheTagsMark mine, theirs;
  // Two marks on the same row, as two writers would set them one after the other.
  ASSERT_TRUE(db.CacheMarkTagsStale(FTrack, FId, &mine));
  ASSERT_TRUE(db.CacheMarkTagsStale(FTrack, FId, &theirs));
  db.CacheRestoreTags(mine);
  // Undoing one mark while the other is outstanding leaves the title NULL and the tags not cached.
  EXPECT_EQ(Row().value(0), u"NULL"_s);
  TPlaylistEntry back;
  EXPECT_FALSE(db.CacheGet(FTrack, FId, back).testFlag(crTag));
  // Theirs is restored, then mine a second time; after both the row matches what was cached
  // before.
  db.CacheRestoreTags(theirs);
  db.CacheRestoreTags(mine);
  EXPECT_EQ(Row(), FRow);
}

// Where the row cannot be marked, a kill during the save would leave the
// old tags current: the file is not written, the user is told, and the row
// stays as it was.
TEST_F(TagCacheTest, NoWriteWhenTheRowCannotBeMarked) {
  const QString told = u"Error: An error occured while saving tag information.\n"_s
                       u"The tag cache of the track database cannot be updated, so the file was not written."_s;
  // Each refusal must leave the stub's write count at the baseline, show the error box, and leave
  // the row as it was.
  const auto expectRefused = [&](const char* why) {
    SCOPED_TRACE(why);
    FBoxes.clear();
    const TTagEditResult result = WriteTrackInfo(FTrack, Edited(), kWriteTags + kWriteShowError);
    EXPECT_EQ(result, TTagEditResult());
    EXPECT_EQ(Stub()->WriteCalls, FWritesBefore) << "the file was written";
    ASSERT_FALSE(FBoxes.empty());
    EXPECT_EQ(FBoxes.back().Caption + u": "_s + FBoxes.back().Text, told);
    EXPECT_EQ(Row(), FRow);
  };

  // Injects a failure into the statement that clears the title, which is how a row is marked stale
  // (see 761).
  SetSqlFaultForTest(u"SET title=NULL"_s);
  expectRefused("the statement fails");
  SetSqlFaultForTest(QString());

  // A savepoint of the library walk is open inside the batch: the mark
  // cannot be committed before the save.
  TdmSQLite& db = *dmSQLite.load();
  int library = -1;
  ASSERT_TRUE(db.LibraryCreate(u"Walk"_s, library));
  ASSERT_TRUE(db.LibraryAddTrack(library, FId, FTrack));
  {
    // The check runs from inside the library walk's callback, while the batch keeps a transaction
    // open.
    TdmSQLite::TBatch batch(&db, u"test"_s, false);
    bool walked = false;
    ASSERT_TRUE(db.LibrarySelect(library, [&](const TPlaylistEntry&) {
      walked = true;
      expectRefused("inside a savepoint");
    }));
    EXPECT_TRUE(walked);
    EXPECT_TRUE(batch.Commit());
  }
  // Committing the outer batch afterwards still leaves the row unchanged.
  EXPECT_EQ(Row(), FRow);

  // With the database disconnected the mark cannot be set either.
  db.Disconnect();
  expectRefused("the database does not answer");
}

int GAddInfoSteps = 0;
int GAddInfoFailAt = 0;
// Counts every file step and fails only the n-th with EIO; the count left behind tells how many
// steps the write took.
int FailNthStep(const char*) { return ++GAddInfoSteps == GAddInfoFailAt ? EIO : 0; }

TEST_F(AddInfoTest, AWriteThatFailsAtAnyStepKeepsTheInformationAndTheNextReadHasIt) {
  for (const TKindCase& c : kFilePlaces) {
    SCOPED_TRACE(c.Name);
    const QString fn = PlaceFile(c);
    if (fn.isEmpty()) continue;
    Start(c.Kind);
    TTagManager& m = TagManager();
    TPlaylistEntry old = FullInfo();
    old.ExtW().LastPlayedHistory = QString(300, u'h');  // shorter later: the in-file tag needs a new file
    bool written = false;
    m.WriteAddInfo(fn, old, written, Id(fn));
    ASSERT_TRUE(written);
    TPlaylistEntry fresh = FullInfo();
    fresh.PlayCount = 18;
    fresh.ExtW().LastPlayedHistory = u"2024-01-01 10:00:00"_s;
    // Fails each step in turn; 100 bounds the loop in case a write never runs out of steps.
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 100);
      // Restores the old information with no hook set, so every round starts from the same place.
      m.WriteAddInfo(fn, old, written, Id(fn));
      GAddInfoSteps = 0;
      GAddInfoFailAt = n;
      SetFileStepHook(&FailNthStep);
      m.WriteAddInfo(fn, fresh, written, Id(fn));
      SetFileStepHook(nullptr);
      TPlaylistEntry back;
      ASSERT_TRUE(m.ReadAddInfo(fn, back, false, Id(fn))) << "step " << n;
      // A failure at any step leaves either the old or the new information, never a mix.
      EXPECT_TRUE(InfoOf(back) == InfoOf(old) || InfoOf(back) == InfoOf(fresh)) << "step " << n;
      EXPECT_EQ(InfoOf(DatabaseCopy(fn)), InfoOf(back)) << "step " << n;
      // Fewer steps than n means the hook never fired and the write ran to the end; for a write of
      // 7 steps, round 8 is the last.
      if (GAddInfoSteps < n) {
        EXPECT_EQ(InfoOf(back), InfoOf(fresh));
        break;
      }
    }
  }
}

// ---- Writes that the disk or a size limit stops part-way ----

enum class TLimit { SizeSignalIgnored, SizeSignalDefault, FullDisk };

struct TCutCase {
  const char* Name;
  TAddInfoStorageType Kind;
  const char* File;
  bool MustFail;  // the information cannot grow under the limit (a stream is outside the file's size)
};

/// The name of the state e's information is in.
QString StateName(const TPlaylistEntry& e, const TPlaylistEntry& old, const TPlaylistEntry& fresh) {
  // Checked in order: old, new, all defaults, otherwise mixed, with PlayCount shown to tell which
  // write it came from.
  if (InfoOf(e) == InfoOf(old)) return u"old"_s;
  if (InfoOf(e) == InfoOf(fresh)) return u"new"_s;
  if (InfoOf(e) == TPlaylistEntry()) return u"defaults"_s;
  return u"mixed (PlayCount %1)"_s.arg(e.PlayCount);
}

/// One write of growing information under a limit, run in a child of its
/// own (the full disk is a tmpfs mounted in the child's own namespace):
/// every failed check is one line on fd.
void RunCutShortWrite(const TCutCase& c, TLimit limit, const TDatabaseParams& params, const QString& music,
                      int fd) {
  if (limit == TLimit::FullDisk) {
    // Unshares the mount namespace and makes "/" recursively private, so the 4 MiB tmpfs over the
    // music folder stays invisible outside this child.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", QFile::encodeName(music).constData(), "tmpfs", 0, "size=4m") != 0) {
      WriteLine(fd, u"SKIP no tmpfs can be mounted here: "_s + QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
  }
  // The child initialises its own storage; nothing opened by the parent is used.
  InitAdditionalInfoStorage(c.Kind, params);
  const QString fn = music + u'/' + QString::fromUtf8(c.File);
  {
    QFile f(fn);
    // A 1 MiB audio file, a quarter of the tmpfs.
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(1 << 20, '\x55')) != (1 << 20)) {
      WriteLine(fd, u"cannot make "_s + fn);
      return;
    }
  }
  // MP3 and Ogg hold the tag in the file, so only other types need extended attributes; the probe
  // attribute HasXattrs leaves is removed next.
  if (c.Kind == aiAPE && !fn.endsWith(u".mp3"_s) && !fn.endsWith(u".ogg"_s) && !HasXattrs(fn)) {
    WriteLine(fd, u"SKIP no user extended attributes on "_s + music);
    return;
  }
  ::removexattr(QFile::encodeName(fn).constData(), "user.probe");
  TPlaylistEntry old = FullInfo();
  old.ExtW().LastPlayedHistory = QString(200, u'o');
  TPlaylistEntry fresh = FullInfo();
  fresh.PlayCount = 18;
  // More than a page more: the write needs space the disk no longer has.
  fresh.ExtW().LastPlayedHistory = QString(6000, u'n');
  // The old information must be stored in full before the limit is set.
  if (!WriteTrackInfo(fn, old, kWriteInfoOnly).testFlag(trAdd)) {
    WriteLine(fd, u"the first write failed"_s);
    return;
  }
  // In-file and stream kinds are read at the audio file, sidecar kinds at their sidecar.
  const QString place = c.Kind == aiAPE ? fn : TTagManager::GetSidecarFileName(fn);
  // No connection crosses a fork: each process opens its own.
  dmSQLite.load()->Disconnect();
  if (limit == TLimit::FullDisk) {
    // Writes 4 KiB blocks until a write or flush falls short, leaving the tmpfs full.
    QFile filler(music + u"/filler"_s);
    filler.open(QIODevice::WriteOnly);
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }

  // The write runs in a grandchild so a kill by SIGXFSZ ends only it; exit 0 means the write
  // reported success.
  const int status = RunForked([&](int) {
    InitAdditionalInfoStorage(c.Kind, params);
    if (limit != TLimit::FullDisk) {
      std::signal(SIGXFSZ, limit == TLimit::SizeSignalIgnored ? SIG_IGN : SIG_DFL);
      // Soft and hard limit are both the place's current size plus 100 bytes, so growth beyond
      // that cannot be allowed; with SIGXFSZ ignored the write gets EFBIG instead of a kill.
      const rlim_t size = rlim_t(QFileInfo(place).size()) + 100;
      const rlimit small{size, size};
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ::_exit(WriteTrackInfo(fn, fresh, kWriteInfoOnly).testFlag(trAdd) ? 0 : 1);
  }).first;
  // Reinitialised after the grandchild, since this process disconnected its database before the
  // fork.
  InitAdditionalInfoStorage(c.Kind, params);
  const bool reportedOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // With the default signal action, a place the limit binds must end with a kill by SIGXFSZ,
  // showing that the limit was really hit.
  if (limit == TLimit::SizeSignalDefault && c.MustFail && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ))
    WriteLine(fd, u"the write did not reach the size limit (status %1)"_s.arg(status));

  TPlaylistEntry inFile;
  const bool readable = TagManager().ReadAddInfoAPE(place, inFile);
  const QString fileState = readable ? StateName(inFile, old, fresh) : u"unreadable"_s;
  const int64_t id = dmSQLite.load()->GetTrackId(fn, false);
  TPlaylistEntry row;
  bool valid = false;
  dmSQLite.load()->GetTrackParams(id, row, valid);
  const QString rowState = valid ? StateName(row, old, fresh) : u"invalid"_s;
  // A reported success must show the new state, a place bound by the limit the old one; a stream
  // outside the limit must at least agree with the row.
  const QString expected = reportedOk ? u"new"_s : c.MustFail ? u"old"_s : fileState;
  if (fileState != expected) WriteLine(fd, u"the file holds the %1 information, not the %2"_s.arg(fileState, expected));
  if (rowState != expected) WriteLine(fd, u"the database row holds the %1 information, not the %2"_s.arg(rowState, expected));

  TPlaylistEntry next;
  // The next read must find the same state, and must not change the row.
  if (!ReadTrackInfo(fn, next, kReadInfoOnly).testFlag(trAdd)) WriteLine(fd, u"the next read failed"_s);
  if (StateName(next, old, fresh) != expected)
    WriteLine(fd, u"the next read gives the %1 information, not the %2"_s.arg(StateName(next, old, fresh), expected));
  row = TPlaylistEntry();
  dmSQLite.load()->GetTrackParams(id, row, valid);
  if (StateName(row, old, fresh) != expected)
    WriteLine(fd, u"after the next read the row holds the %1 information"_s.arg(StateName(row, old, fresh)));
}

TEST_F(AddInfoTest, AWriteCutShortByAFullDiskOrASizeLimitKeepsTheOldInformationEverywhere) {
  const TCutCase places[] = {
      {"in-file MP3", aiAPE, "a.mp3", true},
      {"in-file Ogg", aiAPE, "a.ogg", true},
      {"sidecar", aiFile, "a.mp3", true},
      {"sidecar in the subfolder", aiFileSubdir, "a.mp3", true},
      {"wav stream", aiAPE, "a.wav", false},
  };
  const std::pair<TLimit, const char*> limits[] = {{TLimit::SizeSignalIgnored, "size limit, SIGXFSZ ignored"},
                                                  {TLimit::SizeSignalDefault, "size limit, SIGXFSZ default"},
                                                  {TLimit::FullDisk, "full tmpfs"}};
  // Creates the track database once, then disconnects so every forked child opens its own
  // connection.
  Start(aiAPE);
  TDatabaseParams params;
  params.Init();
  params.DBPath = FDir.File(u"tracks.db"_s);
  params.UsrDir = FData;
  dmSQLite.load()->Disconnect();
  QStringList skipped;
  int round = 0;
  for (const auto& entry : limits) {
    // A structured binding cannot be captured by the lambda below in clang 14.
    const TLimit limit = entry.first;
    const char* const limitName = entry.second;
    for (const TCutCase& c : places) {
      // A fresh music folder per case, so a tmpfs or filler from one case never meets another.
      const QString music = FDir.File(u"cut%1"_s.arg(++round));
      QDir().mkpath(music);
      const auto [status, out] = RunForked([&](int fd) { RunCutShortWrite(c, limit, params, music, fd); });
      const QString what = QString::fromUtf8(c.Name) + u", "_s + QLatin1String(limitName);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what.toStdString() << ": status " << status;
      // "SKIP" lines are collected; any other line is a failed check from the child.
      for (const QString& line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u"SKIP "_s))
          skipped << what + u": "_s + line.mid(5);
        else
          ADD_FAILURE() << what.toStdString() << ": " << line.toStdString();
      }
    }
  }
  // The skip is raised only after every case has run and reported its failures.
  if (!skipped.isEmpty()) GTEST_SKIP() << skipped.join(u"; "_s).toStdString();
}

// A read that finds no information where the database row holds some
// (a write cut short by an older version, a sidecar gone, a copied file
// without its stream) gives the row and leaves it as it is.
TEST_F(AddInfoTest, AFileWithoutInformationNeverPutsDefaultsOverTheRow) {
  for (const TKindCase& c : kFilePlaces) {
    SCOPED_TRACE(c.Name);
    const QString fn = PlaceFile(c);
    if (fn.isEmpty()) continue;
    Start(c.Kind);
    ::removexattr(QFile::encodeName(fn).constData(), "user.probe");
    bool written = false;
    // The probe attribute left by HasXattrs is removed just before this, so the stream case sees
    // only the storage's attribute.
    TagManager().WriteAddInfo(fn, FullInfo(), written, Id(fn));
    // The information is then removed from its place by hand, leaving the row holding it.
    ASSERT_TRUE(written);
    // The information goes behind the storage's back.
    if (c.Kind == aiFile)
      ASSERT_TRUE(QFile::remove(fn + u".kvdata"_s));
    else if (fn.endsWith(u".mp3"_s))
      ASSERT_TRUE(TAPETag().RemoveTagFromFile(fn));
    else
      ASSERT_TRUE(TXattrByteStore(fn, u"kestrovainfo"_s).Remove());

    TPlaylistEntry back;
    // The read succeeds and gives the row's information instead of defaults.
    ASSERT_TRUE(ReadTrackInfo(fn, back, kReadInfoOnly).testFlag(trAdd));
    EXPECT_EQ(InfoOf(back), InfoOf(FullInfo())) << "the row stands in for the lost copy";
    EXPECT_EQ(InfoOf(DatabaseCopy(fn)), InfoOf(FullInfo())) << "no defaults over the row";
  }
  EXPECT_TRUE(FBoxes.empty());
}

TEST_F(AddInfoTest, FlacInformationMovesIntoTheStreamOnce) {
  Start(aiAPE);
  const QString fn = Music(u"old.flac"_s);
  if (!HasXattrs(fn)) GTEST_SKIP() << "no user extended attributes here";
  TAPETag old;
  // Start set apeForFlac false, so a FLAC's information belongs in the stream; this tag is the
  // older in-file form.
  TTagManager::PutAddInfoFields(old, FullInfo());
  ASSERT_TRUE(old.WriteToFile(fn));

  TPlaylistEntry e;
  ASSERT_TRUE(TagManager().ReadAddInfo(fn, e, false, Id(fn)));
  EXPECT_EQ(InfoOf(e), InfoOf(FullInfo()));
  // The first read moves the information to the stream and strips the in-file tag back to the bare
  // audio.
  EXPECT_EQ(TTestDir::Read(fn), kAudio) << "the in-file tag is gone";
  EXPECT_EQ(ReadStream(fn).SeekField("PlayCount"), QByteArray("17"));
  EXPECT_EQ(InfoOf(DatabaseCopy(fn)), InfoOf(FullInfo()));

  // From now on the stream is the place: a new in-file tag is not read.
  TAPETag stray;
  // A later in-file tag with a different PlayCount shows which place is read.
  stray.EditField("PlayCount", 99);
  ASSERT_TRUE(stray.WriteToFile(fn));
  TPlaylistEntry again;
  ASSERT_TRUE(TagManager().ReadAddInfo(fn, again, false, Id(fn)));
  EXPECT_EQ(again.PlayCount, 17);

  // With ApeForFlac the information stays in the file.
  SetTagEditorParams(TTagEditorParams::Create(QString(), true, false, false));
  TPlaylistEntry inFile;
  ASSERT_TRUE(TagManager().ReadAddInfo(fn, inFile, false, Id(fn)));
  EXPECT_EQ(inFile.PlayCount, 99);
  EXPECT_TRUE(FBoxes.empty());
}

TEST_F(AddInfoTest, FlacMoveThatTheStreamRefusesKeepsTheInFileTag) {
  Start(aiAPE);
  const QString fn = Music(u"big.flac"_s);
  // The probe attribute HasXattrs leaves is removed next, so it cannot count against the attribute
  // space.
  if (!HasXattrs(fn)) GTEST_SKIP() << "no user extended attributes here";
  ::removexattr(QFile::encodeName(fn).constData(), "user.probe");
  TPlaylistEntry big = FullInfo();
  // 4 << 20 = 4194304 one-byte characters, 4 MiB.
  big.ExtW().LastPlayedHistory = QString(4 << 20, u'h');  // beyond what the attributes of one file take
  TAPETag old;
  TTagManager::PutAddInfoFields(old, big);
  ASSERT_TRUE(old.WriteToFile(fn));
  const QByteArray before = TTestDir::Read(fn);

  TWarningCapture warnings;
  // Two rounds show that a failed move is retried on each read and still harms nothing.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TPlaylistEntry e;
    const bool ok = TagManager().ReadAddInfo(fn, e, false, Id(fn));
    if (ok && round == 0) GTEST_SKIP() << "this file system takes 4 MiB of attributes";
    EXPECT_FALSE(ok);
    EXPECT_EQ(e.PlayCount, 17) << "the in-file tag is still read";
    EXPECT_EQ(TTestDir::Read(fn), before) << "the only copy stays in the file";
    EXPECT_FALSE(HasStream(fn)) << "no empty stream hides the in-file tag";
  }
  EXPECT_TRUE(FBoxes.empty()) << "a failed read is logged; the one report is kept for writes";
  // One logged warning per round, and no box: the single report stays free for a write failure.
  EXPECT_EQ(warnings.Lines.filter(u"Unable to read additional track information. Error: "_s).size(), 2)
      << warnings.Lines.join(u'\n').toStdString();

  // So a real write failure later is still shown.
  bool written = true;
  TagManager().WriteAddInfo(fn, big, written, Id(fn));
  EXPECT_FALSE(written);
  EXPECT_EQ(FBoxes.size(), 1u);
}

TEST_F(AddInfoTest, DamagedTagIsKeptAsItIsAndReportedOnce) {
  const struct {
    const char* Name;
    TAddInfoStorageType Kind;
    const char* File;
    bool Sidecar;
  } cases[] = {
      {"in-file", aiAPE, "a.mp3", false},
      {"sidecar", aiFile, "b.mp3", true},
      {"second in-file", aiAPE, "c.mp3", false},
  };
  TWarningCapture warnings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(c.Kind);
    // In-file cases append the damaged tag to the audio; the sidecar case keeps the audio clean
    // and writes the damage to its sidecar.
    const QString fn = Music(QString::fromUtf8(c.File), c.Sidecar ? kAudio : kAudio + DamagedTag());
    const QString place = c.Sidecar ? fn + u".kvdata"_s : fn;
    if (c.Sidecar) Music(QFileInfo(place).fileName(), DamagedTag());
    const QByteArray before = TTestDir::Read(place);

    bool written = true;
    TagManager().WriteAddInfo(fn, FullInfo(), written, Id(fn));
    EXPECT_FALSE(written);
    EXPECT_EQ(TTestDir::Read(place), before) << "the intact PlayCount behind the damage survives";
    // The refused write leaves the new track's row without information.
    EXPECT_EQ(InfoOf(DatabaseCopy(fn)), TPlaylistEntry()) << "the file write failed: the database keeps its row";

    TPlaylistEntry e;
    EXPECT_FALSE(TagManager().ReadAddInfo(fn, e, false, Id(fn)));
    if (!c.Sidecar) {  // a sidecar is deleted whole, damaged or not
      bool deleted = true;
      TagManager().DeleteAddInfo(fn, deleted);
      EXPECT_FALSE(deleted);
      EXPECT_EQ(TTestDir::Read(place), before);
    }
  }
  // Three refused writes produce one box, naming the first case's file.
  ASSERT_EQ(FBoxes.size(), 1u) << "reported once per process";
  EXPECT_EQ(FBoxes[0].Text, u"Unable to store additional track information. Error: the file's APE tag is damaged "
                            u"File name: "_s + FMusic + u"/a.mp3"_s);
  const qsizetype logged = warnings.Lines.filter(u"Unable to read additional track information. Error: "_s).size();
  // Each of the three reads fails and logs one warning.
  EXPECT_EQ(logged, 3) << "each failed read is logged";
}

TEST_F(AddInfoTest, RemovingFlacInformationStillInItsOwnTagHolds) {
  Start(aiAPE);
  const QString fn = Music(u"old.flac"_s);
  // The probe attribute HasXattrs leaves is removed next, so no stream seems to exist yet.
  if (!HasXattrs(fn)) GTEST_SKIP() << "no user extended attributes here";
  ::removexattr(QFile::encodeName(fn).constData(), "user.probe");
  TAPETag old;
  TTagManager::PutAddInfoFields(old, FullInfo());
  // An extra non-information item in the same in-file tag.
  old.EditField("REPLAYGAIN_TRACK_GAIN", QByteArray("-6 dB"));
  ASSERT_TRUE(old.WriteToFile(fn));
  const int64_t id = Id(fn);

  bool deleted = false;
  TagManager().DeleteAddInfo(fn, deleted);
  EXPECT_TRUE(deleted);
  // Two reads: a second read must not bring the removed information back from anywhere.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TPlaylistEntry after = FullInfo();
    ASSERT_TRUE(TagManager().ReadAddInfo(fn, after, false, id));
    EXPECT_EQ(InfoOf(after), TPlaylistEntry()) << "removed cue points and play counts stay removed";
    EXPECT_EQ(InfoOf(DatabaseCopy(fn)), TPlaylistEntry());
  }
  EXPECT_TRUE(FBoxes.empty());
}

TEST_F(AddInfoTest, CleanupTrashesOnlySidecarsWhoseTrackIsGone) {
  // Moves the trash under the temporary folder, at $XDG_DATA_HOME/Trash as the freedesktop trash
  // layout places it.
  qputenv("XDG_DATA_HOME", FDir.File(u"share"_s).toUtf8());
  Start(aiFile);
  const QString root = FDir.File(u"tree"_s);
  QDir().mkpath(root + u"/x/.kvdata"_s);
  auto sidecar = [&](const QString& path, const QByteArray& base) {
    TAPETag tag;
    tag.EditField("PlayCount", 1);
    if (!base.isNull()) tag.EditField("BASEFN", base);
    EXPECT_TRUE(tag.WriteToFile(root + u'/' + path));
    return root + u'/' + path;
  };
  auto file = [&](const QString& path) {
    QFile f(root + u'/' + path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  };
  file(u"x/Mixed Case.MP3"_s);
  file(u"x/here.mp3"_s);
  file(u"secret.mp3"_s);
  // Its BASEFN is the lower-cased name of an existing track whose name differs in case; the
  // sidecar must be kept.
  const QString caseDiffers = sidecar(u"x/.kvdata/Mixed Case.MP3.kvdata"_s, "mixed case.mp3");
  // BASEFN with surrounding spaces still matches "here.mp3", which exists, so it is kept.
  const QString inFolder = sidecar(u"x/here.mp3.kvdata"_s, " here.mp3 ");
  const QString orphan = sidecar(u"x/gone.mp3.kvdata"_s, "gone.mp3");
  const QString subOrphan = sidecar(u"x/.kvdata/gone2.mp3.kvdata"_s, "gone2.mp3");
  // No BASEFN, a BASEFN with a path, and an upper-case extension: the test expects all three to be
  // left alone.
  const QString noBase = sidecar(u"x/nobase.mp3.kvdata"_s, QByteArray());
  const QString pathBase = sidecar(u"x/path.mp3.kvdata"_s, "../secret.mp3");
  const QString otherExt = sidecar(u"x/upper.mp3.KVDATA"_s, "upper.mp3");

  // Only the two sidecars whose BASEFN names a missing track are expected to go, one beside and
  // one in the subfolder.
  CleanupMetadataFiles(root);
  for (const QString& kept : {caseDiffers, inFolder, noBase, pathBase, otherExt})
    EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
  EXPECT_FALSE(QFile::exists(orphan));
  EXPECT_FALSE(QFile::exists(subOrphan));
  // The orphan keeps its name in the trash's files folder.
  EXPECT_TRUE(QFile::exists(FDir.File(u"share/Trash/files/gone.mp3.kvdata"_s))) << "to the trash, not deleted";
  qunsetenv("XDG_DATA_HOME");
}

}  // namespace TagEdit_addinfo_test
