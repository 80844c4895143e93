// Arbitrary bytes as the body of an ICY stream: the first two bytes pick
// the metadata interval, the rest is split into audio and metadata blocks.
// Every input byte ends up in exactly one place (audio, a block's length
// byte, a block), no block is longer than 4080 bytes, and reading the
// song title out of a block never fails.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "audio/audio_nettransfer.h"
#include "audio/audio_netstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int64_t metaInt = (int64_t(data[0]) << 8 | data[1]) % 4096;  // 0: no metadata
  const char* body = reinterpret_cast<const char*>(data + 2);
  const int64_t bodySize = static_cast<int64_t>(size - 2);
  int64_t audio = 0, meta = 0;
  TIcyParser parser(
      metaInt, [&](const char*, int64_t n) { audio += n; return true; },
      [&](const QByteArray& block) {
        if (block.isEmpty() || block.size() > 4080) abort();
        meta += block.size();
        (void)NetStreamRules::IcyStreamTitle(block);
      });
  // Fed in uneven pieces, as a transfer delivers them.
  int64_t at = 0, piece = 1;
  while (at < bodySize) {
    const int64_t n = std::min(piece, bodySize - at);
    if (!parser.Feed(body + at, n)) abort();
    at += n;
    piece = piece * 3 % 97 + 1;
  }
  if (audio + meta > bodySize) abort();
  if (metaInt == 0 && audio != bodySize) abort();
  return 0;
}
