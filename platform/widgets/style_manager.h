#pragma once

#include <QPalette>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/sys_colors.h"

/// The programs' named visual styles: each is a Qt style (Fusion), a palette
/// and a small style sheet, registered under its name. "Windows" is the
/// system's own look: the application's style, palette and (empty) style
/// sheet as they were when the manager first ran. Names compare without
/// regard to case. Main thread only, with a QApplication.
///
/// The colour queries answer what the programs paint with: the active
/// style's colours, or the system look's when it is active.

/// Style element colours.
enum TStyleColor : int {
  scWindow = 0,
  scListView = 1,
  scTreeView = 2,
  scListBox = 3,
  scEdit = 4,
  scButtonNormal = 5,
  scPanel = 6,
};

/// Style font (text) colours.
enum TStyleFont : int {
  sfWindowTextNormal = 0,
  sfListItemTextNormal = 1,
  sfEditBoxTextNormal = 2,
  sfButtonTextNormal = 3,
  sfTextDisabled = 4,
};

/// One named style.
struct TStyleDef {
  QString Name;
  QString BaseStyle = QStringLiteral("Fusion");  // a QStyleFactory key
  QPalette Palette;
  QString StyleSheet;
  bool Dark = false;
};

class TStyleManager {
public:
  TStyleManager() = delete;

  static const QString& SystemStyleName();  // "Windows"

  /// "Windows" first, then the named styles in registration order.
  static QStringList StyleNames();
  /// The registered spelling of name, or empty when none matches.
  static QString FindStyle(const QString& name);
  /// Adds or replaces a style (the built-in ones are registered at first use).
  static void RegisterStyle(const TStyleDef& style);

  /// Makes the style active, without any message; false when it is not
  /// registered or cannot be activated (its base style is missing).
  static bool TrySetStyle(const QString& name);
  /// Makes the system look active.
  static void SetSystemStyle();
  static bool IsSystemStyle();
  /// The registered name of the active style ("Windows" for the system look).
  static QString ActiveStyleName();

  static TColor GetStyleColor(TStyleColor element);
  static TColor GetStyleFontColor(TStyleFont font);
  /// The active palette's colour of a role as a TColor.
  static TColor PaletteColor(QPalette::ColorRole role, QPalette::ColorGroup group = QPalette::Active);
};
