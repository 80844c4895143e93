#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

/// The few byte operations the tag codecs need from the place a tag lives:
/// an ordinary file, a sidecar file, or the per-track information stream of
/// an audio file (an extended attribute here, an alternate data stream on
/// the host's platform). The codecs only ever touch the end of a store:
/// reads at an offset, a cut, and appends.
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

  /// ReadAt that throws EReadError unless all len bytes were read.
  void ReadExact(int64_t pos, char* buffer, int64_t len);
  void Append(const QByteArray& bytes) { Append(bytes.constData(), bytes.size()); }
};

/// A plain file. Appends go through a 128 KiB buffer.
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
  void Open(bool forWriting) override;
  void Close() override;
  int64_t Size() const override;
  int64_t ReadAt(int64_t pos, char* buffer, int64_t len) override;
  void Truncate(int64_t size) override;
  void Append(const char* data, int64_t len) override;
  using TByteStore::Append;
  void WriteAt(int64_t pos, const char* data, int64_t len) override;
  void Flush() override;

  static constexpr int64_t kWriteBufferBytes = 128 * 1024;

private:
  void WriteAll(int64_t pos, const char* data, int64_t len);

  const QString FPath;
  int FFd = -1;
  int64_t FFileSize = 0;    // bytes on disk
  QByteArray FPending;      // appended bytes not yet written, at FFileSize
};

/// A named stream of a file, kept in extended attributes: "user." + stream
/// name holds the first chunk, "user.<stream>.1", ".2", ... the rest. The
/// whole value is loaded on Open and written back on Flush. Chunking exists
/// because file systems cap one attribute value (a few KB on ext4); the
/// total a file system accepts still varies, and a refused write fails with
/// its system error and leaves the old value in place.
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
  QByteArray AttrName(int index) const;
  /// The stored value, or nullopt-like false when the first chunk is absent.
  bool Load(QByteArray& value) const;
  void Store(const QByteArray& value);

  const QString FPath;
  const QString FStream;
  const int FChunkBytes;
  QByteArray FData;       // the whole value while open
  QByteArray FOnDisk;     // what the attributes held at Open, to restore on failure
  bool FOnDiskExists = false;
  bool FOpen = false;
  bool FWritable = false;
  bool FDirty = false;
};

/// The stream name of the host's per-track information.
inline constexpr char kInfoStreamName[] = "kestrovainfo";
/// The extension of the per-track information sidecar files.
inline constexpr char kInfoSidecarExt[] = ".kvdata";
