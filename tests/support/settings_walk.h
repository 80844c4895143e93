#pragma once

// Walks a settings object through its property table, for round trips over
// classes with hundreds of properties: give every property its own
// non-default value, and list what every property holds.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "foundation/com_settings.h"

/// Sets every persisted property of object, recursively through nested
/// objects and collections (each collection is refilled with two items), to
/// a value that differs from what it held and, for numbers and strings, from
/// every other property's. A setter with a rule may refuse a value; then
/// another is tried. A property that keeps its old value anyway is reported
/// as a test failure naming it. Returns each property's line (as
/// DumpProperties writes it) read back right after it was set: a dump that
/// differs later shows two properties sharing one field.
QStringList SetEveryProperty(TPersistent& object);

/// One "path = value" line per persisted property, recursively (collection
/// items as Name[i].Property), in table order.
QStringList DumpProperties(const TPersistent& object);

/// The properties of a freshly made object whose empty or 0 value would not
/// survive a save and a read, because the writer leaves that value out and
/// the reader then keeps the constructor's: a string, float, 64-bit integer
/// or binary value the constructor makes non-empty without NoDefault, an
/// ordinal whose declared default is not the constructor's value, a string
/// list or a collection the constructor fills. Walks nested objects and one
/// new item of each collection (added to fresh for that).
QStringList ZeroValueTraps(TPersistent& fresh);

/// Gives every persisted property of object the empty or 0 value of its
/// kind (as far as a setter with a rule lets it), recursively; each
/// collection is refilled with one item, whose properties are emptied too.
void EmptyEveryValue(TPersistent& object);

/// The check for one settings class of ours: a fresh object has no
/// ZeroValueTraps, and an object with every value emptied, saved to file and
/// read into a fresh one, comes back property for property.
void ExpectEmptyValuesSurvive(const std::function<std::unique_ptr<TSettingsComponent>()>& make,
                              const QString& file);
