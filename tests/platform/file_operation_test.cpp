// Copies made by the suite keep the per-track information stream, which
// lives in the file's user extended attributes.
#include "platform/file_operation.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <QByteArray>
#include <QFile>

#include "support/temp_dir.h"

namespace {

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
  if (::setxattr(QFile::encodeName(src).constData(), "user.kestrovainfo", big.constData(), size_t(big.size()), 0) != 0)
    GTEST_SKIP() << "no user extended attributes here";
  ASSERT_EQ(::setxattr(QFile::encodeName(src).constData(), "user.kestrovainfo.1", "tail", 4, 0), 0);

  const QString copied = dir.File(QStringLiteral("b.wav"));
  ASSERT_EQ(CopyFileReplacing(src, copied), 0);
  const QString viaOperation = dir.File(QStringLiteral("sub/c.wav"));
  ASSERT_EQ(RunFileOperation(foCopy, src, viaOperation, nullptr, QString()), 0);
  for (const QString& fn : {copied, viaOperation}) {
    EXPECT_EQ(TTestDir::Read(fn), QByteArray(5000, 'a'));
    EXPECT_EQ(Attr(fn, "user.kestrovainfo"), big) << fn.toStdString();
    EXPECT_EQ(Attr(fn, "user.kestrovainfo.1"), QByteArray("tail")) << fn.toStdString();
  }
}
