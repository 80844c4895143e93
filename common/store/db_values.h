#pragma once

#include <QString>
#include <QVariant>
#include <cstdint>

#include "foundation/BaseType.h"
#include "platform/sql_connection.h"

// Reading column values of the host's tables: NULL and unconvertible values
// become the caller's fallback, as the host reads them.
namespace db_values {

inline int32_t IntOr(const QVariant& v, int32_t fallback) {
  if (v.isNull()) return fallback;
  bool ok = false;
  const int32_t r = v.toInt(&ok);
  return ok ? r : fallback;
}

inline double DoubleOr(const QVariant& v, double fallback) {
  if (v.isNull()) return fallback;
  bool ok = false;
  const double r = v.toDouble(&ok);
  return ok ? r : fallback;
}

inline QString Text(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

/// The six tag texts of a row that carries the tag cache's columns.
inline void ReadTagTexts(const TSqlQuery& q, TPlaylistEntry& t) {
  t.Title = Text(q.Value(QStringLiteral("title")));
  t.Artist = Text(q.Value(QStringLiteral("artist")));
  t.Album = Text(q.Value(QStringLiteral("album")));
  t.Year = Text(q.Value(QStringLiteral("year")));
  t.Comment = Text(q.Value(QStringLiteral("comment")));
  t.Genre = Text(q.Value(QStringLiteral("genre")));
}

}  // namespace db_values
