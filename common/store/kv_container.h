#pragma once

#include <QString>
#include <QStringList>

/// Container items: one playlist line of the host that carries several
/// playlist items and a few named parameters, so that a group of items (an
/// advertisement block) moves, plays and is shown as one. The line is
///   "container=" ["<" URL-encoded parameter lines ">"] item ("|" item)*
/// with every item URL-encoded, and parameter lines "key=value" joined by
/// line breaks. Letters, digits and ! $ ' ( ) * - . @ _ stay as they are, a
/// blank is "+", anything else "%XX" per UTF-8 byte (upper-case hex); the host
/// reads exactly this form, so Qt's percent encoding (another set) is not used.
/// Pure text functions; any thread.

/// Parameter numbers of ContainerSetParam.
constexpr int cpName = 0;
constexpr int cpColor = 1;

/// Position (1-based) and length of the block from "<" to the first ">"
/// after it, within the part of Text before the first "|". Pos 0 when
/// there is no complete block (Len 0 when there is no "<" at all).
void ContainerFindParams(const QString& Text, int& Pos, int& Len);

/// Removes the "container=" prefix (only when S starts with it) and then the
/// parameter block, leaving the items.
void ContainerStripHeader(QString& S);

/// The decoded, trimmed parameter lines; empty when there is no block.
[[nodiscard]] QStringList ContainerGetParams(const QString& Text);

/// The decoded items in order.
void ContainerGetItems(const QString& Text, QStringList& Items);

/// The decoded first item (all of the items part when there is no "|").
[[nodiscard]] QString ContainerGetFirstItem(const QString& Text);

/// Sets parameter Param (cpName, cpColor) to Value, or removes it for an
/// empty Value, and rebuilds S; the block disappears with its last line.
void ContainerSetParam(QString& S, int Param, const QString& Value);

/// Turns a playlist into one container line named Name: every line after the
/// "#EXTM3U" header (a first line that is no header is packed too) becomes
/// an item; List is left holding "#EXTM3U" and the container line.
void ContainerPackList(QStringList& List, const QString& Name);

/// "name" for cpName, "color" for cpColor, empty for anything else.
[[nodiscard]] QString ContainerParamName(int Param);
