/*
 * Runs the crash child in each mode and checks that it leaves exactly one report in the data
 * folder it was given. The report's name carries the time of the crash, and its text gives the
 * reason and a function of the child with its source file and line. A second test checks that the
 * reporter's local time matches the clock.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <csignal>

#include "platform/crash_report.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

using namespace Qt::StringLiterals;

struct TCrashCase {
  const char* Mode;
  int ExitCode;          // as TProcessHandle reports it
  const char* Reason;    // in the report
  const char* Function;  // a frame the backtrace must name
};

class CrashReport : public ::testing::TestWithParam<TCrashCase> {};

TEST_P(CrashReport, AChildThatCrashesLeavesOneReportInTheDataFolder) {
  const TCrashCase& c = GetParam();
  TTestDir dir;
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  TProcessHandle child;
  ASSERT_EQ(SpawnProcess({QStringLiteral(CRATEBOOK_CRASH_CHILD), QString::fromLatin1(c.Mode), dir.Path() + u'/'},
                         child),
            0);
  EXPECT_EQ(child.WaitForExit(), c.ExitCode);
  const QDateTime after = QDateTime::currentDateTime().addSecs(1);

  const QStringList files = QDir(dir.Path()).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1) << files.join(u", "_s).toStdString();
  const QRegularExpressionMatch name =
      QRegularExpression(u"^bugreport_cb_(\\d{8}-\\d{6})\\.txt$"_s).match(files[0]);
  ASSERT_TRUE(name.hasMatch()) << files[0].toStdString();
  const QDateTime stamp = QDateTime::fromString(name.captured(1), u"yyyyMMdd-HHmmss"_s);
  // The file name holds whole seconds, so before loses its milliseconds: 12:00:04.730 becomes
  // 12:00:04.000, and a report stamped 12:00:04 still passes.
  EXPECT_GE(stamp, before.addMSecs(-before.time().msec()));
  EXPECT_LE(stamp, after);

  const QString text = QString::fromUtf8(TTestDir::Read(dir.File(files[0])));
  EXPECT_TRUE(text.startsWith(u"Cratebook report\n"_s)) << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String(c.Reason))) << text.toStdString();
  EXPECT_TRUE(text.contains(u"\nBacktrace:\n"_s));
  EXPECT_TRUE(text.contains(QLatin1String(c.Function))) << text.toStdString();
  // Named from the debug information: the function, its file and line.
  const QRegularExpression named(QLatin1String(c.Function) + uR"([^\n]* at [^\n]*crash_child\.cpp:\d+)"_s);
  EXPECT_TRUE(named.match(text).hasMatch()) << text.toStdString();
}

// Exit codes are 128 plus the signal number. abort is called straight from main, so main is the
// frame looked for, and an exception leaving the noexcept function also ends in SIGABRT.
INSTANTIATE_TEST_SUITE_P(
    Modes, CrashReport,
    ::testing::Values(TCrashCase{"segv", 128 + SIGSEGV, "fatal signal 11 (SIGSEGV), address 0x0", "CrashOnPurpose"},
                      TCrashCase{"abort", 128 + SIGABRT, "fatal signal 6 (SIGABRT)", "main"},
                      TCrashCase{"terminate", 128 + SIGABRT, "fatal signal 6 (SIGABRT)", "ThrowThroughNoexcept"},
                      // The watchdog reports and the program runs on to a normal end.
                      TCrashCase{"freeze", 0, "main thread not responding for", "BlockOnPurpose"}),
    [](const auto& info) { return std::string(info.param.Mode); });

TEST(CrashLocalTimeTest, MatchesTheLocalClock) {
  InstallCrashReporter(nullptr, "Test");
  const QDateTime now = QDateTime::currentDateTime();
  const TCrashTime t = CrashLocalTime();
  UninstallCrashReporter();
  const QDateTime got(QDate(t.Year, t.Month, t.Day), QTime(t.Hour, t.Minute, t.Second));
  // The time rebuilt from the reporter's fields must be within 2 seconds of the clock read just
  // before it.
  EXPECT_LE(std::abs(got.secsTo(now)), 2) << got.toString().toStdString();
}

}  // namespace
