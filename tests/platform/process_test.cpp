#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/test_printers.h"

namespace {

struct TSplitCase {
  const char* Line;
  QStringList Expected;
};

TEST(Process, SplitsByWindowsQuotingRules) {
  const TSplitCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"  prog  a   b ", {"prog", "a", "b"}},
      {"\"/opt/my prog/rec\" 1234", {"/opt/my prog/rec", "1234"}},
      {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},            // no backslash rules in the program name
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\b", {"p", "a\\\\b"}},                       // backslashes without a quote stay
      {"p a\\\"b", {"p", "a\"b"}},                         // 2n+1: literal quote
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},                 // 2n: n backslashes, quote toggles
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},                   // 3 backslashes + quote
      {"p \"a\"\"b\"", {"p", "a\"b"}},                     // doubled quote inside quotes
      {"p a\"\"b", {"p", "ab"}},                           // empty quoted part outside quotes
      {"p \"\"", {"p", ""}},                               // an empty argument
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"p\ta\tb", {"p", "a", "b"}},
      {"p ;rm -rf $(x) |y", {"p", ";rm", "-rf", "$(x)", "|y"}},  // plain text, no shell
  };
  for (const TSplitCase& c : cases)
    EXPECT_EQ(SplitWindowsCommandLine(QString::fromLatin1(c.Line)), c.Expected) << c.Line;
}

TEST(Process, SpawnsDirectlyAndReportsErrno) {
  TProcessHandle child;
  ASSERT_EQ(SpawnProcess({"sh", "-c", "exit 7"}, child), 0);
  EXPECT_TRUE(child.IsValid());
  EXPECT_EQ(child.WaitForExit(), 7);
  EXPECT_FALSE(child.IsValid());

  TProcessHandle none;
  EXPECT_EQ(SpawnProcess({"no-such-program-kestrova"}, none), ENOENT);
  EXPECT_EQ(SpawnProcess({}, none), ENOENT);
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.WaitForExit(), -1);
}

}  // namespace
