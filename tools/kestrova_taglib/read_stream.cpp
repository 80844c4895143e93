/*
 * Serves TagLib reads of a regular file through pread, keeping the position in memory and the
 * length fixed at open. Reads of up to two blocks are copied out of a few cached 16 KiB blocks
 * that BlockAt fills on demand, reusing an empty block or else the least recently used. Filling a
 * block that lies wholly between the head and tail edges costs scan budget. Once the budget is
 * spent, BlockAt returns null and readBlock returns a short result.
 */
#include "read_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_replace.h"

TReadStream::TReadStream(const char* path, long scanBudget) : FPath(path), FScanLeft(scanBudget) {
  // A FIFO named by a peer must not hang the open: refused unread.
  FFd = OpenRegularFileForOffsetReads(path, &FStat);
  // On a failed open FLength stays 0, so readBlock returns an empty vector.
  if (FFd < 0) return;
  FLength = long(FStat.st_size);
}

TReadStream::~TReadStream() {
  if (FFd >= 0) ::close(FFd);
}

void TReadStream::seek(long offset, Position p) {
  long base = 0;
  if (p == Current) base = FPos;
  if (p == End) base = FLength;
  // stdio refuses a seek before the start and leaves the position alone.
  if (base + offset >= 0) FPos = base + offset;
}

bool TReadStream::ReadAt(long pos, char* into, long len, long& got) const {
  got = 0;
  // pread may return fewer bytes than asked, so it is called again at the advanced offset. A zero
  // return ends the loop with got short and the result still true.
  while (got < len) {
    const ssize_t n = ::pread(FFd, into + got, size_t(len - got), off_t(pos + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += n;
  }
  return true;
}

const TReadStream::TBlock* TReadStream::BlockAt(long pos) {
  // Aligns down to a block boundary: pos 40000 gives start 32768.
  const long start = pos - pos % kBlockBytes;
  TBlock* victim = &FBlocks[0];
  for (TBlock& b : FBlocks) {
    if (b.Start == start) {
      b.Used = ++FClock;
      return &b;
    }
    // The victim is an empty block if there is one, else the lowest Used.
    if (b.Start < 0 || (victim->Start >= 0 && b.Used < victim->Used)) victim = &b;
  }
  if (start >= kEdgeBytes && start + kBlockBytes <= FLength - kEdgeBytes) {
    if (FScanLeft < kBlockBytes) {
      FScanCut = true;
      return nullptr;
    }
    FScanLeft -= kBlockBytes;
  }
  if (!victim->Data) victim->Data = std::make_unique<char[]>(size_t(kBlockBytes));
  long got = 0;
  if (!ReadAt(start, victim->Data.get(), std::min(kBlockBytes, FLength - start), got)) {
    // Marked empty so a stale Start cannot match a later lookup.
    victim->Start = -1;
    return nullptr;
  }
  victim->Start = start;
  victim->Size = got;
  victim->Used = ++FClock;
  return victim;
}

TagLib::ByteVector TReadStream::readBlock(unsigned long length) {
  if (FFd < 0 || FPos >= FLength || length == 0) return {};
  const long len = long(std::min<unsigned long>(length, static_cast<unsigned long>(FLength - FPos)));
  TagLib::ByteVector out(static_cast<unsigned int>(len), '\0');
  long done = 0;
  // Above 32768 bytes the read skips both the cache and the budget.
  if (len > 2 * kBlockBytes) {
    // Pictures and audio scans: straight into the result, past the cache.
    if (!ReadAt(FPos, out.data(), len, done)) done = 0;
  } else {
    while (done < len) {
      const TBlock* b = BlockAt(FPos + done);
      if (!b) break;
      const long at = FPos + done - b->Start;
      if (at >= b->Size) break;  // the file shrank under us
      const long n = std::min(len - done, b->Size - at);
      std::memcpy(out.data() + done, b->Data.get() + at, size_t(n));
      done += n;
    }
  }
  out.resize(static_cast<unsigned int>(done));
  FPos += done;
  return out;
}
