// A language file of any bytes: the message table loads with every TAB turned
// into a line break and the built-in text kept for each missing key, and
// every caption value dequotes without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/com_lang.h"
#include "foundation/hx_inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  THxMemIniFile strings{QString()};
  strings.LoadFromBytes(bytes);
  TLangStrings table = BuiltInLangStrings();
  LoadLangStrings(strings, table);
  for (int i = 0; i < kLangStringCount; ++i) {
    if (table[i].contains(QLatin1Char('\t'))) std::abort();
    const bool present = strings.ValueExists(QStringLiteral("Strings"), QStringLiteral("s%1").arg(i));
    if (!present && table[i] != BuiltInLangStrings()[i]) std::abort();
  }

  TMemIniFile captions(QString(), ivmRaw);
  captions.LoadFromBytes(bytes);
  for (const QString& pair : LoadTranslationStrings(captions))
    if (!pair.contains(QLatin1Char('='))) std::abort();
  for (const QString& section : captions.ReadSections()) {
    for (const QString& key : captions.ReadSection(section)) {
      const QString raw = captions.ReadString(section, key, QString());
      const QString caption = DequoteCaption(raw);
      const bool enclosed = raw.size() >= 2 && raw.startsWith(QLatin1Char('\'')) &&
                            raw.endsWith(QLatin1Char('\''));
      if (enclosed ? caption.size() > raw.size() - 2 : caption != raw) std::abort();
    }
  }
  return 0;
}
