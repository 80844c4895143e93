#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

/// Conversions between text and a Windows code page ("ANSI"), through iconv.
/// The host's files are written in the system's ANSI code page, which is
/// Windows-1252 unless the settings name another (`AnsiCodePage`).
///
/// Characters the code page lacks become "?", as the platform's default
/// character; bytes the code page cannot decode become U+FFFD. A code page
/// that iconv does not know gives nothing. Any thread.

constexpr int kDefaultAnsiCodePage = 1252;

/// The iconv name of a Windows code page number (65001 is UTF-8).
[[nodiscard]] QByteArray CodePageCharset(int codePage);

[[nodiscard]] std::optional<QByteArray> UnicodeToCodePage(QStringView text,
                                                          int codePage = kDefaultAnsiCodePage);
[[nodiscard]] std::optional<QString> CodePageToUnicode(QByteArrayView bytes,
                                                       int codePage = kDefaultAnsiCodePage);

/// Encodes text one character at a time, for fixed-size fields.
/// Owns an iconv handle; one object per thread.
class TCodePageEncoder {
public:
  explicit TCodePageEncoder(int codePage = kDefaultAnsiCodePage);
  ~TCodePageEncoder();
  TCodePageEncoder(const TCodePageEncoder&) = delete;
  TCodePageEncoder& operator=(const TCodePageEncoder&) = delete;

  bool IsValid() const noexcept { return FHandle != nullptr; }
  /// Appends the bytes of one character (one code point: a surrogate pair is
  /// read whole) at text[pos] to out and returns how many UTF-16 units it
  /// took (0 at the end of text or for an invalid encoder).
  qsizetype EncodeChar(QStringView text, qsizetype pos, QByteArray& out);

private:
  void* FHandle = nullptr;  // iconv_t from UTF-16LE to the code page
};
