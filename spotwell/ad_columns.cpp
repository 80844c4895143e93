/*
 * Registers TMyColumn's stored fields (Width, Pos and Visible) under the class name TMyColumn,
 * only when SPOTWELL_OWN_MYCOLUMNS is defined.
 */
#include "ad_columns.h"

#ifdef SPOTWELL_OWN_MYCOLUMNS
const TClassInfo& TMyColumn::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TMyColumn, TCollectionItem>("TMyColumn", [](auto& b) {
    b.Int("Width", &TMyColumn::Width);
    b.Int("Pos", &TMyColumn::Pos);
    b.Bool("Visible", &TMyColumn::Visible);
  });
  return info;
}
#endif
