#pragma once

// Walks a settings object through its property table, for round trips over
// classes with hundreds of properties: give every property its own
// non-default value, and list what every property holds.
#include <QString>
#include <QStringList>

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
