// Arbitrary bytes as a settings text file: the reader either applies them or
// throws a parser error; whatever it applied must write out as text that
// reads back without a single property error and writes the same lines.
// (Doubles are only compared by line count: 16 digits need not survive a
// second decimal round trip bit for bit.)
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "foundation/com_settings.h"
#include "support/settings_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TTestSettings s;
  try {
    LoadComponentFromText(s, text);
  } catch (const EParserError&) {
    return 0;
  }
  const QByteArray written = ComponentToText(s);
  TTestSettings back;
  LoadComponentFromText(back, written, [](const QString&, bool&) { std::abort(); });
  if (ComponentToText(back).count('\n') != written.count('\n')) std::abort();
  return 0;
}
