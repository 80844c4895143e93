// The tag helper's reply parsers over arbitrary bytes: record splitting and
// each reply kind. Nothing may crash or read past the input.
#include <QByteArray>
#include <array>
#include <cstdint>

#include "store/TaggerExternal.h"
#include "store/kv_pipes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  QList<QByteArray> records;
  if (SplitRecords(bytes, records)) {
    QString text;
    for (const QByteArray& r : records) (void)RecordText(r, text);
  }
  THelperTagReply reply;
  (void)ParseTagReply(bytes, reply);
  std::array<int32_t, 4> values{};
  (void)ParsePropertiesReply(bytes, values);
  (void)ParseWriteReply(bytes);
  return 0;
}
