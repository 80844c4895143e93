// Copies made by the suite keep the per-track information stream, which
// lives in the file's user extended attributes.
#include "platform/file_operation.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <memory>

#include "support/temp_dir.h"

namespace {

// Returns an empty array when the attribute is missing, cannot be read, or is larger than the
// 8192-byte buffer, since getxattr then fails with ERANGE. An attribute that exists but is empty
// cannot be told apart from these.
QByteArray Attr(const QString& fn, const char* name) {
  QByteArray v(8192, '\0');
  const ssize_t n = ::getxattr(QFile::encodeName(fn).constData(), name, v.data(), size_t(v.size()));
  return n < 0 ? QByteArray() : v.left(n);
}

}  // namespace

TEST(FileOperationTest, CopiesCarryTheUserAttributes) {
  TTestDir dir;
  const QString src = dir.Write(QStringLiteral("a.wav"), QByteArray(5000, 'a'));
  const QByteArray big(3900, 'i');  // one full part of the information stream
  // The skip depends on this first setxattr: file systems without user attributes reject it, and
  // then nothing below can be checked.
  if (::setxattr(QFile::encodeName(src).constData(), "user.kestrovainfo", big.constData(), size_t(big.size()), 0) != 0)
    GTEST_SKIP() << "no user extended attributes here";
  ASSERT_EQ(::setxattr(QFile::encodeName(src).constData(), "user.kestrovainfo.1", "tail", 4, 0), 0);

  const QString copied = dir.File(QStringLiteral("b.wav"));
  ASSERT_EQ(CopyFileReplacing(src, copied), 0);
  const QString viaOperation = dir.File(QStringLiteral("sub/c.wav"));
  ASSERT_EQ(RunFileOperation(foCopy, src, viaOperation, nullptr, QString()), 0);
  // Both the plain copy and the copy made through the operation must carry the data and both
  // attributes, the numbered one included.
  for (const QString& fn : {copied, viaOperation}) {
    EXPECT_EQ(TTestDir::Read(fn), QByteArray(5000, 'a'));
    EXPECT_EQ(Attr(fn, "user.kestrovainfo"), big) << fn.toStdString();
    EXPECT_EQ(Attr(fn, "user.kestrovainfo.1"), QByteArray("tail")) << fn.toStdString();
  }
}

// ---- Moves that never replace ----

namespace {

// A failed stat gives dev_t(-1); two failing paths then look like the same device, and the tests
// that compare them skip.
dev_t DeviceOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

/// A folder on another file system than the test folders: a small tmpfs
/// mounted for the test when the machine allows it, else /dev/shm when it
/// is one. Empty when neither is there.
class TOtherFileSystem {
public:
  // Mounting needs privileges, so the fallback is common. /dev/shm is not always a separate file
  // system, which is why callers compare devices before using Path.
  explicit TOtherFileSystem(const QString& sizeOption = QStringLiteral("size=4m")) {
    if (QDir().mkpath(FMount.path()) &&
        ::mount("tmpfs", QFile::encodeName(FMount.path()).constData(), "tmpfs", 0,
                sizeOption.toLatin1().constData()) == 0) {
      FMounted = true;
      FPath = FMount.path();
    } else if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
      FShm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/suite-XXXXXX"));
      // When the mount fails and /dev/shm is missing, not writable or the folder cannot be made,
      // FPath stays empty.
      if (FShm->isValid()) FPath = FShm->path();
    }
  }
  // MNT_DETACH lets the unmount go through even while something still uses the mount. The body
  // runs before FMount's destructor, so the folder is unmounted before QTemporaryDir removes it.
  ~TOtherFileSystem() {
    if (FMounted) ::umount2(QFile::encodeName(FMount.path()).constData(), MNT_DETACH);
  }
  bool Mounted() const { return FMounted; }
  QString Path() const { return FPath; }

private:
  QTemporaryDir FMount;
  std::unique_ptr<QTemporaryDir> FShm;
  QString FPath;
  bool FMounted = false;
};

/// Stops a copy once it has written some bytes.
class TCancelMidway : public IFileProgress {
public:
  void SetTotal(int64_t) override {}
  // The first report, with nothing written yet, lets the copy go on; any later report with bytes
  // done returns false, which the test below expects to end as ECANCELED.
  bool SetDone(int64_t done) override { return done == 0; }
};

QStringList Names(const QString& folder) {
  // Hidden files are listed too, so a dot-named temporary file left behind by a move still shows
  // up.
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

TEST(MoveNoReplaceTest, MovesWithinAFileSystemAndNeverReplaces) {
  TTestDir dir;
  const QString a = dir.Write(QStringLiteral("a.wav"), "A"), b = dir.Write(QStringLiteral("b.wav"), "B");
  // The target exists, so the move fails with EEXIST and both files keep their contents.
  EXPECT_EQ(MoveFileNoReplace(a, b), EEXIST);
  EXPECT_EQ(TTestDir::Read(a), QByteArray("A"));
  EXPECT_EQ(TTestDir::Read(b), QByteArray("B"));
  EXPECT_EQ(CopyFileNoReplace(a, b), EEXIST);
  EXPECT_EQ(TTestDir::Read(b), QByteArray("B"));
  EXPECT_EQ(Names(dir.Path()), (QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav")}));

  const QString c = dir.File(QStringLiteral("c.wav"));
  ASSERT_EQ(MoveFileNoReplace(a, c), 0);
  EXPECT_FALSE(QFileInfo::exists(a));
  EXPECT_EQ(TTestDir::Read(c), QByteArray("A"));
  // A move of a file onto its own path returns 0 and changes nothing.
  EXPECT_EQ(MoveFileNoReplace(c, c), 0);  // onto itself: nothing to do
  EXPECT_EQ(MoveFileNoReplace(dir.File(QStringLiteral("gone.wav")), a), ENOENT);
  EXPECT_EQ(MoveFileNoReplace(dir.Path(), dir.File(QStringLiteral("x"))), EISDIR);
}

TEST(MoveNoReplaceTest, MovesAcrossFileSystemsWithTheAttributesAndNeverReplaces) {
  TTestDir dir;
  TOtherFileSystem other;
  if (other.Path().isEmpty() || DeviceOf(other.Path()) == DeviceOf(dir.Path()))
    GTEST_SKIP() << "no second file system here";
  const QString src = dir.Write(QStringLiteral("a.wav"), QByteArray(300000, 'a'));
  // The attribute is optional here: the source file system may lack user attributes, and the check
  // below runs only when it was set.
  const bool attrs = ::setxattr(QFile::encodeName(src).constData(), "user.kestrovainfo", "info", 4, 0) == 0;
  const QString taken = other.Path() + QStringLiteral("/taken.wav");
  QFile f(taken);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("mine");
  f.close();
  EXPECT_EQ(MoveFileNoReplace(src, taken), EEXIST);
  EXPECT_EQ(TTestDir::Read(taken), QByteArray("mine"));
  EXPECT_EQ(TTestDir::Read(src).size(), 300000);

  const QString dest = other.Path() + QStringLiteral("/a.wav");
  ASSERT_EQ(MoveFileNoReplace(src, dest), 0);
  EXPECT_FALSE(QFileInfo::exists(src));
  EXPECT_EQ(TTestDir::Read(dest), QByteArray(300000, 'a'));
  // tmpfs keeps user attributes only on newer kernels.
  if (attrs && ::getxattr(QFile::encodeName(dest).constData(), "user.kestrovainfo", nullptr, 0) >= 0) {
    EXPECT_EQ(Attr(dest, "user.kestrovainfo"), QByteArray("info"));
  }
  // Only the two expected names remain on the target side, so neither move left a temporary file
  // there.
  EXPECT_EQ(Names(other.Path()), (QStringList{QStringLiteral("a.wav"), QStringLiteral("taken.wav")}));
}

TEST(MoveNoReplaceTest, AMoveAcrossFileSystemsThatStopsMidwayLeavesTheSourceWhole) {
  TTestDir dir;
  TOtherFileSystem other;
  if (other.Path().isEmpty() || DeviceOf(other.Path()) == DeviceOf(dir.Path()))
    GTEST_SKIP() << "no second file system here";
  // 3 << 20 is 3 MiB, so the progress object receives a later report after the first and stops the
  // copy.
  const QByteArray bytes(3 << 20, 'z');  // several copy blocks
  const QString src = dir.Write(QStringLiteral("a.wav"), bytes);
  const QString dest = other.Path() + QStringLiteral("/a.wav");
  // The old factory is put back right after the move; EXPECT_EQ does not return early, so the
  // restore always runs.
  const TFileProgressFactory old =
      SetFileProgressFactory([](const QString&, QObject*) { return std::make_unique<TCancelMidway>(); });
  EXPECT_EQ(MoveFileNoReplace(src, dest), ECANCELED);
  SetFileProgressFactory(old);
  EXPECT_EQ(TTestDir::Read(src), bytes);
  EXPECT_TRUE(Names(other.Path()).isEmpty()) << Names(other.Path()).join(u' ').toStdString();
}

TEST(MoveNoReplaceTest, AFullTargetFileSystemLeavesTheSourceWhole) {
  TTestDir dir;
  // Only a real mount has the 1 MiB limit; /dev/shm has none, so the test skips unless the mount
  // succeeded.
  TOtherFileSystem small(QStringLiteral("size=1m"));
  if (!small.Mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  // 2 << 20 is 2 MiB, twice the size of the mounted file system, so the copy runs out of space.
  const QByteArray bytes(2 << 20, 'q');
  const QString src = dir.Write(QStringLiteral("a.wav"), bytes);
  EXPECT_EQ(MoveFileNoReplace(src, small.Path() + QStringLiteral("/a.wav")), ENOSPC);
  EXPECT_EQ(TTestDir::Read(src), bytes);
  // The partly written target must be gone after ENOSPC, leaving the small file system empty.
  EXPECT_TRUE(Names(small.Path()).isEmpty());
}
