/*
 * Runs RemoteExport end to end against a loopback HTTP server. The fixture builds a work folder
 * holding Events.sdl, two block playlists and audio files. Each test uploads and inspects the
 * single POST body the server recorded. That body is a password header followed by a ZIP archive,
 * which ReadZip unpacks with minizip so that names, compression methods and contents can be
 * compared with the files on disk. Other tests cover refusals, redirects, timeouts, name clashes
 * that stop the run before sending, the URL built from an address, and the worker-thread overload
 * that reads the current profile.
 */
#include "ad_export_remote.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <thread>

#include "ad_settings.h"
#include "foundation/hx_mainthread.h"
#include "loopback_server.h"
#include "store/kv_container.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

// One archive entry as read back: its stored name, minizip's compression method and the
// uncompressed bytes.
struct TZipEntry {
  QString Name;
  int Method = -1;  // 0 stored, 8 deflate
  QByteArray Data;
};

/// The entries of a ZIP archive, read back with minizip's reader.
std::vector<TZipEntry> ReadZip(const QByteArray& archive) {
  // minizip opens archives by path, so the bytes are first written to a file in a temporary
  // directory.
  TTestDir dir;
  const QString path = dir.Write("read.zip", archive);
  std::vector<TZipEntry> entries;
  unzFile z = unzOpen64(QFile::encodeName(path).constData());
  if (!z) {
    ADD_FAILURE() << "not a ZIP archive";
    return entries;
  }
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info{};
    // Names longer than the 511 characters this buffer holds would be cut short.
    char name[512] = {};
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    TZipEntry e{QString::fromUtf8(name), int(info.compression_method), {}};
    EXPECT_EQ(unzOpenCurrentFile(z), UNZ_OK);
    char buf[65536];
    // Reads until unzReadCurrentFile returns 0 at the end or a negative error, either of which
    // ends the loop; a.mp3 is larger than the buffer, so this loop runs more than once for it.
    for (int n; (n = unzReadCurrentFile(z, buf, sizeof buf)) > 0;) e.Data.append(buf, n);
    EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK) << name;  // also checks the CRC
    entries.push_back(std::move(e));
  }
  unzClose(z);
  return entries;
}

// Entry names in archive order, so tests compare order as well as membership.
QStringList Names(const std::vector<TZipEntry>& entries) {
  QStringList names;
  for (const TZipEntry& e : entries) names << e.Name;
  return names;
}

QByteArray Hex(const char* text) { return QByteArray::fromHex(text); }

// Handler that accepts every upload with status 200.
void Ok(const TLoopbackRequest&, TLoopbackConnection& c) { c.Send(TLoopbackServer::Reply(200, "thanks")); }

/// A profile's export as the engine leaves it: Events.sdl naming two block
/// playlists (and the update event), the audio they name.
class RemoteExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    Options.Password = QStringLiteral("abc");
    Options.Address = QStringLiteral("127.0.0.1");
    Options.UserFolder = Dir.Path() + QStringLiteral("/user/");
    Options.EventsFile = Dir.Path() + QStringLiteral("/work/Events.sdl");
    QDir(Dir.Path()).mkpath(QStringLiteral("work"));
    QDir(Dir.Path()).mkpath(QStringLiteral("audio"));
    // 70000 bytes is more than one 65536-byte read in ReadZip; B.mp3 is upper case so the
    // case-ignoring audio sort can be seen.
    A = Dir.Write("audio/a.mp3", QByteArray(70000, 'a'));
    B = Dir.Write("audio/B.mp3", "bbbb");
    C = Dir.Write("audio/c.mp3", "cccc");
    // The first block names a and B; the second a again, a container
    // holding c, a missing file and a command.
    P1 = Playlist("1 Mon_07-00.m3u8", {A, B});
    QStringList packed{QStringLiteral("#EXTM3U"), C};
    ContainerPackList(packed, QStringLiteral("blk"));
    P2 = Playlist("1 Mon_07-30.m3u8", {A, packed[1], Dir.File("audio/gone.mp3"), QStringLiteral("pause #5")});
    WriteEvents({P1, QStringLiteral("adsupdate"), P2});
  }

  QString Playlist(const QString& name, const QStringList& items) {
    // Playlists are written with a UTF-8 byte order mark and CRLF line ends; the returned path is
    // what Events.sdl names.
    return Dir.Write("work/" + name, "\xEF\xBB\xBF#EXTM3U\r\n" + items.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
  }
  void WriteEvents(const QStringList& playlists) {
    QByteArray text = "\xEF\xBB\xBF";
    for (qsizetype i = 0; i < playlists.size(); ++i)
      text += "[event" + QByteArray::number(i) + "]\r\nFileName=" + playlists[i].toUtf8() + "\r\nEnabled=1\r\n\r\n";
    // Kept so the uploaded Events.sdl can be compared byte for byte.
    Events = text;
    Dir.Write("work/Events.sdl", text);
  }
  bool Upload(TLoopbackServer& server, bool replace = true) {
    Options.Port = server.Port();
    const bool ok = RemoteExport(Options, Err, replace);
    // Whether the run succeeds or fails, neither temporary archive may remain in the user's Temp
    // folder.
    EXPECT_FALSE(QFile::exists(Options.UserFolder + "Temp/AdsRemoteOut.zip"));
    EXPECT_FALSE(QFile::exists(Options.UserFolder + "Temp/AdsRemoteOut2.zip"));
    return ok;
  }
  /// The archive of the one request the server got, after the 11-byte
  /// header of the password "abc".
  std::vector<TZipEntry> Uploaded(const TLoopbackServer& server) {
    // Exactly one POST is expected; with any other count nothing is parsed and the test fails
    // here.
    if (server.Requests().size() != 1) {
      ADD_FAILURE() << server.Requests().size() << " requests";
      return {};
    }
    // For "abc" the header is one length byte, six bytes of UTF-16 text and four more bytes; any
    // other password needs a different offset.
    return ReadZip(server.Requests()[0].Body.mid(11));
  }

  TTestDir Dir;
  TRemoteExportOptions Options;
  QString A, B, C, P1, P2, Err;
  QByteArray Events;
};

TEST_F(RemoteExportTest, PostsPasswordFormatAndArchiveInTheirOrder) {
  // Taken by the server thread while the request is in flight, because the temporary archive is
  // removed once the upload ends.
  QFileDevice::Permissions uploadPerms;
  TLoopbackServer server([&](const TLoopbackRequest& req, TLoopbackConnection& c) {
    uploadPerms = QFileInfo(Options.UserFolder + "Temp/AdsRemoteOut.zip").permissions();
    Ok(req, c);
  });
  ASSERT_TRUE(Upload(server)) << Err.toStdString();
  EXPECT_TRUE(Err.isEmpty());
  const TLoopbackRequest req = server.Requests().value(0);
  EXPECT_EQ(req.Method, QByteArrayLiteral("POST"));
  EXPECT_EQ(req.Path, QByteArrayLiteral("/"));
  // The password header is followed at once by the ZIP signature "PK", with nothing between the
  // parts.
  EXPECT_EQ(req.Body.left(13), Hex("06610062006300" "01000000") + "PK");
  // The password file is the user's own while it exists.
  EXPECT_EQ(uploadPerms & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);

  const std::vector<TZipEntry> zip = Uploaded(server);
  // Audio sorted ignoring case, a shared file once, the missing file and the command left out.
  EXPECT_EQ(Names(zip), QStringList({"tmp_clear_events", "Events.sdl", "1 Mon_07-00.m3u8", "1 Mon_07-30.m3u8",
                                     "a.mp3", "B.mp3", "c.mp3"}));
  // Text entries are deflated and audio is stored as is.
  const int methods[] = {8, 8, 8, 8, 0, 0, 0};
  // Compared before the size assertion so that a wrong entry count still reports the methods; the
  // bound keeps the indices in range.
  for (size_t i = 0; i < zip.size() && i < std::size(methods); ++i) EXPECT_EQ(zip[i].Method, methods[i]) << i;
  ASSERT_EQ(zip.size(), 7u);
  // tmp_clear_events is an empty marker that is present only when replace is true.
  EXPECT_TRUE(zip[0].Data.isEmpty());
  EXPECT_EQ(zip[1].Data, Events);
  EXPECT_EQ(zip[2].Data, TTestDir::Read(P1));
  // a.mp3 is named by both playlists but appears in the archive once.
  EXPECT_EQ(zip[4].Data, TTestDir::Read(A));
}

TEST_F(RemoteExportTest, LaterUploadsAndAudioOffLeaveEntriesOut) {
  TLoopbackServer later(&Ok);
  ASSERT_TRUE(Upload(later, false)) << Err.toStdString();
  // With replace false the archive begins at Events.sdl and carries no marker.
  EXPECT_EQ(Names(Uploaded(later)).value(0), QStringLiteral("Events.sdl"));
  EXPECT_FALSE(Names(Uploaded(later)).contains("tmp_clear_events"));

  Options.ExportAudio = false;
  TLoopbackServer noAudio(&Ok);
  ASSERT_TRUE(Upload(noAudio)) << Err.toStdString();
  EXPECT_EQ(Names(Uploaded(noAudio)),
            QStringList({"tmp_clear_events", "Events.sdl", "1 Mon_07-00.m3u8", "1 Mon_07-30.m3u8"}));
}

// The length counts UTF-16 bytes in groups of seven bits, with the high bit set when another group
// follows: 63 x's are 126 bytes, giving the single byte 7e; 64 x's are 128 bytes, giving 80 then
// 01. An empty password still has its length byte.
TEST_F(RemoteExportTest, PasswordLengthIsInSevenBitGroups) {
  const struct {
    QString Password;
    QByteArray Head;
  } cases[] = {
      {QString(), Hex("00" "01000000")},
      {QStringLiteral("\u00e9"), Hex("02" "e900" "01000000")},
      {QString(63, u'x'), Hex("7e") + QByteArray("x\0", 2).repeated(63) + Hex("01000000")},
      {QString(64, u'x'), Hex("8001") + QByteArray("x\0", 2).repeated(64) + Hex("01000000")},
  };
  for (const auto& c : cases) {
    TLoopbackServer server(&Ok);
    Options.Password = c.Password;
    ASSERT_TRUE(Upload(server)) << Err.toStdString();
    const QByteArray body = server.Requests().value(0).Body;
    EXPECT_EQ(body.left(c.Head.size()), c.Head) << c.Password.size();
    EXPECT_EQ(body.mid(c.Head.size(), 2), QByteArrayLiteral("PK")) << c.Password.size();
  }
}

TEST_F(RemoteExportTest, SameAudioNameInTwoFoldersFailsBeforeSending) {
  QDir(Dir.Path()).mkpath(QStringLiteral("other"));
  const QString otherA = Dir.Write("other/A.MP3", "other");
  // The 07:30 playlist now names only otherA, while P1 still names a.mp3 from another folder; the
  // names differ only in case and still clash.
  Playlist("1 Mon_07-30.m3u8", {otherA});
  TLoopbackServer server(&Ok);
  EXPECT_FALSE(Upload(server));
  EXPECT_TRUE(Err.startsWith(QStringLiteral("There are audio tracks with same file name but located in different "
                                            "folders. Remote audio export will not work properly in such case. "
                                            "Please consider renaming the files. \r\n")))
      << Err.toStdString();
  EXPECT_TRUE(Err.contains(A + "\r\n") && Err.contains(otherA + "\r\n")) << Err.toStdString();
  // The check runs before any connection is made, so the server saw nothing.
  EXPECT_TRUE(server.Requests().isEmpty());

  // Without audio the names do not matter.
  Options.ExportAudio = false;
  EXPECT_TRUE(Upload(server)) << Err.toStdString();
}

TEST_F(RemoteExportTest, PlaylistsSharingANameFailBeforeSending) {
  QDir(Dir.Path()).mkpath(QStringLiteral("work/tue"));
  const QString clash = Dir.Write("work/tue/1 Mon_07-00.m3u8", "#EXTM3U\r\n");
  // Archive entries carry file names only, so two playlists with one name in different folders
  // stop the run.
  WriteEvents({P1, clash});
  TLoopbackServer server(&Ok);
  EXPECT_FALSE(Upload(server));
  EXPECT_TRUE(Err.startsWith(QStringLiteral("There are playlists with same file name"))) << Err.toStdString();
  // Both paths close the message, each followed by CRLF, in the order Events.sdl names them.
  EXPECT_TRUE(Err.endsWith(P1 + "\r\n" + clash + "\r\n")) << Err.toStdString();
  EXPECT_TRUE(server.Requests().isEmpty());
}

TEST_F(RemoteExportTest, AFailedRunIsNotUploaded) {
  // A missing Events.sdl fails the run, and the error names the file.
  QFile::remove(Options.EventsFile);
  TLoopbackServer server(&Ok);
  EXPECT_FALSE(Upload(server));
  EXPECT_TRUE(Err.contains(Options.EventsFile)) << Err.toStdString();
  EXPECT_TRUE(server.Requests().isEmpty());

  // A playlist that Events.sdl names but that does not exist also fails the run before anything is
  // sent.
  WriteEvents({P1, Dir.File("work/never written.m3u8")});
  EXPECT_FALSE(Upload(server));
  EXPECT_TRUE(Err.contains(QStringLiteral("never written.m3u8"))) << Err.toStdString();
  EXPECT_TRUE(server.Requests().isEmpty());
}

// A refusal with a body reports the body without its CRLF, followed by the status line in
// brackets; an empty body reports the status line alone, with the reason phrase "Test" that the
// loopback replies carry.
TEST_F(RemoteExportTest, ReportsTheHostsRefusal) {
  const struct {
    int Status;
    QByteArray Reply;
    QString Err;
  } cases[] = {
      {500, "Wrong password\r\n", QStringLiteral("Wrong password (HTTP/1.1 500 Test)")},
      {403, "", QStringLiteral("HTTP/1.1 403 Test")},
  };
  for (const auto& c : cases) {
    TLoopbackServer server([&](const TLoopbackRequest&, TLoopbackConnection& conn) {
      conn.Send(TLoopbackServer::Reply(c.Status, c.Reply));
    });
    EXPECT_FALSE(Upload(server));
    EXPECT_EQ(Err, c.Err);
  }
}

TEST_F(RemoteExportTest, NeitherFollowsARedirectNorWaitsForever) {
  TLoopbackServer elsewhere(&Ok);
  TLoopbackServer server([&](const TLoopbackRequest&, TLoopbackConnection& c) {
    // The 307 points at a second server that would accept, and that server must stay unrequested.
    c.Send(TLoopbackServer::Reply(307, "", {"Location: " + elsewhere.Url("/").toUtf8()}));
  });
  EXPECT_FALSE(Upload(server));
  EXPECT_TRUE(Err.contains(QStringLiteral("307"))) << Err.toStdString();
  EXPECT_TRUE(elsewhere.Requests().isEmpty());

  // This handler never answers; it polls Stopping so that the server can still shut down when the
  // test ends.
  TLoopbackServer silent([](const TLoopbackRequest&, TLoopbackConnection& c) {
    while (!c.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  Options.ReadTimeoutMs = 300;
  EXPECT_FALSE(Upload(silent));
  EXPECT_EQ(Err, QStringLiteral("network timeout"));

  Options.Port = 1;  // nothing listens there
  // Called directly because no server exists whose port Upload could take.
  EXPECT_FALSE(RemoteExport(Options, Err, true));
  EXPECT_FALSE(Err.isEmpty());
}

TEST_F(RemoteExportTest, AWorkerReadsTheCurrentProfileOnTheMainThread) {
  TLoopbackServer server(&Ok);
  // The worker overload takes its settings from the process-wide profile, so a profile is
  // installed with the server's port, audio off and the password abc.
  auto settings = std::make_shared<TSpotwellIni>();
  settings->FWorkFolder = Dir.Path() + QStringLiteral("/work");
  settings->FRemoteAddress = QStringLiteral("127.0.0.1");
  settings->FRemotePort = server.Port();
  settings->FRemoteExportAudio = false;
  settings->SetRemotePassword(QStringLiteral("abc"));
  // The user folder is global as well; both it and the profile are restored once the worker has
  // joined.
  const QString oldUser = UserFolder();
  SetUserFolder(Dir.Path() + QStringLiteral("/user"));
  auto old = ReplaceAdSettings(settings);

  std::atomic<bool> done = false;
  bool ok = false;
  QString err;
  std::thread worker([&] {
    // The current profile is read on the main thread, which meanwhile sits in
    // WaitForMainThreadWork until done turns true.
    ok = RemoteExport(err, false);
    done = true;
    // Wakes the waiting main thread so it checks done again instead of waiting out the 30 seconds.
    NotifyMainThreadWaiters();
  });
  EXPECT_TRUE(WaitForMainThreadWork([&] { return done.load(); }, std::chrono::seconds(30)));
  worker.join();
  ReplaceAdSettings(old);
  SetUserFolder(oldUser);

  EXPECT_TRUE(ok) << err.toStdString();
  EXPECT_EQ(server.Requests().value(0).Body.left(11), Hex("06610062006300" "01000000"));
  // With replace false and audio off there is no marker and there are no audio entries.
  EXPECT_EQ(Names(Uploaded(server)), QStringList({"Events.sdl", "1 Mon_07-00.m3u8", "1 Mon_07-30.m3u8"}));
}

TEST(RemoteExportUrl, KeepsANamedSchemeAndOtherwiseUsesPlainHttp) {
  const struct {
    const char* Address;
    const char* Url;
  } cases[] = {
      {"192.168.1.20", "http://192.168.1.20:9000"},
      {"studio.example", "http://studio.example:9000"},
      {"https://studio.example", "https://studio.example:9000"},
      {"HTTP://Studio.example", "http://studio.example:9000"},
      {"https://studio.example:8443", "https://studio.example:8443"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoteExportUrl(QString::fromLatin1(c.Address), 9000), QString::fromLatin1(c.Url)) << c.Address;
}

// Each pair of files with equal names, ignoring case, in different folders is listed as two lines
// with the earlier file first; three copies in /m, /n and /o give the pairs m-n, m-o and n-o.
// Paths are printed cleaned, so /o/./a.mp3 appears as /o/a.mp3.
TEST(CheckDuplicateFileNames, ListsEveryPairInDifferentFolders) {
  EXPECT_TRUE(CheckDuplicateFileNames({"/m/a.mp3", "/m/b.mp3", "/n/c.mp3"}).isEmpty());
  // Folders compared ignoring case: one folder.
  EXPECT_TRUE(CheckDuplicateFileNames({"/m/a.mp3", "/M/A.mp3"}).isEmpty());
  const QString head = QStringLiteral(
      "There are audio tracks with same file name but located in different folders. Remote audio export will not "
      "work properly in such case. Please consider renaming the files. \r\n");
  EXPECT_EQ(CheckDuplicateFileNames({"/m/a.mp3", "/m/x.mp3", "/n/A.MP3", "/o/./a.mp3"}),
            head + "/m/a.mp3\r\n/n/A.MP3\r\n/m/a.mp3\r\n/o/a.mp3\r\n/n/A.MP3\r\n/o/a.mp3\r\n");
}

}  // namespace
