/*
 * Shows a file in the file manager through the freedesktop ShowItems D-Bus call, falling back to
 * opening the file's folder through an installed handler. The handler is copied under gLock and
 * called outside it.
 */
#include "platform/show_in_folder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>
#include <mutex>

namespace {

std::mutex gLock;  // guards gOpenFolder
TOpenFolderHandler gOpenFolder;

constexpr int kDBusTimeoutMs = 3000;

}  // namespace

TOpenFolderHandler SetOpenFolderHandler(TOpenFolderHandler handler) {
  std::lock_guard<std::mutex> g(gLock);
  TOpenFolderHandler old = std::move(gOpenFolder);
  gOpenFolder = std::move(handler);
  return old;
}

bool ShowItemInFileManager(const QString& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // Relative paths resolve against the current folder, and full encoding turns spaces and other
  // special characters into percent escapes.
  const QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
  call << QStringList{uri} << QString();
  const QDBusMessage reply = bus.call(call, QDBus::Block, kDBusTimeoutMs);
  // An error reply or a timeout after kDBusTimeoutMs is not a reply message, hence false.
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool ShowInFolder(const QString& path) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.exists()) return false;
  if (ShowItemInFileManager(path)) return true;
  TOpenFolderHandler open;
  {
    std::lock_guard<std::mutex> g(gLock);
    open = gOpenFolder;
  }
  return open && open(info.absolutePath());
}
