/*
 * Copies a header's column layout into TMyColumns and back, checking the stored layout before
 * anything is applied. It also builds the profile environment from the primary screen's size.
 */
#include "foundation/widgets/com_profile_widgets.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>

void SaveTreeColumns(const QHeaderView& header, TMyColumns& columns) {
  // The old widths are taken before Clear so that hidden sections keep the width stored for them.
  const TIntArr oldWidths = columns.GetWidthArray();
  columns.Clear();
  for (int i = 0; i < header.count(); ++i) {
    TMyColumn& c = columns.Add();
    c.Visible = !header.isSectionHidden(i);
    c.Pos = header.visualIndex(i);
    if (c.Visible) c.Width = header.sectionSize(i);
    else c.Width = i < oldWidths.size() ? oldWidths[i] : header.defaultSectionSize();
  }
}

int LoadTreeColumns(QHeaderView& header, TMyColumns& columns) {
  const int count = header.count();
  // More stored columns than sections means the layout does not fit this header, so nothing is
  // applied.
  if (count < columns.Count()) return -1;
  for (int i = columns.Count(); i < count; ++i) {
    TMyColumn& c = columns.Add();
    c.Visible = !header.isSectionHidden(i);
    c.Width = c.Visible ? header.sectionSize(i) : header.defaultSectionSize();
    c.Pos = i;
  }
  // Each stored position must be in range and used once. For example, positions 2,0,1 give
  // byPosition {1,2,0}, while 0,0,1 fails at the second 0.
  QVector<int> byPosition(count, -1);  // visual position -> column
  for (int i = 0; i < count; ++i) {
    const int pos = columns[i].Pos;
    if (pos < 0 || pos >= count || byPosition[pos] >= 0) return -1;
    byPosition[pos] = i;
  }

  // Updates are held off so the header repaints once after all the changes, then the earlier
  // setting is restored.
  const bool updates = header.updatesEnabled();
  header.setUpdatesEnabled(false);
  for (int i = 0; i < count; ++i) header.setSectionHidden(i, !columns[i].Visible);
  // Each move shifts the sections between its ends, so the columns are
  // placed by ascending target position: the earlier places then stay put.
  for (int pos = 0; pos < count; ++pos) header.moveSection(header.visualIndex(byPosition[pos]), pos);
  // A hidden section keeps the size for when it is shown again.
  for (int i = 0; i < count; ++i) header.resizeSection(i, columns[i].Width);
  header.setUpdatesEnabled(updates);

  // Columns are searched in logical order, so with column 0 hidden and column 1 visible the result
  // is 1.
  for (int i = 0; i < count; ++i)
    if (columns[i].Visible) return i;
  return 0;
}

TProfileEnvironment GuiProfileEnvironment(bool firstRun) {
  TProfileEnvironment env;
  env.FirstRun = firstRun;
  // Without a GUI application there is no screen to ask, and the size stays at the environment's
  // default.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      env.ScreenWidth = screen->size().width();
      env.ScreenHeight = screen->size().height();
    }
  }
  return env;
}
