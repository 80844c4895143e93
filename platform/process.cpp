/*
 * Splits Windows-style command lines into argument lists and starts the program with posix_spawnp,
 * with no shell in between. TProcessHandle owns a child's pid: WaitForExit reaps it on the
 * caller's thread, while Close, the destructor and move assignment hand an unreaped child to a
 * detached thread that waits for it.
 */
#include "platform/process.h"

#include <QFile>
#include <cerrno>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

}  // namespace

QStringList SplitWindowsCommandLine(QStringView line) {
  QStringList args;
  qsizetype i = 0;
  const qsizetype n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  // A blank or empty line gives an empty list, not an empty program name.
  if (i == n) return args;

  // The program name: no backslash rules, as the system's loader reads it.
  QString program;
  if (line[i] == u'"') {
    // Without a closing quote the program name runs to the end of the line.
    const qsizetype end = line.indexOf(u'"', i + 1);
    program = line.mid(i + 1, (end < 0 ? n : end) - i - 1).toString();
    i = end < 0 ? n : end + 1;
  } else {
    const qsizetype start = i;
    while (i < n && !IsBlank(line[i])) ++i;
    program = line.mid(start, i - start).toString();
  }
  args << program;

  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    QString arg;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(line[i]))) {
      if (line[i] == u'\\') {
        qsizetype slashes = 0;
        while (i < n && line[i] == u'\\') ++slashes, ++i;
        if (i < n && line[i] == u'"') {
          arg.append(QString(slashes / 2, u'\\'));
          if (slashes % 2 == 1) {
            arg.append(u'"');
            ++i;
          }
          // An even count leaves the quote for the toggle below.
        } else {
          arg.append(QString(slashes, u'\\'));
        }
        continue;
      }
      if (line[i] == u'"') {
        // Inside a quoted part "" is one literal quote; outside, it opens and closes, so a lone ""
        // yields an empty argument.
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg.append(u'"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.append(line[i]);
      ++i;
    }
    args << arg;
  }
  return args;
}

TProcessHandle& TProcessHandle::operator=(TProcessHandle&& other) noexcept {
  if (this != &other) {
    Close();
    FPid = other.FPid;
    other.FPid = 0;
  }
  return *this;
}

int TProcessHandle::WaitForExit() {
  if (FPid <= 0) return -1;
  int status = 0;
  pid_t r;
  // Retries on EINTR; FPid is cleared even on failure, so Close never waits for this pid again. A
  // child ended by signal 9 reports 137.
  do r = ::waitpid(FPid, &status, 0);
  while (r < 0 && errno == EINTR);
  FPid = 0;
  if (r < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void TProcessHandle::Close() {
  if (FPid <= 0) return;
  const pid_t pid = FPid;
  FPid = 0;
  std::thread([pid] {
    pthread_setname_np(pthread_self(), "ProcessReaper");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

int SpawnProcess(const QStringList& argv, TProcessHandle& process) {
  if (argv.isEmpty() || argv.front().isEmpty()) return ENOENT;
  std::vector<QByteArray> storage;
  storage.reserve(size_t(argv.size()));
  // storage holds the encoded bytes that cargv points into until posix_spawnp returns.
  for (const QString& a : argv) storage.push_back(QFile::encodeName(a));
  std::vector<char*> cargv;
  for (QByteArray& a : storage) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ);
  if (rc != 0) return rc;
  process = TProcessHandle(pid);
  return 0;
}
