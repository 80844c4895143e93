#pragma once

#include <taglib/tiostream.h>

#include <string>
#include <vector>

/// A TagLib stream that keeps a save's changes in memory over the unchanged
/// file, so that TagLib never moves the file's bytes itself: its saves insert
/// and cut inside the file and, killed halfway, leave it broken.
///
/// Commit() then writes the result the safe way: in place when the file keeps
/// its size and every changed byte lies in one short span (a tag that fits
/// its padding), with one write when the span lies in one page and under an
/// undo record when not (WriteInPlace); in place under an undo record when
/// only the last kUndoTailBytes of the file change; otherwise as a new file renamed
/// over the old one (platform/file_replace.h), which itself writes in place
/// where a new file would not do. A read-only file the user owns is saved
/// too, its mode kept. Until Commit() the file is untouched. One object
/// serves one open of one file on one thread.
///
/// TagLib's parsers search a file byte by byte for its first frame or tag,
/// also when a save opens it: the small reads away from the head and the
/// tail share the budget TReadStream gives them, so a large file without
/// frames costs no more to save than to read.
class TEditStream : public TagLib::IOStream {
public:
  explicit TEditStream(const char* path);
  ~TEditStream() override;
  TEditStream(const TEditStream&) = delete;
  TEditStream& operator=(const TEditStream&) = delete;

  TagLib::FileName name() const override { return FPath.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
  void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
  bool readOnly() const override { return FReadOnly; }
  bool isOpen() const override { return FFd >= 0; }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return FPos; }
  long length() override { return FLength; }
  void truncate(long length) override;

  /// Writes the changes to the file; 0, or an errno with the file as it was
  /// and the reason in *error. newFileRefused as for ReplaceFileContent.
  int Commit(std::string* error, bool* newFileRefused = nullptr);

  /// Reads up to this size count as a scan's (TagLib's take 1 KiB).
  static constexpr long kScanReadBytes = 32 * 1024;
  /// The most changed bytes one write in place may span.
  static constexpr long kInPlaceBytes = 64 * 1024;
  /// A change within this many bytes of the end is written in place under
  /// an undo record rather than as a new file.
  static constexpr long kUndoTailBytes = 1024 * 1024;
  /// The errno of a file that could not be opened for writing; 0 otherwise.
  int OpenError() const { return FOpenError; }
  /// The scan budget ran out: some small read found nothing.
  bool ScanCut() const { return FScanCut; }

private:
  /// A run of the content: bytes of the file (Bytes empty, Len > 0) or bytes
  /// held in memory.
  struct TPiece {
    long From = 0;        // offset in the file, when Bytes is empty
    long Len = 0;         // bytes
    std::string Bytes;
  };

  /// Replaces removeLen bytes at pos with len bytes of data.
  void Splice(long pos, long removeLen, const char* data, long len);
  /// Reads len bytes of the new content at pos into out; false on a read error.
  bool ReadContent(long pos, char* out, long len) const;
  bool ReadFile(long pos, char* out, long len) const;

  std::string FPath;
  int FFd = -1;
  bool FReadOnly = true;
  int FOpenError = 0;
  long FFileLength = 0;          // of the file on disk
  long FLength = 0;              // of the new content
  long FPos = 0;
  std::vector<TPiece> FPieces;   // the new content, in order
  long FScanLeft;                // bytes the small reads between head and tail may still fetch
  bool FScanCut = false;
};
