/*
 * Stores one window's geometry in a shared ini section and restores it. RestorePos places the form
 * from the saved keys and allows writing; SavePos stores the current geometry only after that. A
 * form that was never restored therefore never changes its section. Any failure to write is
 * ignored.
 */
#include "foundation/widgets/hx_possave.h"

#include <QWidget>

#include "foundation/hx_errors.h"
#include "foundation/hx_inifile.h"

THxPosSave::THxPosSave(QWidget* form) : QObject(form), FForm(form) {
  setObjectName(QStringLiteral("PosSave"));
}

void THxPosSave::RestorePos() {
  if (!FForm) return;
  const TIniFile ini(IniFileName);
  // The normal geometry: a maximized form still reports where it returns to.
  const QRect designed = FForm->isMaximized() ? FForm->normalGeometry() : FForm->geometry();
  const int x = ini.ReadInteger(Key, QStringLiteral("X"), designed.left());
  const int y = ini.ReadInteger(Key, QStringLiteral("Y"), designed.top());
  int w = ini.ReadInteger(Key, QStringLiteral("W"), designed.width());
  int h = ini.ReadInteger(Key, QStringLiteral("H"), designed.height());
  // A missing S counts as 0, so a window with no section keeps its designed geometry.
  const int s = ini.ReadInteger(Key, QStringLiteral("S"), 0);
  if (s == 1) {
    // Moved to X, Y before maximizing, so the saved place, not the designed one, is where the
    // window sits before it is maximized.
    FForm->move(x, y);
    FForm->showMaximized();
  } else {
    // A damaged file must not leave an invisible window of zero size.
    if (w <= 0 || h <= 0) {
      w = designed.width();
      h = designed.height();
    }
    // Returned to the normal state first, so the geometry applies to a normal window.
    if (FForm->isMaximized()) FForm->showNormal();
    FForm->setGeometry(x, y, w, h);
  }
  FMayWrite = true;
}

void THxPosSave::SavePos() {
  if (!FForm || !FMayWrite || IniFileName.isEmpty()) return;
  try {
    TIniFile ini(IniFileName);
    const bool maximized = FForm->isMaximized();
    const QRect g = FForm->geometry();
    ini.WriteInteger(Key, QStringLiteral("X"), g.left());
    ini.WriteInteger(Key, QStringLiteral("Y"), g.top());
    // A maximized window saves W and H as 0; RestorePos ignores them when S is 1.
    ini.WriteInteger(Key, QStringLiteral("W"), maximized ? 0 : g.width());
    ini.WriteInteger(Key, QStringLiteral("H"), maximized ? 0 : g.height());
    ini.WriteInteger(Key, QStringLiteral("S"), maximized ? 1 : 0);
  } catch (const Exception&) {
  }
}
