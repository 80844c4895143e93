/*
 * Maps the two listed shell folder numbers to platform paths ending in "/".
 */
#include "platform/special_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// An empty path stays empty rather than becoming "/".
QString WithDelimiter(const QString& path) {
  if (path.isEmpty()) return path;
  return path.endsWith(u'/') ? path : path + u'/';
}

}  // namespace

QString ShellFolderPath(int folderId) {
  switch (folderId) {
    case CSIDL_APPDATA:
      return WithDelimiter(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    case CSIDL_COMMON_APPDATA: {
      // Read on each call; a value such as "/srv//data/" is cleaned to "/srv/data" before the
      // slash is added.
      const QString common = qEnvironmentVariable("KESTROVA_COMMON_DATA");
      return WithDelimiter(common.isEmpty() ? QStringLiteral("/var/lib") : QDir::cleanPath(common));
    }
    default: return {};
  }
}
