// The window-message frame decoder over an arbitrary stream of bytes.
#include <QByteArray>
#include <cstdint>

#include "platform/winmsg/winmsg_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  qsizetype offset = 0;
  for (;;) {
    TWireFrame frame;
    const qsizetype before = offset;
    if (DecodeFrame(bytes, offset, frame) != drFrame) break;
    // A decoded frame encodes back to the bytes it came from.
    if (EncodeFrame(frame) != bytes.mid(before, offset - before)) __builtin_trap();
  }
  return 0;
}
