#pragma once

// The list-column layout the ad list stores (TMyColumns). It belongs to the
// shared profile settings of foundation; until that unit is on this branch
// a copy with the same names, fields and stored form stands in, and switches
// itself off as soon as the shared header exists, so the two never meet in
// one program.

#if __has_include("foundation/com_profile.h")
#include "foundation/com_profile.h"
#else
#include <cstdint>

#include "foundation/com_settings.h"

#define SPOTWELL_OWN_MYCOLUMNS 1

/// One list column's stored layout.
class TMyColumn : public TCollectionItem {
  SETTINGS_CLASS_INFO()
public:
  int32_t Width = 0;  // px
  int32_t Pos = -1;   // visual position; -1 until stored
  bool Visible = false;
};

class TMyColumns : public TTypedCollection<TMyColumn> {};
#endif
