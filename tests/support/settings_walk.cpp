/*
 * Drives every walk from ClassInfo().Props() through each property's accessor. TWalker gives each
 * property a distinct value and records its line right after. Dump lists current values in the
 * same format through Line. Traps finds properties whose empty value a save and read would lose.
 * Empty clears every value. Nested objects recurse with a "Name." prefix and collection items with
 * "Name[i].", so TWalker and Dump produce matching paths. ExpectEmptyValuesSurvive chains Traps,
 * Empty, a save, a read and two dumps.
 */
#include "support/settings_walk.h"

#include <gtest/gtest.h>

namespace {

// The dump line of one property that is not an owned part.
QString Line(TPersistent& o, const TPropInfo& p, const QString& name) {
  const settings_detail::TAccessor& a = *p.Access;
  switch (p.Kind) {
    case pkString:
      return QStringLiteral("%1 = '%2'").arg(name, a.GetStr(o));
    case pkDouble:
    case pkSingle:
    case pkDateTime:
      // 17 significant digits tell any two doubles apart, so equal lines mean equal values.
      return QStringLiteral("%1 = %2").arg(name, QString::number(a.GetFloat(o), 'g', 17));
    case pkBinary:
      return QStringLiteral("%1 = {%2}").arg(name, QString::fromLatin1(a.GetBytes(o).toHex()));
    case pkStrings:
      // Two items print as, for example, "List = (line-5-a|line-5-b)".
      return QStringLiteral("%1 = (%2)").arg(name, a.Strings(o)->Items().join(u'|'));
    default:
      // Bools, enums and sets fall here and print as integers, not as their identifiers.
      return QStringLiteral("%1 = %2").arg(name).arg(a.GetOrd(o));
  }
}

struct TWalker {
  int Next = 0;  // running number that keeps values apart between properties
  QStringList Set;  // the line of each property right after it was set

  void Walk(TPersistent& o, const QString& path) {
    for (const TPropInfo& p : o.ClassInfo().Props()) {
      const QString name = path + p.Name;
      const settings_detail::TAccessor& a = *p.Access;
      // Collections and objects also take a number, so nested properties get numbers after their
      // parent's.
      const int n = ++Next;
      switch (p.Kind) {
        case pkInteger:
        case pkCardinal:
        case pkInt64:
        case pkIdentInt:
        case pkCurrency: {
          const int64_t before = a.GetOrd(o);
          // Large first, then small: a rule that clamps one of them lets the
          // other through (e.g. a value read back only while below 3).
          for (int64_t v : {int64_t{1000} + 10 * n, int64_t{1}, int64_t{0}}) {
            a.SetOrd(o, v);
            // Stops at the first value the getter reports as changed. A property with n = 3 gets
            // 1030 first, and 1 and then 0 only if that is refused.
            if (a.GetOrd(o) != before) break;
          }
          EXPECT_NE(a.GetOrd(o), before) << name.toStdString() << " kept its value";
          break;
        }
        case pkBool:
        case pkEnum:
        case pkSet: {
          const int64_t before = a.GetOrd(o);
          // Bools flip. Enums step one name cyclically: with 3 names, 2 becomes 0. Sets flip one
          // bit chosen by n: with 4 names, n = 6 flips bit 2.
          int64_t v = !before;
          if (p.Kind == pkEnum) v = (before + 1) % static_cast<int64_t>(p.Names.size());
          if (p.Kind == pkSet) v = before ^ (int64_t{1} << (n % static_cast<int>(p.Names.size())));
          a.SetOrd(o, v);
          EXPECT_NE(a.GetOrd(o), before) << name.toStdString() << " kept its value";
          break;
        }
        case pkString:
          a.SetStr(o, QStringLiteral("text-%1").arg(n));
          break;
        case pkDouble:
        case pkSingle:
        case pkDateTime:
          a.SetFloat(o, n + 0.25);  // exact in binary and in the text form
          break;
        case pkBinary:
          // The bytes are n's decimal digits, so n = 12 dumps as {3132}.
          a.SetBytes(o, QByteArray::number(n));
          break;
        case pkStrings: {
          TStringList& l = *a.Strings(o);
          l.Clear();
          l.Add(QStringLiteral("line-%1-a").arg(n));
          l.Add(QStringLiteral("line-%1-b").arg(n));
          break;
        }
        case pkCollection: {
          TCollection& c = *a.Collection(o);
          c.Clear();
          c.AddItem();
          c.AddItem();
          // The count line comes before the item lines, as in Dump; continue skips the property's
          // own line, since owned parts are listed through their members.
          Set << QStringLiteral("%1.Count = 2").arg(name);
          for (int i = 0; i < 2; ++i) Walk(c.ItemAt(i), QStringLiteral("%1[%2].").arg(name).arg(i));
          continue;
        }
        case pkObject:
          Walk(*a.Object(o), name + u'.');
          continue;
      }
      Set << Line(o, p, name);
    }
  }
};

void Dump(const TPersistent& co, const QString& path, QStringList& out) {
  // The accessors of owned parts take a mutable object; nothing is changed.
  auto& o = const_cast<TPersistent&>(co);
  for (const TPropInfo& p : o.ClassInfo().Props()) {
    const QString name = path + p.Name;
    if (p.Kind == pkCollection) {
      const TCollection& c = *p.Access->Collection(o);
      // A fresh TTestSettings gives "Items.Count = 2", then lines such as "Items[0].Name =
      // 'First'".
      out << QStringLiteral("%1.Count = %2").arg(name).arg(c.Count());
      for (int i = 0; i < c.Count(); ++i)
        Dump(c.ItemAt(i), QStringLiteral("%1[%2].").arg(name).arg(i), out);
    } else if (p.Kind == pkObject) {
      Dump(*p.Access->Object(o), name + u'.', out);
    } else {
      out << Line(o, p, name);
    }
  }
}

void Traps(TPersistent& o, const QString& path, QStringList& out) {
  for (const TPropInfo& p : o.ClassInfo().Props()) {
    const QString name = path + p.Name;
    const settings_detail::TAccessor& a = *p.Access;
    bool trap = false;
    switch (p.Kind) {
      case pkInteger:
      case pkCardinal:
      case pkBool:
      case pkEnum:
      case pkSet:
      case pkIdentInt:
        // A value equal to the declared default is left out of the file. With a default that
        // differs from the fresh value, reading keeps the constructor's value. FVolume, at 100
        // with default 100, is not listed.
        trap = !p.NoDefault && p.HasDefault && a.GetOrd(o) != p.Default;
        break;
      case pkInt64:
      case pkCurrency:
        // These kinds take 0 as the implied default here, so any non-zero fresh value is a trap
        // unless NoDefault.
        trap = !p.NoDefault && a.GetOrd(o) != 0;
        break;
      case pkString:
        trap = !p.NoDefault && !a.GetStr(o).isEmpty();
        break;
      case pkDouble:
      case pkSingle:
      case pkDateTime:
        trap = !p.NoDefault && a.GetFloat(o) != 0;
        break;
      case pkBinary:
        trap = !p.NoDefault && !a.GetBytes(o).isEmpty();
        break;
      case pkStrings:
        // A list is a trap even with NoDefault.
        trap = a.Strings(o)->Count() > 0;  // an empty list is never written
        break;
      case pkCollection: {
        // "<>" in a file keeps the items the constructor made.
        TCollection& c = *a.Collection(o);
        trap = c.Count() > 0;
        // Count is taken before the probe item is added, so that item does not make an empty
        // collection a trap. The item's paths use "[]." with no index.
        Traps(c.AddItem(), name + QStringLiteral("[]."), out);
        break;
      }
      case pkObject:
        Traps(*a.Object(o), name + u'.', out);
        break;
    }
    // Only this property's own path is added here; traps inside nested parts were added by the
    // recursion above.
    if (trap) out << name;
  }
}

void Empty(TPersistent& o) {
  for (const TPropInfo& p : o.ClassInfo().Props()) {
    const settings_detail::TAccessor& a = *p.Access;
    switch (p.Kind) {
      case pkString:
        a.SetStr(o, QString());
        break;
      case pkDouble:
      case pkSingle:
      case pkDateTime:
        a.SetFloat(o, 0);
        break;
      case pkBinary:
        a.SetBytes(o, QByteArray());
        break;
      case pkStrings:
        a.Strings(o)->Clear();
        break;
      case pkCollection: {
        TCollection& c = *a.Collection(o);
        c.Clear();
        // One emptied item stays, so the item properties' empty values are saved and read back
        // too.
        Empty(c.AddItem());
        break;
      }
      case pkObject:
        Empty(*a.Object(o));
        break;
      default:
        // Ordinals go through their setters. Timeout keeps 0, since only negative values become
        // 750.
        a.SetOrd(o, 0);
        break;
    }
  }
}

}  // namespace

QStringList ZeroValueTraps(TPersistent& fresh) {
  QStringList out;
  Traps(fresh, QString(), out);
  return out;
}

void EmptyEveryValue(TPersistent& object) { Empty(object); }

QStringList SetEveryProperty(TPersistent& object) {
  TWalker w;
  w.Walk(object, QString());
  return w.Set;
}

QStringList DumpProperties(const TPersistent& object) {
  QStringList out;
  Dump(object, QString(), out);
  return out;
}

void ExpectEmptyValuesSurvive(const std::function<std::unique_ptr<TSettingsComponent>()>& make,
                              const QString& file) {
  const std::unique_ptr<TSettingsComponent> fresh = make();
  // The names are joined with spaces so that a failure lists every trap at once.
  EXPECT_EQ(ZeroValueTraps(*fresh).join(u' ').toStdString(), "")
      << "these lose an empty or 0 value to the constructor's";

  const std::unique_ptr<TSettingsComponent> saved = make();
  EmptyEveryValue(*saved);
  saved->AllowReplacingFile();
  ASSERT_TRUE(saved->SaveSettings(file));
  // read starts from the constructor's values, so any property the file leaves out shows the
  // constructor's value in its dump.
  const std::unique_ptr<TSettingsComponent> read = make();
  ASSERT_TRUE(read->ReadSettings(file, true).Loaded);
  EXPECT_EQ(DumpProperties(*read).join(u'\n').toStdString(),
            DumpProperties(*saved).join(u'\n').toStdString());
}
