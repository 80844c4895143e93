// Any bytes parse without a crash in every read mode; what we write reads back
// to the same text, and every key we list is found again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/hx_inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // Each of the three value modes parses the same bytes into a fresh in-memory file with no path.
  for (TIniValueMode mode : {ivmRaw, ivmProfileString, ivmApostrophes}) {
    TMemIniFile ini(QString(), mode);
    ini.LoadFromBytes(bytes);
    const QStringList sections = ini.ReadSections();
    for (const QString& section : sections) {
      for (const QString& key : ini.ReadSection(section)) {
        // Every key that ReadSection lists must be found again by ValueExists; the integer and
        // float reads need only not crash.
        if (!ini.ValueExists(section, key)) std::abort();
        (void)ini.ReadInteger(section, key, 0);
        (void)ini.ReadFloat(section, key, 0);
      }
      (void)ini.ReadSectionValues(section);
    }

    // Saving, loading and saving again must give the same bytes and section list, so the first
    // save is a fixed point.
    const QByteArray once = ini.SaveToBytes();
    TMemIniFile again(QString(), mode);
    again.LoadFromBytes(once);
    if (again.SaveToBytes() != once || again.ReadSections() != sections) std::abort();

    if (!sections.isEmpty()) {
      again.WriteString(sections.front(), QStringLiteral("fuzz"), QStringLiteral("'v'"));
      // The quoted value is compared only in raw mode; the other modes' reading of it is not
      // checked.
      if (mode == ivmRaw && again.ReadString(sections.front(), QStringLiteral("fuzz"), {}) !=
                                QStringLiteral("'v'"))
        std::abort();
      // Erasing the first section, which has just gained a key, must remove it entirely.
      again.EraseSection(sections.front());
      if (again.SectionExists(sections.front())) std::abort();
    }
  }
  return 0;
}
