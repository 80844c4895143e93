// The length an arbitrary file's headers give: a length is a positive
// count at a positive rate, and a header that states huge sizes is never
// read whole into memory (-malloc_limit_mb). The first byte of an input is
// a hole of up to 2 GiB, read as zeros, put before its last 512 bytes, so
// a footer or box can state sizes the file really has.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/sound/sound_headers.h"

namespace {

constexpr int64_t kHoleUnit = int64_t(8) << 20;
constexpr size_t kTailBytes = 512;

/// The one file every input is written to, made at the first input.
struct TInputFile {
  TInputFile() {
    QByteArray path = QDir::tempPath().toLocal8Bit() + "/sound_headers_fuzz.XXXXXX";
    Fd = ::mkstemp(path.data());
    if (Fd < 0) std::abort();
    Name = QString::fromLocal8Bit(path);
  }
  ~TInputFile() {
    ::close(Fd);
    ::unlink(Name.toLocal8Bit().constData());
  }
  void Write(const uint8_t* data, size_t size, int64_t hole) const {
    const size_t head = size - std::min(size, kTailBytes);
    if (::ftruncate(Fd, 0) != 0 || ::ftruncate(Fd, off_t(int64_t(size) + hole)) != 0 ||
        ::pwrite(Fd, data, head, 0) != ssize_t(head) ||
        ::pwrite(Fd, data + head, size - head, off_t(int64_t(head) + hole)) != ssize_t(size - head))
      std::abort();
  }
  int Fd = -1;
  QString Name;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TInputFile file;
  if (size == 0) return 0;
  file.Write(data + 1, size - 1, int64_t(data[0]) * kHoleUnit);
  int64_t frames = -1;
  int rate = -1;
  const TSoundHeaderLength verdict = SoundHeaderLength(file.Name, frames, rate);
  if (verdict == hlExact) {
    const double seconds = double(frames) / double(rate);
    if (frames <= 0 || rate <= 0 || !std::isfinite(seconds)) __builtin_trap();
  } else if ((verdict != hlDecoder && verdict != hlCount) || frames != 0 || rate != 0) {
    __builtin_trap();
  }
  return 0;
}
