#include "store/kv_container.h"

#include "foundation/hx_assert.h"

namespace {

const QString kPrefix = QStringLiteral("container=");
// The host writes its parameter lines with Windows line breaks.
const QString kParamLineBreak = QStringLiteral("\r\n");

bool IsKeptChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '$': case '\'': case '(': case ')': case '*': case '-': case '.': case '@': case '_':
      return true;
    default:
      return false;
  }
}

QString UrlEncode(const QString& text) {
  static const char kHex[] = "0123456789ABCDEF";
  const QByteArray utf8 = text.toUtf8();
  QString out;
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    if (IsKeptChar(c)) {
      out += QLatin1Char(c);
    } else if (c == ' ') {
      out += QLatin1Char('+');
    } else {
      const auto b = uint8_t(c);
      out += QLatin1Char('%');
      out += QLatin1Char(kHex[b >> 4]);
      out += QLatin1Char(kHex[b & 0xF]);
    }
  }
  return out;
}

int HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A "%" without two hex digits after it stays as it is: lines written by
// hand or cut short must not lose text or read past their end.
QString UrlDecode(const QString& text) {
  QByteArray bytes;
  bytes.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('+')) {
      bytes += ' ';
    } else if (c == QLatin1Char('%') && i + 2 < text.size() && HexValue(text[i + 1].unicode()) >= 0 && HexValue(text[i + 2].unicode()) >= 0) {
      bytes += char(HexValue(text[i + 1].unicode()) * 16 + HexValue(text[i + 2].unicode()));
      i += 2;
    } else {
      bytes += QString(c).toUtf8();
    }
  }
  return QString::fromUtf8(bytes);
}

// The lines of a text the way the host's string lists split it: CR, LF or
// CR LF end a line, and a break at the very end adds no empty line.
QStringList SplitLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
    lines << text.mid(start, i - start);
    if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
    start = i + 1;
  }
  if (start < text.size()) lines << text.mid(start);
  return lines;
}

QString ItemsPart(const QString& Text) {
  QString s = Text;
  ContainerStripHeader(s);
  return s;
}

}  // namespace

void ContainerFindParams(const QString& Text, int& Pos, int& Len) {
  const qsizetype bar = Text.indexOf(QLatin1Char('|'));
  const QStringView part = bar < 0 ? QStringView(Text) : QStringView(Text).left(bar);
  Pos = 0;
  Len = 0;
  const qsizetype open = part.indexOf(QLatin1Char('<'));
  if (open < 0) return;
  const qsizetype close = part.indexOf(QLatin1Char('>'), open + 1);
  if (close < 0) return;
  Pos = int(open) + 1;
  Len = int(close - open) + 1;
}

void ContainerStripHeader(QString& S) {
  // Only a real prefix is removed: cutting ten characters of any other text
  // would eat the first item.
  if (S.startsWith(kPrefix, Qt::CaseInsensitive)) S.remove(0, kPrefix.size());
  int pos = 0;
  int len = 0;
  ContainerFindParams(S, pos, len);
  if (pos > 0) S.remove(pos - 1, len);
}

QStringList ContainerGetParams(const QString& Text) {
  int pos = 0;
  int len = 0;
  ContainerFindParams(Text, pos, len);
  QStringList params;
  if (pos == 0) return params;
  const QStringList lines = SplitLines(UrlDecode(Text.mid(pos, len - 2)));
  for (const QString& line : lines) params << line.trimmed();
  return params;
}

void ContainerGetItems(const QString& Text, QStringList& Items) {
  Items.clear();
  const QString items = ItemsPart(Text);
  if (items.isEmpty()) return;
  const QStringList parts = items.split(QLatin1Char('|'));
  for (const QString& part : parts) Items << UrlDecode(part);
}

QString ContainerGetFirstItem(const QString& Text) {
  const QString items = ItemsPart(Text);
  const qsizetype bar = items.indexOf(QLatin1Char('|'));
  return UrlDecode(bar < 0 ? items : items.left(bar));
}

void ContainerSetParam(QString& S, int Param, const QString& Value) {
  const QString key = ContainerParamName(Param);
  VERIFY_OR_DEBUG_ASSERT(!key.isEmpty()) { return; }

  QStringList params = ContainerGetParams(S);
  // The first line with this key (ignoring case, as the host's value lists do).
  qsizetype found = -1;
  for (qsizetype i = 0; i < params.size(); ++i) {
    const qsizetype eq = params[i].indexOf(QLatin1Char('='));
    const QString lineKey = eq < 0 ? params[i] : params[i].left(eq);
    if (lineKey.compare(key, Qt::CaseInsensitive) == 0) {
      found = i;
      break;
    }
  }
  if (Value.isEmpty()) {
    if (found >= 0) params.removeAt(found);
  } else if (found >= 0) {
    params[found] = key + QLatin1Char('=') + Value;
  } else {
    params << key + QLatin1Char('=') + Value;
  }

  ContainerStripHeader(S);
  QString result = kPrefix;
  if (!params.isEmpty()) result += QLatin1Char('<') + UrlEncode(params.join(kParamLineBreak)) + QLatin1Char('>');
  S = result + S;
}

void ContainerPackList(QStringList& List, const QString& Name) {
  // Only the playlist header is dropped; a list that starts with an item
  // keeps it.
  const bool hasHeader = !List.isEmpty() && List.front().trimmed().startsWith(QStringLiteral("#EXTM3U"), Qt::CaseInsensitive);
  QStringList items;
  for (qsizetype i = hasHeader ? 1 : 0; i < List.size(); ++i) items << UrlEncode(List[i]);
  QString line = kPrefix + items.join(QLatin1Char('|'));
  ContainerSetParam(line, cpName, Name);
  List = QStringList{QStringLiteral("#EXTM3U"), line};
}

QString ContainerParamName(int Param) {
  switch (Param) {
    case cpName:
      return QStringLiteral("name");
    case cpColor:
      return QStringLiteral("color");
    default:
      return QString();
  }
}
