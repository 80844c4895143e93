#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

/// Base of every runtime failure of the suite. The message is kept as text
/// and also as UTF-8 for what(), so the exception can cross std:: boundaries.
class Exception : public std::exception {
public:
  explicit Exception(const QString& message);
  const QString& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FUtf8.constData(); }

private:
  QString FMessage;
  QByteArray FUtf8;
};

/// The text of a failure: an Exception's message, else what() as UTF-8.
QString ErrorText(const std::exception& e);

#define HX_DECLARE_ERROR(Name, Base)                        \
  class Name : public Base {                                \
  public:                                                   \
    explicit Name(const QString& message) : Base(message) {} \
  }

/// File and stream failures; the settings readers catch this family apart
/// from parser errors.
HX_DECLARE_ERROR(EStreamError, Exception);
HX_DECLARE_ERROR(EFOpenError, EStreamError);
HX_DECLARE_ERROR(EFCreateError, EStreamError);
HX_DECLARE_ERROR(EReadError, EStreamError);
HX_DECLARE_ERROR(EWriteError, EStreamError);
/// Syntax errors of a text or binary settings form.
HX_DECLARE_ERROR(EParserError, Exception);
HX_DECLARE_ERROR(EThread, Exception);
HX_DECLARE_ERROR(EListError, Exception);
HX_DECLARE_ERROR(EArgumentOutOfRangeException, Exception);
HX_DECLARE_ERROR(EConvertError, Exception);
HX_DECLARE_ERROR(EDirCopyException, Exception);

/// A failure of the operating system, with its error number.
class EOSError : public Exception {
public:
  EOSError(const QString& message, int errorCode) : Exception(message), FErrorCode(errorCode) {}
  int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

/// The operating system's text for an error number.
QString SysErrorMessage(int errorCode);
