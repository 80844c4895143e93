#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "platform/file_replace.h"

/// The few byte operations the tag codecs need from the place a tag lives:
/// an ordinary file, a sidecar file, or the per-track information stream of
/// an audio file (an extended attribute here, an alternate data stream on
/// the host's platform). The codecs only ever touch the end of a store:
/// reads at an offset, and ReplaceTail, which the stores of real files make
/// all or nothing.
///
/// A store object belongs to one codec call on one thread. Failures throw
/// EStreamError subclasses naming the store.
class TByteStore {
public:
  virtual ~TByteStore() = default;

  /// The name used in messages.
  virtual QString Name() const = 0;
  /// A stream or sidecar: missing reads as empty and is created on writing.
  virtual bool IsStreamOrSidecar() const = 0;
  virtual bool Exists() const = 0;
  /// Creates an empty store (throws EFCreateError).
  virtual void Create() = 0;
  /// Read-only as the owner's write bit says (not access(2): tests and
  /// services may run as root, who may write anyway).
  virtual bool IsReadOnly() const = 0;
  /// Gives the owner write permission back; false when that is refused.
  virtual bool RemoveReadOnly() = 0;
  /// Puts back the mode RemoveReadOnly changed; nothing when it changed none.
  virtual void RestoreReadOnly() {}

  /// Opens for reading, or for reading and writing (throws EFOpenError).
  virtual void Open(bool forWriting) = 0;
  /// Flushes pending writes (throws EWriteError) and closes. Safe when not open.
  virtual void Close() = 0;
  /// Size in bytes, pending appends included.
  virtual int64_t Size() const = 0;
  /// Reads up to len bytes at pos; returns how many were read (short only at
  /// the end). Throws EReadError.
  virtual int64_t ReadAt(int64_t pos, char* buffer, int64_t len) = 0;
  /// Cuts the store to size bytes (size <= Size()).
  virtual void Truncate(int64_t size) = 0;
  virtual void Append(const char* data, int64_t len) = 0;
  /// Writes bytes at pos, within the current size.
  virtual void WriteAt(int64_t pos, const char* data, int64_t len) = 0;
  virtual void Flush() = 0;
  /// Makes the bytes from pos on (pos <= Size()) into tail, and writes them
  /// out: on return the store holds its new bytes, and on a throw or a kill
  /// at any point it holds its old ones. This default cuts and appends, for
  /// stores in memory.
  virtual void ReplaceTail(int64_t pos, const QByteArray& tail);

  /// ReadAt that throws EReadError unless all len bytes were read.
  void ReadExact(int64_t pos, char* buffer, int64_t len);
  void Append(const QByteArray& bytes) { Append(bytes.constData(), bytes.size()); }
};

/// Makes a read-only store writable for one write and gives it its mode back
/// when it goes, whatever the write's outcome: a file the user made
/// read-only stays so.
class TWritableForOneWrite {
public:
  explicit TWritableForOneWrite(TByteStore& store)
      : FStore(store), FMadeWritable(store.IsReadOnly()), FOk(!FMadeWritable || store.RemoveReadOnly()) {}
  ~TWritableForOneWrite() {
    if (FMadeWritable && FOk) FStore.RestoreReadOnly();
  }
  TWritableForOneWrite(const TWritableForOneWrite&) = delete;
  TWritableForOneWrite& operator=(const TWritableForOneWrite&) = delete;
  /// False when the store is read-only and could not be made writable.
  [[nodiscard]] bool Ok() const { return FOk; }

private:
  TByteStore& FStore;
  const bool FMadeWritable;
  const bool FOk;
};

/// A plain file. Appends go through a 128 KiB buffer. ReplaceTail writes in
/// place: with one write when the new tail is exactly as long as the old one,
/// with one cut when it is empty, and otherwise under an undo record of the
/// old tail (ReplaceInPlace), so a file with other names or another owner
/// is written like any other. A read-only file (RemoveReadOnly) gets its
/// owner's write bit only inside ReplaceTail, under the record.
class TFileByteStore : public TByteStore {
public:
  explicit TFileByteStore(const QString& path);
  ~TFileByteStore() override;
  TFileByteStore(const TFileByteStore&) = delete;
  TFileByteStore& operator=(const TFileByteStore&) = delete;

  QString Name() const override { return FPath; }
  bool IsStreamOrSidecar() const override;
  bool Exists() const override;
  void Create() override;
  bool IsReadOnly() const override;
  bool RemoveReadOnly() override;
  void RestoreReadOnly() override;
  void Open(bool forWriting) override;
  void Close() override;
  int64_t Size() const override;
  int64_t ReadAt(int64_t pos, char* buffer, int64_t len) override;
  void Truncate(int64_t size) override;
  void Append(const char* data, int64_t len) override;
  using TByteStore::Append;
  void WriteAt(int64_t pos, const char* data, int64_t len) override;
  void Flush() override;
  void ReplaceTail(int64_t pos, const QByteArray& tail) override;

  static constexpr int64_t kWriteBufferBytes = 128 * 1024;

private:
  void WriteAll(int64_t pos, const char* data, int64_t len);

  const QString FPath;
  bool FLiftWrite = false;  // RemoveReadOnly: a read-only file the write makes writable for itself
  bool FWritable = false;   // opened for writing
  bool FFdWritable = false; // FFd is open for writing (not so for a read-only file)
  int FFd = -1;
  int64_t FFileSize = 0;    // bytes on disk
  QByteArray FPending;      // appended bytes not yet written, at FFileSize
  // The descriptor of the last Open, kept by Close for the next one: a tag
  // edit reads, then writes, then reads again, and each open of the track
  // costs its look-ups for an undo record.
  int FKeptFd = -1;
  bool FKeptWritable = false;
  dev_t FKeptDev = 0;  // the file FFd (then FKeptFd) holds
  ino_t FKeptIno = 0;
};

/// A named stream of a file, kept in extended attributes. A value of one
/// chunk is the attribute "user." + stream name itself. A longer one is
/// split into parts "user.<stream>.g<N>.0", ".1", ... and the first
/// attribute holds an index naming generation N, its part count and size,
/// so that a new value is written whole under a new generation and becomes
/// the value with one attribute write: a write that fails or is killed
/// leaves the old value. Older files may hold the first chunk in the first
/// attribute and the rest in "user.<stream>.1", ".2", ...; they read as
/// before. The whole value is loaded on Open and written back on Flush.
/// Chunking exists because file systems cap one attribute value (a few KB on
/// ext4); the total a file system accepts still varies, and a refused write
/// fails with its system error and leaves the old value in place.
class TXattrByteStore : public TByteStore {
public:
  /// chunkBytes: the most bytes one attribute gets.
  TXattrByteStore(const QString& path, const QString& streamName, int chunkBytes = kChunkBytes);

  QString Name() const override;
  bool IsStreamOrSidecar() const override;
  bool Exists() const override;
  void Create() override;
  bool IsReadOnly() const override;
  bool RemoveReadOnly() override;
  void RestoreReadOnly() override;
  void Open(bool forWriting) override;
  void Close() override;
  int64_t Size() const override { return FData.size(); }
  int64_t ReadAt(int64_t pos, char* buffer, int64_t len) override;
  void Truncate(int64_t size) override;
  void Append(const char* data, int64_t len) override;
  using TByteStore::Append;
  void WriteAt(int64_t pos, const char* data, int64_t len) override;
  void Flush() override;
  /// Removes the stream (every part); true also when there was none.
  bool Remove();

  /// Fits one value on every common file system (ext4 allows about 4 KB).
  static constexpr int kChunkBytes = 3900;
  /// Reading gives up beyond this many chunks (a damaged or hostile file).
  static constexpr int kMaxChunks = 65536;

private:
  /// How the value on disk is laid out, as Load found it.
  struct TLayout {
    uint32_t Generation = 0;  // of the parts; 0: no index (one chunk, or the older layout)
    int Parts = 0;            // parts beside the first attribute
  };

  QByteArray AttrName(int index) const;
  QByteArray PartName(uint32_t generation, int index) const;
  /// The stored value; false when the first attribute is absent.
  bool Load(QByteArray& value, TLayout& layout) const;
  void Store(const QByteArray& value);
  void RemoveParts(const TLayout& layout, int from = 0) const;

  const QString FPath;
  const QString FStream;
  const int FChunkBytes;
  TOwnerWriteLift FLift;  // RemoveReadOnly's, until RestoreReadOnly
  QByteArray FData;       // the whole value while open
  TLayout FLayout;        // of the value on disk
  bool FOnDiskExists = false;
  bool FOpen = false;
  bool FWritable = false;
  bool FDirty = false;
};

/// The stream name of the host's per-track information.
inline constexpr char kInfoStreamName[] = "kestrovainfo";
/// The extension of the per-track information sidecar files.
inline constexpr char kInfoSidecarExt[] = ".kvdata";
