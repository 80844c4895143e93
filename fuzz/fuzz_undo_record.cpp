// The undo record's reader and replay over a track and a record made from
// the input: either the record's bytes as given (its device, inode and
// header hash set to fit, so that the reader gets past them), or a genuine
// record left by an in-place write failed at chosen steps, then bytes of the
// track or the record changed. The replay may change nothing beside the
// track, never writes a record, and changes the track only to the old bytes
// the record states (read here from the documented layout, not with the
// unit's own reader); a genuine record over a track nobody changed leaves
// the write's old or new bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/file_undo.h"

namespace {

using TBytes = std::vector<unsigned char>;

/// Reads the input front to back; past its end every read gives zeros.
struct TInput {
  const uint8_t* Data;
  size_t Size, At = 0;
  unsigned Byte() { return At < Size ? Data[At++] : 0; }
  unsigned Word() { return Byte() | (Byte() << 8); }
  TBytes Take(size_t n) {
    n = std::min(n, Size - std::min(At, Size));
    TBytes out(Data + At, Data + At + n);
    At += n;
    return out;
  }
};

uint64_t Fnv(const unsigned char* b, size_t n, uint64_t h = 14695981039346656037ULL) {
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  return h;
}
uint64_t Get(const TBytes& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
  return v;
}
void Put(TBytes& b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
}

TBytes ReadFile(const std::string& path) {
  TBytes out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  unsigned char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.insert(out.end(), buffer, buffer + n);
  ::close(fd);
  return out;
}

void WriteFile(const std::string& path, const TBytes& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) __builtin_trap();
  if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) __builtin_trap();
  ::fchmod(fd, mode);
  ::close(fd);
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    ::closedir(dir);
  }
  return names;
}

/// The track as the record states its old bytes: every span's and the
/// tail's old bytes at their places, cut or grown to the old size. False
/// when the record does not parse as the documented layout.
bool StatedOld(const TBytes& record, const TBytes& track, TBytes& old) {
  if (record.size() < 128 || std::memcmp(record.data(), "KVUNDO02", 8) != 0) return false;
  const uint64_t count = Get(record, 28, 4), oldSize = Get(record, 32, 8), newSize = Get(record, 40, 8);
  const uint64_t tail = Get(record, 48, 8);
  if (count > 8 || tail > oldSize || tail > newSize || oldSize > (1u << 20) || newSize > (1u << 20)) return false;
  if (record.size() < 128 + 16 * count) return false;
  uint64_t hashes = 0, spanBytes = 0;
  const auto pieces = [](uint64_t at, uint64_t len) { return len == 0 ? 0 : (at + len - 1) / 4096 - at / 4096 + 1; };
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = Get(record, 128 + 16 * i, 8), len = Get(record, 136 + 16 * i, 8);
    if (len > tail || at > tail - len) return false;
    hashes += pieces(at, len);
    spanBytes += len;
  }
  hashes += pieces(tail, newSize - tail);
  uint64_t from = 128 + 16 * count + 8 * hashes;
  if (record.size() != from + spanBytes + (oldSize - tail)) return false;
  old = track;
  old.resize(oldSize, 0);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = Get(record, 128 + 16 * i, 8), len = Get(record, 136 + 16 * i, 8);
    std::memcpy(old.data() + at, record.data() + from, len);
    from += len;
  }
  std::memcpy(old.data() + tail, record.data() + from, oldSize - tail);
  return true;
}

int GFailA = 0, GFailB = 0, GSteps = 0;
int FailingHook(const char* step) {
  ++GSteps;
  if (GSteps == GFailA || GSteps == GFailB) return EIO;
  return std::strcmp(step, "remove") == 0 ? EIO : 0;  // the record stays for the replay
}

void Quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    // In memory where there is such a folder: every run syncs its record.
    char shm[] = "/dev/shm/fuzz_undo_record_XXXXXX", tmp[] = "/tmp/fuzz_undo_record_XXXXXX";
    const char* templ = ::mkdtemp(shm) ? shm : ::mkdtemp(tmp);
    if (!templ) __builtin_trap();
    SetUndoLogHook(&Quiet);
    return std::string(templ);
  }();
  const std::string track = folder + "/a.mp3", record = folder + "/.a.mp3.kvundo";
  ::unlink(track.c_str());
  ::unlink(record.c_str());

  TInput in{data, size};
  const unsigned kind = in.Byte();
  const mode_t mode = (in.Byte() & 1) ? 0444 : 0644;
  const TBytes original = in.Take(in.Word() % 12000);
  WriteFile(track, original, mode);
  struct stat st {};
  if (::stat(track.c_str(), &st) != 0) __builtin_trap();

  TBytes newContent;
  if (kind & 1) {
    // A genuine record: up to four pieces of new content, each kept bytes
    // of the old file or bytes of the input.
    std::vector<TBytes> held;
    std::vector<TFilePiece> content;
    held.reserve(4);
    for (unsigned n = in.Byte() % 5, i = 0; i < n; ++i) {
      if (in.Byte() & 1) {
        const int64_t from = in.Word() % (original.size() + 1);
        const int64_t len = in.Word() % (original.size() - from + 1);
        content.push_back({from, len, nullptr});
        newContent.insert(newContent.end(), original.begin() + from, original.begin() + from + len);
      } else {
        held.push_back(in.Take(in.Word() % 9000));
        content.push_back({0, int64_t(held.back().size()), reinterpret_cast<const char*>(held.back().data())});
        newContent.insert(newContent.end(), held.back().begin(), held.back().end());
      }
    }
    GFailA = int(in.Byte() % 24);
    GFailB = GFailA + int(in.Byte() % 8);
    GSteps = 0;
    SetFileStepHook(&FailingHook);
    const int fd = ::open(track.c_str(), O_RDWR | O_CLOEXEC);
    std::string error;
    (void)ReplaceInPlace(track, fd, content, &error);
    ::close(fd);
    SetFileStepHook(nullptr);
    ::chmod(track.c_str(), mode);
  } else {
    TBytes bytes = in.Take(size);
    if (bytes.size() >= 24 && (in.Data[0] & 2) == 0) {
      Put(bytes, 8, uint64_t(st.st_dev), 8);
      Put(bytes, 16, uint64_t(st.st_ino), 8);
    }
    if (bytes.size() >= 128 && (in.Data[0] & 4) == 0) Put(bytes, 120, Fnv(bytes.data(), 120), 8);
    if (bytes.size() >= 128 && (in.Data[0] & 8) == 0) Put(bytes, 88, Fnv(bytes.data() + 128, bytes.size() - 128), 8);
    WriteFile(record, bytes, 0600);
  }
  // Another program's change of the track, or damage to the record.
  const bool changed = (kind & 0x30) != 0;
  for (unsigned n = (kind >> 4) & 3, i = 0; i < n; ++i) {
    TBytes b = ReadFile((kind & 0x40) ? record : track);
    if (b.empty()) break;
    b[in.Word() % b.size()] ^= static_cast<unsigned char>(in.Byte() | 1);
    WriteFile((kind & 0x40) ? record : track, b, (kind & 0x40) ? 0600 : mode);
  }

  const TBytes before = ReadFile(track), recordBefore = ReadFile(record);
  struct stat was {};
  if (::stat(track.c_str(), &was) != 0) __builtin_trap();
  const std::set<std::string> entries = Entries(folder);
  (void)ReplayUndoRecord(track, was);

  struct stat now {};
  if (::stat(track.c_str(), &now) != 0 || now.st_ino != was.st_ino) __builtin_trap();
  // The replay never adds a mode bit; at most it takes the owner's write bit.
  const mode_t wasMode = was.st_mode & 07777, nowMode = now.st_mode & 07777;
  if ((nowMode & ~wasMode) != 0 || (wasMode & ~nowMode & ~mode_t(S_IWUSR)) != 0) __builtin_trap();
  // Nothing beside the track is made; a record that stays is unchanged.
  std::set<std::string> left = Entries(folder);
  left.erase(".a.mp3.kvundo");
  std::set<std::string> had = entries;
  had.erase(".a.mp3.kvundo");
  if (left != had) __builtin_trap();
  const TBytes recordAfter = ReadFile(record);
  if (!recordAfter.empty() && recordAfter != recordBefore) __builtin_trap();
  const TBytes after = ReadFile(track);
  if (after == before) return 0;
  TBytes old;
  if (!StatedOld(recordBefore, before, old) || after != old) __builtin_trap();
  if ((kind & 1) && !changed && after != original && after != newContent) __builtin_trap();
  return 0;
}
