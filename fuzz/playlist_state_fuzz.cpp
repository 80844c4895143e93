// Arbitrary bytes as a saved playlist state: the reader accepts them or
// refuses them with a reason, never reads past the input or crashes.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "foundation/kv_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TPlaylistState state;
  QString error;
  const bool loaded = state.LoadFromBytes(bytes, &error);
  if (!loaded && (error.isEmpty() || state.FC.Count() != 0)) std::abort();
  if (state.FC.Count() > TPlaylistState::kMaxItems) std::abort();
  return 0;
}
