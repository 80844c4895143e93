/*
 * Builds the property table of each test settings class once, in a function-local static, naming
 * every persisted property with its kind and, where given, its declared default. These declared
 * defaults equal the member initializers in the header, which ZeroValueTraps relies on for
 * ordinals.
 */
#include "support/settings_fixture.h"

const TClassInfo& TTestItem::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TTestItem, TCollectionItem>("TTestItem", [](auto& b) {
    b.String("Name", &TTestItem::FName);
    b.StringNoDefault("Id", &TTestItem::FId);
    // A fresh FValue of -1 equals its declared default, so ZeroValueTraps does not list Value.
    b.Int("Value", &TTestItem::FValue, -1);
    b.Bool("Active", &TTestItem::FActive, true);
  });
  return info;
}

const TClassInfo& TTestSub::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TTestSub, TPersistent>("TTestSub", [](auto& b) {
    b.Int("Depth", &TTestSub::FDepth);
    b.Collection("Marks", &TTestSub::FMarks);
  });
  return info;
}

const TClassInfo& TTestBase::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TTestBase, TSettingsComponent>("TTestBase", [](auto& b) {
    b.Int("Count", &TTestBase::FCount);
    b.Int("Volume", &TTestBase::FVolume, 100);
  });
  return info;
}

const TClassInfo& TTestSettings::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TTestSettings, TTestBase>("TTestSettings", [](auto& b) {
    b.Cardinal("CodePage", &TTestSettings::FCodePage);
    b.Int64("Big", &TTestSettings::FBig);
    b.Bool("Enabled", &TTestSettings::FEnabled, true);
    b.Bool("Flag", &TTestSettings::FFlag);
    b.Enum("Shape", &TTestSettings::FShape, kTestShapeIdents, tsParabolaDown);
    b.Set("Perms", &TTestSettings::FPerms, kTestPermIdents);
    b.Color("Color", &TTestSettings::FColor, clWindow);
    b.String("Title", &TTestSettings::FTitle);
    b.StringNoDefault("Id", &TTestSettings::FId);
    b.Double("Ratio", &TTestSettings::FRatio);
    b.Single("Fade", &TTestSettings::FFade);
    b.DateTime("Time", &TTestSettings::FTime);
    b.Currency("Price", &TTestSettings::FPrice);
    b.Binary("Blob", &TTestSettings::FBlob);
    b.Strings("List", &TTestSettings::FList);
    b.Strings("Groups", &TTestSettings::FGroups);
    b.Collection("Items", &TTestSettings::FItems);
    b.Object("Font", &TTestSettings::FFont);
    b.Object("Sub", &TTestSettings::FSub);
    // Timeout is read and written through the getter and SetTimeout, so a read value is clamped:
    // -5 is stored as 750 and 40000 as 30000.
    b.Int("Timeout", {&TTestSettings::Timeout, &TTestSettings::SetTimeout}, 3000);
  });
  return info;
}

TTestSettings::TTestSettings() {
  // Because Items starts with two entries, ZeroValueTraps on a fresh TTestSettings lists Items.
  FItems.Add().FName = QStringLiteral("First");
  FItems.Add().FName = QStringLiteral("Second");
}
