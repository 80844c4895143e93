#include "ad_instance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ad_settings.h"
#include "foundation/hx_msgbox.h"

namespace {

constexpr int kRecordBytes = 12;        // msg, wParam, lParam: 32-bit little-endian each
constexpr int kConnectAttempts = 10;    // the first copy may not be listening yet
constexpr int kConnectWaitMs = 100;
constexpr int kIdleConnectionMs = 2000;  // a peer that sends nothing is dropped

void PutLE32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t GetLE32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(p[i])} << (8 * i);
  return v;
}

/// The credentials of the process at the other end of a local socket.
bool PeerCredentials(qintptr fd, ucred& cred) {
  socklen_t len = sizeof(cred);
  return fd >= 0 && ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
         len == sizeof(cred);
}

QString ExecutableOf(pid_t pid) {
  return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

/// The user's private runtime folder: $XDG_RUNTIME_DIR, else a folder of
/// our own in the temp folder that only this user may enter.
QString RuntimeFolder() {
  const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!xdg.isEmpty() && QFileInfo(xdg).isDir()) return QDir::cleanPath(xdg);
  const QString own = QDir::tempPath() + QStringLiteral("/kestrova-%1").arg(::geteuid());
  const QByteArray path = QFile::encodeName(own);
  ::mkdir(path.constData(), 0700);
  struct stat st{};
  // A folder someone else made or opened up is not ours to listen in.
  if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return QString();
  return own;
}

/// The listening side of the first copy; lives on the main thread.
class TInstanceServer : public QObject {
public:
  explicit TInstanceServer(const QString& path) {
    FServer.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);  // we hold the lock: any socket there is stale
    FServer.listen(path);
    connect(&FServer, &QLocalServer::newConnection, this, &TInstanceServer::Accept);
  }

  TInstanceMessageHandler Handler;

private:
  void Accept() {
    while (QLocalSocket* s = FServer.nextPendingConnection()) {
      ucred cred{};
      if (!PeerCredentials(s->socketDescriptor(), cred) || cred.uid != ::geteuid()) {
        s->abort();
        s->deleteLater();
        continue;
      }
      connect(s, &QLocalSocket::readyRead, this, [this, s] { Read(s); });
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      QTimer::singleShot(kIdleConnectionMs, s, [s] { s->abort(); });
      Read(s);  // the record may have come with the connection
    }
  }

  void Read(QLocalSocket* s) {
    if (s->bytesAvailable() < kRecordBytes) return;
    const QByteArray r = s->read(kRecordBytes);
    s->abort();  // one message per connection
    s->deleteLater();
    if (Handler) Handler(GetLE32(r.constData()), GetLE32(r.constData() + 4), GetLE32(r.constData() + 8));
  }

  QLocalServer FServer;
};

/// Tells the copy listening at path; false when it cannot be reached or is
/// not this user's Spotwell.
bool NotifyFirstInstance(const QString& path) {
  QLocalSocket s;
  bool connected = false;
  for (int i = 0; i < kConnectAttempts && !connected; ++i) {
    s.connectToServer(path);
    connected = s.waitForConnected(kConnectWaitMs * 5);
    if (!connected) QThread::msleep(kConnectWaitMs);
  }
  if (!connected) return false;
  ucred cred{};
  if (!PeerCredentials(s.socketDescriptor(), cred) || cred.uid != ::geteuid()) return false;
  // The same program file, compared exactly: on this file system another
  // spelling is another program.
  const QString own = ExecutableOf(::getpid());
  if (own.isEmpty() || ExecutableOf(cred.pid) != own) return false;
  char record[kRecordBytes];
  PutLE32(record, MSG_ACTIVATE_INSTANCE);
  PutLE32(record + 4, 0);
  PutLE32(record + 8, 0);
  if (s.write(record, kRecordBytes) != kRecordBytes || !s.waitForBytesWritten(1000)) return false;
  s.disconnectFromServer();
  return true;
}

int gLockFd = -1;                          // the lock file, open for the life of the process
std::unique_ptr<TInstanceServer> gServer;  // main thread only
TInstanceMessageHandler gHandler;          // main thread only

}  // namespace

void SetInstanceMessageHandler(TInstanceMessageHandler handler) {
  gHandler = std::move(handler);
  if (gServer) gServer->Handler = gHandler;
}

QString InstanceSocketPath(const QString& userFolder) {
  const QString runtime = RuntimeFolder();
  if (runtime.isEmpty()) return QString();
  const QByteArray hash =
      QCryptographicHash::hash(QDir::cleanPath(userFolder).toUtf8(), QCryptographicHash::Sha256).toHex();
  return runtime + QStringLiteral("/spotwell-") + QString::fromLatin1(hash.left(24)) + QStringLiteral(".sock");
}

bool AcquireSingleInstance() {
  const QString lockPath = UserFolder() + QStringLiteral("~tmp_ad");
  if (gLockFd < 0) {
    const int fd = ::open(QFile::encodeName(lockPath).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      MyMessageBox(QStringLiteral("Unable to create the temp file."), QStringLiteral("Spotwell"),
                   MB_OK | MB_ICONERROR);
      return false;
    }
    // The Windows form relied on an open file that nobody can delete; here
    // the lock itself tells that a copy runs, and dies with that copy.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err != EWOULDBLOCK) {
        MyMessageBox(QStringLiteral("Unable to create the temp file."), QStringLiteral("Spotwell"),
                     MB_OK | MB_ICONERROR);
        return false;
      }
      if (!NotifyFirstInstance(InstanceSocketPath(UserFolder())))
        MyMessageBox(QStringLiteral("Unable to activate the previous instance. If the problem "
                                    "continues, please reboot your PC."),
                     QStringLiteral("Spotwell"), MB_OK | MB_ICONERROR);
      return true;
    }
    gLockFd = fd;
  }
  if (!gServer) {
    const QString path = InstanceSocketPath(UserFolder());
    if (!path.isEmpty()) {
      gServer = std::make_unique<TInstanceServer>(path);
      gServer->Handler = gHandler;
    }
  }
  return false;
}

void ReleaseSingleInstance() {
  gServer.reset();
  if (gLockFd >= 0) {
    ::close(gLockFd);
    gLockFd = -1;
  }
}
