#include "foundation/hx_errors.h"

#include <cstring>

Exception::Exception(const QString& message) : FMessage(message), FUtf8(message.toUtf8()) {}

QString ErrorText(const std::exception& e) {
  if (const auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
  return QString::fromUtf8(e.what());
}

QString SysErrorMessage(int errorCode) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errorCode, buf, sizeof buf);
  return QString::fromLocal8Bit(text);
}
