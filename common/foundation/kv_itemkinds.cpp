#include "foundation/kv_itemkinds.h"

#include <QStringView>

namespace {

/// The part after the last path delimiter.
QStringView FileNamePart(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return QStringView(path).mid(slash + 1);
}

}  // namespace

bool IsPauseItem(const QString& text) {
  constexpr QStringView kPause = u"pause ";
  return text.startsWith(kPause, Qt::CaseInsensitive) ||
         FileNamePart(text).startsWith(kPause, Qt::CaseInsensitive);
}

bool IsContainerItem(const QString& text) {
  return text.startsWith(u"container=", Qt::CaseInsensitive);
}
