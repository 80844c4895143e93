#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "foundation/hx_errors.h"

/// Encodings of the host's text files. Every encoding but teAnsi writes its
/// byte-order mark at the start of a file. teAnsi is Windows-1252, the code
/// page the host's files use when they carry no mark. The numbers are stored
/// by callers: never move them.
enum TTextEncoding : int { teAnsi = 0, teUtf8 = 1, teUtf16LE = 2, teUtf16BE = 3 };

/// The byte-order mark of the encoding; empty for teAnsi.
[[nodiscard]] QByteArray TextEncodingBom(TTextEncoding encoding);
/// The text in the encoding, without a byte-order mark. For teAnsi every
/// character Windows-1252 lacks becomes "?", as the host's code page does.
[[nodiscard]] QByteArray EncodeText(const QString& text, TTextEncoding encoding);
/// Decodes a whole file: a byte-order mark (UTF-8, UTF-16 LE or BE) selects
/// its encoding and is dropped; without one the bytes are read as fallback.
/// detected, when given, receives the encoding used. A lone last byte of
/// UTF-16 is dropped; invalid UTF-8 becomes U+FFFD.
[[nodiscard]] QString DecodeText(const QByteArray& bytes, TTextEncoding fallback,
                                 TTextEncoding* detected = nullptr);

/// A write that cannot be done: a name or value that would change the file's
/// structure, or a profile-string write that failed.
HX_DECLARE_ERROR(EIniFileException, Exception);

/// How ReadString (and every read built on it) hands a stored value back.
/// Values are always trimmed of surrounding blanks, as the host's reader does.
enum TIniValueMode : int {
  ivmRaw = 0,            ///< as stored
  ivmProfileString = 1,  ///< one pair of enclosing quotes ('...' or "...") dropped
  ivmApostrophes = 2,    ///< a leading apostrophe dropped, then a trailing one
};

/// An INI file read whole into memory, with the host's (Windows) rules:
/// sections and keys compare without regard to case, the first section and
/// the first key of a name win, ";" starts a comment line, nothing is escaped.
/// Lines that are not keys (comments, blank lines, text without "=") are kept
/// and written back where they stood, so a file we update only changes where
/// we wrote. Lines before the first section are kept but hold no keys.
///
/// Reading never changes the file; writes change memory only until
/// UpdateFile(). Not thread-safe: one owner at a time.
class TMemIniFile {
public:
  /// Reads fileName. A missing file reads as empty. Throws EFOpenError when the
  /// file exists but cannot be read. UpdateFile() writes the encoding found
  /// (teAnsi for a missing file or one without a byte-order mark).
  explicit TMemIniFile(const QString& fileName, TIniValueMode mode = ivmRaw);
  /// As above, but a file without a byte-order mark is decoded as encoding,
  /// and UpdateFile() writes encoding whatever the file held before.
  TMemIniFile(const QString& fileName, TTextEncoding encoding, TIniValueMode mode = ivmRaw);

  const QString& FileName() const noexcept { return FFileName; }
  TTextEncoding Encoding() const noexcept { return FEncoding; }
  void SetEncoding(TTextEncoding encoding) noexcept { FEncoding = encoding; }
  TIniValueMode ValueMode() const noexcept { return FMode; }

  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  /// Decimal, or hexadecimal after "$" or "0x"; def when absent, malformed or
  /// outside 32 bits.
  int ReadInteger(const QString& section, const QString& key, int def) const;
  /// An integer other than 0 is true; def when the value is not an integer.
  bool ReadBool(const QString& section, const QString& key, bool def) const;
  /// "." or "," as decimal separator; def when malformed or not finite.
  double ReadFloat(const QString& section, const QString& key, double def) const;
  /// The keys of the section in file order, each name once.
  QStringList ReadSection(const QString& section) const;
  /// The section names in file order, each name once.
  QStringList ReadSections() const;
  /// "key=value" for each key of ReadSection, the value as ReadString gives it.
  QStringList ReadSectionValues(const QString& section) const;
  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& key) const;

  /// Replaces the value of the key where it stands, or adds the key after the
  /// section's last entry, or adds the section at the end of the file. Throws
  /// EIniFileException for a section name holding "]", an empty key, a key
  /// holding "=" or beginning with ";" or "[", and for any line break: those
  /// would read back as other sections or keys.
  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, int value);
  /// Writes "1" or "0".
  void WriteBool(const QString& section, const QString& key, bool value);
  /// Shortest form that reads back to the same double, "." as separator.
  void WriteFloat(const QString& section, const QString& key, double value);
  /// Removes every section of that name with its lines.
  void EraseSection(const QString& section);
  /// Removes the key from the section that lookups use.
  void DeleteKey(const QString& section, const QString& key);
  void Clear();

  /// Writes the contents to FileName(): the byte-order mark of Encoding(),
  /// then every line followed by CR LF. The text goes to a temporary file in
  /// the same folder that then replaces the file, so an interrupted write
  /// never leaves a truncated file. Throws EFCreateError when the folder is
  /// missing or not writable, EWriteError when writing fails.
  void UpdateFile();

  /// Replaces the contents with the parsed bytes (byte-order mark detected as
  /// on reading). The file on disk is not touched.
  void LoadFromBytes(const QByteArray& bytes);
  /// What UpdateFile() would write.
  [[nodiscard]] QByteArray SaveToBytes() const;

private:
  friend class TIniFile;

  TMemIniFile(const QString& fileName, bool forced, TTextEncoding encoding, TIniValueMode mode);

  struct TEntry {
    QString Line;   // the line as written out
    QString Key;    // trimmed; empty when the line is no key
    QString Value;  // trimmed, as stored
  };
  struct TSection {
    QString Name;                // trimmed text between "[" and the first "]"
    QString Line;                // the section line as written out
    std::vector<TEntry> Entries;
  };

  void Load();
  void WriteFileUnlocked();
  QString Unquote(const QString& value) const;
  int FindSection(const QString& section) const;
  static int FindKey(const TSection& section, const QString& key);
  const TEntry* FindEntry(const QString& section, const QString& key) const;
  void AddBlankBeforeNewSection();

  QString FFileName;
  TTextEncoding FEncoding = teAnsi;  // written by UpdateFile(); read fallback when forced
  bool FForcedEncoding = false;      // true: FEncoding chosen by the caller, not by the file
  TIniValueMode FMode = ivmRaw;
  std::vector<TEntry> FPreamble;     // lines before the first section
  std::vector<TSection> FSections;   // in file order, duplicates kept
  // The last section found: writers put many keys into one section in a
  // row, and a scan of every section per key made large files quadratic.
  // Appending sections keeps it right (the first match stays first);
  // removing them resets it.
  mutable int FLastSection = -1;
};

/// The in-memory INI of the language files: every read strips a leading
/// apostrophe and then a trailing one ('Hello' gives Hello, 'It''s' gives
/// It''s). Caption sections that dequote themselves read a TMemIniFile in
/// ivmRaw instead.
class THxMemIniFile : public TMemIniFile {
public:
  explicit THxMemIniFile(const QString& fileName) : TMemIniFile(fileName, ivmApostrophes) {}
  THxMemIniFile(const QString& fileName, TTextEncoding encoding)
      : TMemIniFile(fileName, encoding, ivmApostrophes) {}
};

/// The profile-string functions of the host's platform, on one file that other
/// programs share (windowpos.ini, uid.ini, setup.ini, lastprofile.ini): every
/// call goes to the disk, and values come back in ivmProfileString form.
///
/// Reads of a missing or unreadable file give the defaults, and never raise.
/// Each write takes an exclusive lock on the file's folder, reads the file
/// again, changes the one key or section, and replaces the file atomically in
/// the encoding it had (teAnsi for a new file). So two of our programs that
/// save at the same moment never lose each other's sections. A failed write
/// throws EIniFileException "Unable to write to <file>" (names and values as
/// TMemIniFile::WriteString, which throws its own message). Any thread.
class TIniFile {
public:
  explicit TIniFile(const QString& fileName) : FFileName(fileName) {}

  const QString& FileName() const noexcept { return FFileName; }

  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  int ReadInteger(const QString& section, const QString& key, int def) const;
  bool ReadBool(const QString& section, const QString& key, bool def) const;
  double ReadFloat(const QString& section, const QString& key, double def) const;
  QStringList ReadSection(const QString& section) const;
  QStringList ReadSections() const;
  QStringList ReadSectionValues(const QString& section) const;
  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& key) const;

  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, int value);
  void WriteBool(const QString& section, const QString& key, bool value);
  void WriteFloat(const QString& section, const QString& key, double value);
  void EraseSection(const QString& section);
  void DeleteKey(const QString& section, const QString& key);

private:
  TMemIniFile Snapshot() const;
  template <class F>
  void Modify(F&& change);

  QString FFileName;
};
