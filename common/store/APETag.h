#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

class TByteStore;

/// One APE item; both texts are UTF-8 bytes.
struct TField {
  QByteArray Name;
  QByteArray Value;
};

/// Reads and writes APEv2 tags at the end of a file, before a trailing
/// ID3v1 tag. Two users: the read-only tags of APE-family audio files and
/// the container of the host's per-track information, which lives in the
/// audio file, in its information stream or in a sidecar file. Streams and
/// sidecars (see TByteStore::IsStreamOrSidecar) read as an empty tag when
/// missing and are created on writing.
///
/// Every operation touches only the last bytes of the file: the footer, the
/// ID3v1 tag and the tag itself. The byte layout (little-endian, version
/// 2000, header and footer flags) is what the host reads and writes; keep it.
///
/// Plain value object, one thread at a time.
class TAPETag {
public:
  TAPETag() = default;

  /// Clears the items and reads the tag of the file. True when the file
  /// could be read, also when it holds no tag (then Exists() is false).
  /// False also for a damaged tag (see below); the items before the damage
  /// are kept, and LastError() says why.
  bool ReadFromFile(const QString& FN);
  bool ReadFromStore(TByteStore& store);

  /// Replaces the file's tag by the items (a kept ID3v1 tag stays last). On
  /// false LastError() holds the message and the file is unchanged, unless
  /// the failure came from the disk while writing. A damaged tag in the file
  /// (a size that does not fit, an item outside the limits) is never
  /// replaced: its intact items would be lost.
  bool WriteToFile(const QString& FN);
  bool WriteToStore(TByteStore& store);

  /// Removes the tag, keeping a trailing ID3v1 tag. True also when there is
  /// no tag; false on errors and for a damaged tag, which stays as it is.
  bool RemoveTagFromFile(const QString& sFile);
  bool RemoveTagFromStore(TByteStore& store);

  /// Value of the first item named Field (ASCII case ignored); empty when none.
  [[nodiscard]] QByteArray SeekField(const QByteArray& Field) const;
  /// The value as a number written with "." whatever the locale; 0 when
  /// absent or not a number.
  [[nodiscard]] double SeekFieldD(const QByteArray& Field) const;

  /// Empty name: nothing; empty value: DeleteField. Otherwise replaces name
  /// and value of the first item of that name (case ignored), or appends.
  void EditField(const QByteArray& name, const QByteArray& value);
  void EditField(const QByteArray& name, int value);
  /// Up to 15 significant digits with "." as separator ("0.75", "1").
  void EditField(const QByteArray& name, double value);
  void DeleteField(const QByteArray& name);

  [[nodiscard]] const QList<TField>& Fields() const { return FFields; }
  /// The last read found a tag.
  [[nodiscard]] bool Exists() const { return FExists; }
  /// The message of the last failed read, write or removal.
  [[nodiscard]] const QString& LastError() const { return FLastError; }

  // Format limits. Reading stops at the first item beyond them, keeps the
  // items before it and fails.
  static constexpr uint32_t kMaxItems = 499;          // a footer with more is no tag
  static constexpr int kMaxKeyBytes = 512;
  static constexpr uint32_t kMaxValueBytes = 20971520;  // 20 MiB
  static constexpr int64_t kMaxTagBytes = 268435456;    // 256 MiB, on writing
  static constexpr uint32_t kVersion = 2000;
  static constexpr uint32_t kHeaderFlags = 0xA0000000;  // has header, is header
  static constexpr uint32_t kFooterFlags = 0x80000000;  // has header, is footer
  static constexpr uint32_t kFlagHasHeader = 0x80000000;

private:
  int IndexOf(const QByteArray& name) const;

  QList<TField> FFields;  // file order; edits replace in place, new items go last
  bool FExists = false;
  QString FLastError;
};

/// Formats value the way EditField(name, double) stores it.
[[nodiscard]] QByteArray APEFloatToText(double value);
