// Arbitrary bytes as a binary component stream ("TPF0"): the reader either
// applies them or throws a read error, never reads past the input.
#include <QByteArray>
#include <cstdint>

#include "foundation/com_settings.h"
#include "support/settings_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TTestSettings s;
  try {
    LoadComponentFromBinary(s, bytes);
  } catch (const EReadError&) {
  }
  return 0;
}
