#include "edit_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_replace.h"
#include "read_stream.h"

using namespace TagLib;

TEditStream::TEditStream(const char* path) : FPath(path), FScanLeft(TReadStream::kScanBudgetBytes) {
  // Neither open may wait on a FIFO; anything but a regular file is refused.
  struct stat st {};
  FFd = OpenRegularFile(path, O_RDWR, &st);
  FReadOnly = FFd < 0;
  FOpenError = FFd < 0 ? errno : 0;
  if (FFd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY))
    FFd = OpenRegularFile(path, O_RDONLY, &st);
  if (FFd < 0) return;
  // A read-only file its user owns is saved as the information write saves
  // it: the commit lifts the owner's write bit under its undo record.
  if (FReadOnly && FOpenError == EACCES && (st.st_mode & S_IWUSR) == 0 &&
      (::geteuid() == 0 || ::geteuid() == st.st_uid)) {
    FReadOnly = false;
    FOpenError = 0;
  }
  FFileLength = FLength = long(st.st_size);
  if (FLength > 0) FPieces.push_back(TPiece{0, FLength, {}});
}

TEditStream::~TEditStream() {
  if (FFd >= 0) ::close(FFd);
}

bool TEditStream::ReadFile(long pos, char* out, long len) const {
  while (len > 0) {
    const ssize_t n = ::pread(FFd, out, size_t(len), off_t(pos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    pos += n;
    len -= n;
  }
  return true;
}

bool TEditStream::ReadContent(long pos, char* out, long len) const {
  long at = 0;
  for (const TPiece& p : FPieces) {
    if (len <= 0) break;
    if (pos < at + p.Len) {
      const long off = pos - at;
      const long n = std::min(len, p.Len - off);
      if (p.Bytes.empty()) {
        if (!ReadFile(p.From + off, out, n)) return false;
      } else {
        std::memcpy(out, p.Bytes.data() + off, size_t(n));
      }
      out += n;
      pos += n;
      len -= n;
    }
    at += p.Len;
  }
  return len <= 0;
}

void TEditStream::Splice(long pos, long removeLen, const char* data, long len) {
  pos = std::clamp(pos, 0L, FLength);
  removeLen = std::clamp(removeLen, 0L, FLength - pos);
  std::vector<TPiece> out;
  out.reserve(FPieces.size() + 2);
  const auto keep = [&](const TPiece& p, long off, long n) {
    if (n <= 0) return;
    if (p.Bytes.empty())
      out.push_back(TPiece{p.From + off, n, {}});
    else
      out.push_back(TPiece{0, n, p.Bytes.substr(size_t(off), size_t(n))});
  };
  long at = 0;
  bool inserted = false;
  const auto put = [&] {
    if (!inserted && len > 0) out.push_back(TPiece{0, len, std::string(data, size_t(len))});
    inserted = true;
  };
  for (const TPiece& p : FPieces) {
    const long end = at + p.Len;
    keep(p, 0, std::min(end, pos) - at);                      // before the change
    if (end > pos) put();
    keep(p, std::max(at, pos + removeLen) - at, end - std::max(at, pos + removeLen));  // after it
    at = end;
  }
  put();
  FPieces = std::move(out);
  FLength += len - removeLen;
}

ByteVector TEditStream::readBlock(unsigned long length) {
  const long n = std::clamp(long(length), 0L, std::max(0L, FLength - FPos));
  // A scan's read between head and tail: past the budget it finds nothing,
  // as at the end of the file.
  constexpr long kEdge = TReadStream::kEdgeBytes;
  if (n > 0 && n <= kScanReadBytes && FPos >= kEdge && FPos + n <= FLength - kEdge) {
    if (FScanLeft < n) {
      FScanCut = true;
      return ByteVector();
    }
    FScanLeft -= n;
  }
  ByteVector out(unsigned(n), '\0');
  if (n > 0 && !ReadContent(FPos, out.data(), n)) return ByteVector();
  FPos += n;
  return out;
}

void TEditStream::writeBlock(const ByteVector& data) {
  if (FReadOnly) return;
  const long len = long(data.size());
  Splice(FPos, std::min(len, FLength - FPos), data.data(), len);
  FPos += len;
}

void TEditStream::insert(const ByteVector& data, unsigned long start, unsigned long replace) {
  if (FReadOnly) return;
  Splice(long(start), long(replace), data.data(), long(data.size()));
  FPos = long(start) + long(data.size());
}

void TEditStream::removeBlock(unsigned long start, unsigned long length) {
  if (FReadOnly) return;
  Splice(long(start), long(length), nullptr, 0);
}

void TEditStream::seek(long offset, Position p) {
  const long base = p == Beginning ? 0 : p == Current ? FPos : FLength;
  FPos = std::max(0L, base + offset);
}

void TEditStream::truncate(long length) {
  if (FReadOnly || length < 0) return;
  if (length < FLength) {
    Splice(length, FLength - length, nullptr, 0);
  } else if (length > FLength) {
    const std::string zeros(size_t(length - FLength), '\0');
    Splice(FLength, 0, zeros.data(), long(zeros.size()));
  }
}

int TEditStream::Commit(std::string* error, bool* newFileRefused) {
  if (newFileRefused) *newFileRefused = false;
  if (FFd < 0 || FReadOnly) {
    if (error) *error = "Cannot write file \"" + FPath + "\"";
    return EACCES;
  }
  const int acc = ::fcntl(FFd, F_GETFL);
  const bool fdWritable = acc >= 0 && (acc & O_ACCMODE) == O_RDWR;
  if (FLength == FFileLength && fdWritable) {
    // Which bytes really change: TagLib writes a whole tag where one field
    // changed, and rewrites tags it did not touch.
    long first = -1, last = -1, at = 0;
    std::string old, now;
    for (const TPiece& p : FPieces) {
      if (!(p.Bytes.empty() && p.From == at)) {
        old.resize(size_t(p.Len));
        now.resize(size_t(p.Len));
        if (!ReadFile(at, old.data(), p.Len) || !ReadContent(at, now.data(), p.Len)) {
          if (error) *error = "Read error on \"" + FPath + "\"";
          return EIO;
        }
        for (long i = 0; i < p.Len; ++i) {
          if (old[size_t(i)] == now[size_t(i)]) continue;
          if (first < 0) first = at + i;
          last = at + i;
        }
      }
      at += p.Len;
    }
    if (first < 0) return 0;
    if (last - first < kInPlaceBytes) {
      std::string span(size_t(last - first + 1), '\0');
      if (!ReadContent(first, span.data(), long(span.size()))) {
        if (error) *error = "Read error on \"" + FPath + "\"";
        return EIO;
      }
      return WriteInPlace(FFd, first, span.data(), long(span.size()), FPath, error);
    }
  }
  std::vector<TFilePiece> content;
  content.reserve(FPieces.size());
  for (const TPiece& p : FPieces)
    content.push_back(p.Bytes.empty() ? TFilePiece{p.From, p.Len, nullptr} : TFilePiece{0, p.Len, p.Bytes.data()});
  // A change near the end (a tag there, a chunk of a WAV file and its size
  // in the header) costs its own bytes in place; a tag at the start that
  // outgrew its padding moves the whole file, which a new file does at half
  // the cost.
  if (InPlaceTailBytes(content, FFileLength) <= kUndoTailBytes || !fdWritable)
    return ReplaceInPlace(FPath, FFd, content, error);
  return ReplaceFileContent(FPath, content, error, newFileRefused);
}
