/*
 * Helpers for tests that drive other processes: start a peer and read the window handle it prints,
 * run a function in a forked child and collect what it writes through a pipe, and build a private
 * program folder out of links to the built one.
 */
#include "support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

HWND StartWithHandle(QProcess& process, const QString& program, const QStringList& args, int timeoutMs) {
  // Stderr passes straight through, so only stdout is scanned. Lines other than "handle=" are
  // discarded, and a value toUInt cannot parse yields 0.
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, args);
  if (!process.waitForStarted(timeoutMs)) return 0;
  // This deadline starts after startup, so the whole call can take nearly twice timeoutMs.
  QDeadlineTimer deadline(timeoutMs);
  QByteArray out;
  while (!deadline.hasExpired()) {
    if (!process.canReadLine() && !process.waitForReadyRead(int(deadline.remainingTime()))) break;
    while (process.canReadLine()) {
      const QByteArray line = process.readLine().trimmed();
      if (line.startsWith("handle=")) return HWND(line.mid(7).toUInt());
    }
  }
  return 0;
}

std::pair<int, QByteArray> RunForked(const std::function<void(int fd)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, QByteArray()};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {-1, QByteArray()};
  }
  // Each side closes the pipe end it does not use, so the parent's read sees end of file once the
  // child exits. The child leaves through _exit, skipping exit handlers and static destructors in
  // its copied process.
  if (child == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  QByteArray out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    // Interrupted reads retry; end of file or any other error ends collection.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, n);
  }
  ::close(fds[0]);
  int status = -1;
  // status is the raw waitpid value; decode it with WIFEXITED and WEXITSTATUS.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {status, out};
}

void WriteLine(int fd, const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  // write may be partial, so the loop resumes at done; an error stops silently.
  for (qsizetype done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += n;
  }
}

QString BuiltProgramFolder() { return QStringLiteral(SUITE_PROGRAM_FOLDER "/"); }

// The first failed link aborts and leaves the earlier links in place.
bool LinkProgramFolder(const QString& folder, QString* error) {
  const QDir built(BuiltProgramFolder());
  const QStringList entries = built.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (!built.exists(QStringLiteral("cratebook"))) return fail(QStringLiteral("no program folder at ") + built.path());
  if (!QDir().mkpath(folder)) return fail(QStringLiteral("cannot make ") + folder);
  for (const QString& name : entries)
    if (!QFile::link(built.filePath(name), QDir(folder).filePath(name)))
      return fail(QStringLiteral("cannot link ") + name + QStringLiteral(" into ") + folder);
  return true;
}
