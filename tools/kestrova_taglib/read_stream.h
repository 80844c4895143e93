#pragma once

#include <sys/stat.h>
#include <taglib/tiostream.h>

#include <array>
#include <memory>
#include <string>

/// A read-only TagLib stream on pread with a few cached blocks.
///
/// TagLib's own file stream goes through stdio: every seek and every
/// length query is a system call, and a tag read seeks dozens of times over
/// the same few kilobytes at the head and the tail. Here the length is
/// taken once at open and reads inside a cached block cost no call at all.
/// The length is a snapshot: a file growing while it is read is read as it
/// was when opened.
///
/// TagLib looks for the first audio frame of an MPEG file byte by byte
/// through the whole file, twice, and once more backwards: a large file
/// without frames costs minutes. Small reads (the scans read 1 KiB at a
/// time) away from the file's head and tail therefore share a budget; past
/// it such reads find nothing, as at the end of the file, so the scans give
/// up and the file reads as one without frames. Large reads (tag bodies,
/// pictures) and the head and tail, where the tags are, stay readable.
class TReadStream : public TagLib::IOStream {
public:
  /// Bytes the small reads between head and tail may fetch in all.
  static constexpr long kScanBudgetBytes = 16L * 1024 * 1024;
  /// The head and tail kept out of the budget.
  static constexpr long kEdgeBytes = 256L * 1024;

  explicit TReadStream(const char* path, long scanBudget = kScanBudgetBytes);
  ~TReadStream() override;
  TReadStream(const TReadStream&) = delete;
  TReadStream& operator=(const TReadStream&) = delete;

  TagLib::FileName name() const override { return FPath.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return FFd >= 0; }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return FPos; }
  long length() override { return FLength; }
  void truncate(long) override {}
  /// The file as it was when opened (fstat), zeroed when it did not open.
  const struct stat& Stat() const { return FStat; }
  /// The scan budget ran out: some small read found nothing.
  bool ScanCut() const { return FScanCut; }

private:
  static constexpr long kBlockBytes = 16 * 1024;
  static constexpr size_t kBlocks = 4;  // head, tail and two for what lies between

  struct TBlock {
    long Start = -1;  // file offset; -1 while empty
    long Size = 0;    // bytes held: less than a block only at the end of the file
    unsigned Used = 0;
    std::unique_ptr<char[]> Data;
  };

  /// The cached block holding pos, read in when missing; null when the
  /// read fails.
  const TBlock* BlockAt(long pos);
  bool ReadAt(long pos, char* into, long len, long& got) const;

  std::string FPath;
  int FFd = -1;
  long FLength = 0;
  struct stat FStat {};
  long FPos = 0;
  unsigned FClock = 0;
  long FScanLeft;         // bytes the budget still allows
  bool FScanCut = false;
  std::array<TBlock, kBlocks> FBlocks;
};
