/*
 * Checks that the application's file dialogs and file-system models list a folder without opening
 * its files. An inotify watch records every open inside the folder while each kind of dialog is
 * shown. The SQLite database kept open beside the files must hold the same number of locks
 * afterwards. Types and icons come from TNameOnlyIconProvider, compared with the MIME database's
 * comments for the names alone. The fixture opens the database before any dialog exists, so its
 * locks are in place when each watch starts.
 */
#include "platform/widgets/qt_filedialog.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFileSystemModel>
#include <QMimeDatabase>
#include <QSet>
#include <functional>

#include "platform/sql_sqlite.h"
#include "support/db_locks.h"
#include "support/dialog_settle.h"
#include "support/temp_dir.h"

namespace qt_filedialog_test {

namespace {

using namespace Qt::StringLiterals;

/// The names of the folder's files that anyone opened while it watched.
class TOpenWatch {
public:
  // IN_NONBLOCK lets Opened drain the queue and stop at an empty read instead of blocking; a
  // failed init leaves FFd negative, which Active reports.
  explicit TOpenWatch(const QString& folder) : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (FFd >= 0) ::inotify_add_watch(FFd, QFile::encodeName(folder).constData(), IN_OPEN);
  }
  ~TOpenWatch() {
    if (FFd >= 0) ::close(FFd);
  }
  bool Active() const { return FFd >= 0; }
  QSet<QString> Opened() {
    QSet<QString> names;
    // Events have variable length: each header is followed by len name bytes, so the cursor steps
    // by sizeof(inotify_event) + len. The buffer is aligned so every cast header sits on an
    // aligned address.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(FFd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events about the watched folder itself carry no name (len 0) and are skipped.
        if (e->len > 0) names.insert(QString::fromUtf8(e->name));
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return names;
  }

private:
  int FFd;
};

/// A folder as a station has it: the open track database beside a few
/// tracks and a subfolder.
class FileDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDb = FDir.File(u"tracks.db"_s);
    TSqliteOptions o;
    o.JournalMode = u"WAL"_s;
    o.BusyTimeoutMs = 10000;
    FConn.Open(FDb, o);
    FConn.ExecDirect(u"CREATE TABLE t (k INTEGER PRIMARY KEY)"_s);
    FDir.Write(u"song.mp3"_s, QByteArray(2048, 'x'));
    FDir.Write(u"notes"_s, "text without a name that tells");
    QDir(FDir.Path()).mkdir(u"Music"_s);
    // WAL mode keeps the -wal and -shm files beside the database; both must exist so the dialog
    // checks cover them too.
    ASSERT_TRUE(QFile::exists(FDb + u"-wal"_s) && QFile::exists(FDb + u"-shm"_s));
    // Any open and close of the database file by this process would release its POSIX record
    // locks, so the dialog checks compare against the count taken here.
    FLocks = DatabaseLocksHeld(::getpid(), FDb);
    ASSERT_EQ(FLocks, 2);
  }

  TTestDir FDir;
  QString FDb;
  TSqliteConnection FConn;
  int FLocks = 0;
};

TEST_F(FileDialogTest, NoKindOfDialogOpensTheFilesItListsAndTheDatabaseKeepsItsLocks) {
  const std::pair<const char*, std::function<void(TFileDialog&)>> kinds[] = {
      {"open", [](TFileDialog& d) { d.setFileMode(QFileDialog::ExistingFiles); }},
      {"save", [](TFileDialog& d) {
         d.setAcceptMode(QFileDialog::AcceptSave);
         d.setNameFilter(u"M3U Playlist (UTF-8) (*.m3u8)"_s);
       }},
      {"folders", [](TFileDialog& d) {
         d.setFileMode(QFileDialog::Directory);
         d.setOption(QFileDialog::ShowDirsOnly, true);
       }},
      {"details, native asked for", [](TFileDialog& d) {
         // Clearing every option asks for the native dialog; the check after setUp expects
         // TFileDialog to keep DontUseNativeDialog set regardless.
         d.setOptions({});
         d.setViewMode(QFileDialog::Detail);
       }},
  };
  for (const auto& [name, setUp] : kinds) {
    SCOPED_TRACE(name);
    // A fresh watch for each kind, so each kind's opens are judged on their own.
    TOpenWatch watch(FDir.Path());
    ASSERT_TRUE(watch.Active());
    TFileDialog dialog(nullptr, QString(), FDir.Path());
    setUp(dialog);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog.iconProvider(), TNameOnlyIconProvider::Instance());
    dialog.show();
    // The opens are read only after the dialog has settled, so a listing still under way cannot
    // slip past the watch.
    ASSERT_TRUE(SettleFileDialog(dialog));
    const QSet<QString> opened = watch.Opened();
    for (const QString& file : {u"tracks.db"_s, u"tracks.db-wal"_s, u"tracks.db-shm"_s, u"song.mp3"_s, u"notes"_s})
      EXPECT_FALSE(opened.contains(file)) << file.toStdString();
    EXPECT_EQ(DatabaseLocksHeld(::getpid(), FDb), FLocks);
  }
}

TEST_F(FileDialogTest, TypesComeFromTheNames) {
  const QMimeDatabase mime;
  const TNameOnlyIconProvider& p = *TNameOnlyIconProvider::Instance();
  EXPECT_EQ(p.type(QFileInfo(FDir.File(u"song.mp3"_s))), mime.mimeTypeForName(u"audio/mpeg"_s).comment());
  // A name that tells nothing gives the unknown type, whatever the bytes say.
  EXPECT_EQ(p.type(QFileInfo(FDb + u"-wal"_s)), mime.mimeTypeForName(u"application/octet-stream"_s).comment());
  // A folder keeps the type the stock QFileIconProvider gives it.
  EXPECT_EQ(p.type(QFileInfo(FDir.File(u"Music"_s))), QFileIconProvider().type(QFileInfo(FDir.File(u"Music"_s))));
  EXPECT_FALSE(p.icon(QFileInfo(FDir.File(u"notes"_s))).isNull());
}

TEST_F(FileDialogTest, ModelsOutsideDialogsTakeTheProvider) {
  QFileSystemModel model;
  UseNameOnlyIcons(model);
  EXPECT_EQ(model.iconProvider(), TNameOnlyIconProvider::Instance());
}

}  // namespace

}  // namespace qt_filedialog_test
