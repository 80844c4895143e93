#pragma once

// UTF-16 text that comes from outside: record fields, strings of the tag
// library and of the tag helper. Any thread.

#include <QString>

#include "platform/bstr.h"

/// The code units as they are. QString::fromUtf16 reads a byte-order mark
/// into them (drops a leading U+FEFF, byte-swaps the rest after a U+FFFE),
/// and then a file name from a peer names another file.
[[nodiscard]] inline QString Utf16UnitsText(const char16_t* units, qsizetype count) {
  return QString(reinterpret_cast<const QChar*>(units), count);
}

/// A BSTR's code units as they are; empty for null.
[[nodiscard]] inline QString BstrText(const char16_t* s) {
  return s ? Utf16UnitsText(s, qsizetype(SysStringLen(s))) : QString();
}
