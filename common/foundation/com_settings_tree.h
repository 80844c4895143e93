#pragma once

// The value tree between the settings readers and the apply step: both the
// text parser and the "TPF0" reader build it completely before anything is
// applied, so a damaged file changes nothing. Internal to com_settings.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace settings_tree {

/// The value kinds of the component streams (the binary form's value set,
/// with the integer widths and the string encodings merged).
enum TValueType : uint8_t {
  vaNull,
  vaList,        // List: string-list items or any values
  vaInt,         // Int: every integer width
  vaExtended,    // Float: a float without suffix (also the binary 64-bit float)
  vaSingle,      // Float: suffix s, 32-bit
  vaCurrency,    // Int: units of 1/10000
  vaDate,        // Float: suffix d
  vaString,      // Str
  vaIdent,       // Str
  vaFalse,
  vaTrue,
  vaBinary,      // Bytes
  vaSet,         // List: members (vaIdent, vaInt or one-character vaString)
  vaNil,
  vaCollection,  // Items
};

struct TItemNode;

struct TValue {
  TValueType Type = vaNull;
  int64_t Int = 0;
  double Float = 0;
  QString Str;
  QByteArray Bytes;
  std::vector<TValue> List;
  std::vector<TItemNode> Items;
};

struct TPropNode {
  QString Name;  // may be dotted: Font.Height, List.Strings
  TValue Value;
  int Line = 0;  // of the name in the text form; 0 in the binary form
};

struct TItemNode {
  std::vector<TPropNode> Props;
};

struct TObjectNode {
  QString ClassName;
  QString Name;
  std::vector<TPropNode> Props;
  std::vector<TObjectNode> Children;  // parsed for the grammar's sake; settings have none
};

/// Deepest nesting of objects, lists and collections either reader accepts.
constexpr int kMaxDepth = 64;

/// Tokenises and converts the whole text form. Throws EParserError
/// ("<reason> on line <n>").
TObjectNode ParseText(const QByteArray& text);
/// Reads the whole binary "TPF0" form. Throws EReadError.
TObjectNode ParseBinary(const QByteArray& data);

}  // namespace settings_tree
