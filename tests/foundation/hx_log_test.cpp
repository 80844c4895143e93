#include "foundation/hx_log.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringEncoder>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/hx_thread.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

using namespace std::chrono_literals;

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

class LogTest : public ::testing::Test {
protected:
  void SetUp() override { QLocale::setDefault(QLocale::c()); }
  void TearDown() override { QLocale::setDefault(QLocale::system()); }

  /// Polls until cond holds; fails the test instead of hanging when it never does.
  template <class F>
  static bool WaitUntil(F cond) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  /// The lines of a UTF-8 log after its mark; every line must end in CR LF.
  static QStringList Lines(const QString& path) {
    QByteArray bytes = TTestDir::Read(path);
    EXPECT_TRUE(bytes.startsWith(kUtf8Bom));
    bytes.remove(0, kUtf8Bom.size());
    EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith("\r\n"));
    QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
  }

  TTestDir FDir;
};

TEST_F(LogTest, LineFormAndStampWithTheLocalesSeparator) {
  const QString path = FDir.File(QStringLiteral("databaselog.txt"));
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  {
    TLog log(path, 0, teUtf8);
    log.Log(QStringLiteral("hello \u00E4"));
    log.Log(QStringLiteral("plain"), false);
  }
  const QDateTime after = QDateTime::currentDateTime().addSecs(1);
  const QStringList lines = Lines(path);
  ASSERT_EQ(lines.size(), 2);
  const QRegularExpression form(
      QStringLiteral(R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\] hello \x{E4}$)"));
  const QRegularExpressionMatch m = form.match(lines[0]);
  ASSERT_TRUE(m.hasMatch()) << lines[0].toStdString();
  const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  EXPECT_GE(stamp, before.addMSecs(-before.time().msec()));
  EXPECT_LE(stamp, after);
  EXPECT_EQ(lines[1], QStringLiteral("plain"));

  // A locale whose time separator is not a colon (Finnish: "H.mm").
  QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
  ASSERT_TRUE(QLocale().timeFormat(QLocale::ShortFormat).contains(QLatin1Char('.')));
  const QString fi = FDir.File(QStringLiteral("fi.txt"));
  { TLog(fi, 0, teUtf8).Log(QStringLiteral("x")); }
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\] x$)"))
                  .match(Lines(fi).value(0))
                  .hasMatch())
      << Lines(fi).value(0).toStdString();
}

TEST_F(LogTest, EncodingsAndTheirMarks) {
  const QString text = QStringLiteral("\u00E4\u20AC\r\n");
  struct TCase {
    const char* Name;
    TTextEncoding Encoding;
    QByteArray Expected;
  };
  const std::vector<TCase> cases = {
      {"UTF-8", teUtf8, kUtf8Bom + text.toUtf8() + text.toUtf8()},
      {"UTF-16 LE", teUtf16LE,
       "\xFF\xFE" + QByteArray(QStringEncoder(QStringConverter::Utf16LE).encode(text + text))},
      {"ANSI", teAnsi, QByteArray("\xE4\x80\r\n\xE4\x80\r\n")},
  };
  for (const TCase& c : cases) {
    const QString path = FDir.File(QString::fromLatin1(c.Name) + QStringLiteral(".txt"));
    {
      TLog log(path, 0, c.Encoding);
      log.Log(QStringLiteral("\u00E4\u20AC"), false);
    }
    {
      TLog log(path, 0, c.Encoding);  // appends, no second mark
      log.Log(QStringLiteral("\u00E4\u20AC"), false);
    }
    EXPECT_EQ(TTestDir::Read(path), c.Expected) << c.Name;
  }
}

TEST_F(LogTest, FourThreadsLoseNoLineAcrossARollOver) {
  const QString path = FDir.File(QStringLiteral("tags.txt"));
  // About 1.3 MiB of lines: past the 1 MiB limit once, not twice, so the
  // previous generation and the new file hold every line between them.
  constexpr int kThreads = 4;
  constexpr int kLines = 12000;
  {
    TLog log(path, 1, teUtf8);
    auto producer = [&](char name) {
      for (int i = 0; i < kLines; ++i) log.Log(QStringLiteral("%1 %2").arg(QLatin1Char(name)).arg(i));
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(producer, char('A' + t));
    for (std::thread& t : threads) t.join();
  }
  const QString prv = GetPreviousLogName(path);
  ASSERT_GT(GetLogFileSize(prv), 1048576) << "the limit was passed once";
  // The last cycle may have been the one that rolled over: no new file then.
  const QStringList lines = Lines(prv) + (QFileInfo::exists(path) ? Lines(path) : QStringList());
  ASSERT_EQ(lines.size(), kThreads * kLines);
  int next[kThreads] = {};
  const QRegularExpression form(QStringLiteral(R"(^\[[^\]]+\] ([A-D]) (\d+)$)"));
  for (const QString& line : lines) {
    const QRegularExpressionMatch m = form.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    const int t = m.captured(1).at(0).unicode() - 'A';
    ASSERT_EQ(m.captured(2).toInt(), next[t]) << line.toStdString();
    ++next[t];
  }
}

TEST_F(LogTest, DestroyRightAfterLoggingWritesEverythingInAMissingFolder) {
  const QString path = FDir.File(QStringLiteral("data/Log/deep/playback.txt"));
  {
    TLog log(path, 0, teUtf8);
    for (int i = 0; i < 10; ++i) log.Log(QString::number(i), false);
  }
  EXPECT_EQ(Lines(path), QStringList({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

// The owner of a data folder closes its log and removes the folder: the
// lines still queued must not bring the folder back. While the log is open,
// a folder that went missing is made again.
TEST_F(LogTest, AClosedLogDoesNotBringBackARemovedFolder) {
  struct TPause {  // lines queued after a write wait for the close
    TPause() { TLog::SetCyclePauseForTest(60s); }
    ~TPause() { TLog::SetCyclePauseForTest(0ms); }
  };
  const QString folder = FDir.File(QStringLiteral("data/Log"));
  const QString path = folder + QStringLiteral("/databaselog.txt");
  const qint64 firstSize = kUtf8Bom.size() + 7;  // "first\r\n"
  {
    TPause pause;
    TLog log(path, 3, teUtf8);
    log.Log(QStringLiteral("first"), false);
    ASSERT_TRUE(WaitUntil([&] { return GetLogFileSize(path) == firstSize; }));
    ASSERT_TRUE(QDir(FDir.File(QStringLiteral("data"))).removeRecursively());
    log.Log(QStringLiteral("last"), false);
  }
  EXPECT_FALSE(QFileInfo::exists(FDir.File(QStringLiteral("data"))));

  // The folder still there: the queued line reaches the file at the close.
  {
    TPause pause;
    TLog log(path, 3, teUtf8);
    log.Log(QStringLiteral("first"), false);
    ASSERT_TRUE(WaitUntil([&] { return GetLogFileSize(path) == firstSize; }));
    log.Log(QStringLiteral("last"), false);
  }
  EXPECT_EQ(Lines(path), QStringList({"first", "last"}));

  // Open, the log makes its removed folder again.
  TLog log(path, 3, teUtf8);
  ASSERT_TRUE(QDir(FDir.File(QStringLiteral("data"))).removeRecursively());
  log.Log(QStringLiteral("again"), false);
  ASSERT_TRUE(WaitUntil([&] { return GetLogFileSize(path) > 0; }));
  EXPECT_EQ(Lines(path), QStringList({"again"}));
}

TEST_F(LogTest, RotatesOnlyPastTheLimitWithAFreshMark) {
  const QString path = FDir.File(QStringLiteral("databaselog.txt"));
  const QString prv = FDir.File(QStringLiteral("databaselog_prv.txt"));
  ASSERT_EQ(GetPreviousLogName(path), prv);
  FDir.Write(QStringLiteral("databaselog_prv.txt"), "older generation");

  // Exactly at the limit: kept.
  FDir.Write(QStringLiteral("databaselog.txt"), kUtf8Bom + QByteArray(1048576 - 3 - 3, 'x'));
  { TLog(path, 1, teUtf8).Log(QStringLiteral("a"), false); }
  EXPECT_EQ(GetLogFileSize(path), 1048576);
  EXPECT_EQ(TTestDir::Read(prv), QByteArray("older generation"));

  // One line more: renamed over the older generation, then a new file.
  {
    TLog log(path, 1, teUtf8);
    log.Log(QStringLiteral("b"), false);
    ASSERT_TRUE(WaitUntil([&] { return GetLogFileSize(prv) == 1048576 + 3; }));
    log.Log(QStringLiteral("next"), false);
  }
  EXPECT_TRUE(TTestDir::Read(prv).endsWith("a\r\nb\r\n"));
  EXPECT_EQ(TTestDir::Read(path), kUtf8Bom + "next\r\n");
}

TEST_F(LogTest, UnopenableFileDropsTheLinesWithoutRaising) {
  const QString path = FDir.File(QStringLiteral("locked.txt"));
  ASSERT_TRUE(QDir(FDir.Path()).mkdir(QStringLiteral("locked.txt")));  // holds as root too
  {
    TLog log(path, 1, teUtf8);
    EXPECT_NO_THROW(log.Log(QStringLiteral("lost")));
  }
  EXPECT_TRUE(QFileInfo(path).isDir());
  EXPECT_TRUE(QDir(path).isEmpty());
  EXPECT_EQ(GetLogFileSize(path), 0);
}

TEST_F(LogTest, WriterThatCannotStartIsReported) {
  THxThread::SetStartFaultForTest(EAGAIN);
  EXPECT_THROW(TLog(FDir.File(QStringLiteral("x.txt")), 0, teUtf8), EThread);
  THxThread::SetStartFaultForTest(0);
}

TEST(LogFiles, PreviousNameSizeAndRotation) {
  struct TCase {
    const char* In;
    const char* Out;
  };
  for (const TCase& c : std::vector<TCase>{{"/d/Log/databaselog.txt", "/d/Log/databaselog_prv.txt"},
                                           {"/d/a.b/log", "/d/a.b/log_prv"},
                                           {"log.tar.gz", "log.tar_prv.gz"},
                                           {"plain", "plain_prv"}})
    EXPECT_EQ(GetPreviousLogName(QString::fromLatin1(c.In)), QString::fromLatin1(c.Out)) << c.In;

  TTestDir dir;
  EXPECT_EQ(GetLogFileSize(dir.File(QStringLiteral("missing.txt"))), 0);
  EXPECT_EQ(GetLogFileSize(dir.Path()), 0);
  const QString path = dir.Write(QStringLiteral("small.txt"), "0123456789");
  EXPECT_EQ(GetLogFileSize(path), 10);

  // Limits whose byte count passes 32 bits must not wrap to a tiny threshold.
  for (int limit : {2048, 4096, 0, -1}) {
    RotateLogFile(path, limit);
    EXPECT_TRUE(QFileInfo::exists(path)) << limit;
  }
  EXPECT_FALSE(QFileInfo::exists(GetPreviousLogName(path)));
}

}  // namespace
