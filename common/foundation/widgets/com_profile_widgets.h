#pragma once

// The profile's links to widgets: list column layouts on a QHeaderView and
// the screen a new profile is sized for. Main thread only.

#include "foundation/com_profile.h"

class QHeaderView;

/// A column's stored layout on a header: Pos is the section's visual index,
/// Width its size, Visible the opposite of hidden. Clears columns and stores
/// each section in logical order. A hidden section reports no size, so it
/// keeps the width stored for it before (the header's default size when
/// there was none).
void SaveTreeColumns(const QHeaderView& header, TMyColumns& columns);

/// Applies the stored layout. Nothing happens when the header has fewer
/// sections than columns holds, or when the stored positions are not a
/// permutation of 0..count-1; sections beyond the stored ones are first
/// appended to columns as they stand (position = their index). Returns the
/// first visible column (0 when none is visible), which the list should treat
/// as its main column: Qt draws the tree on logical column 0, so the header
/// cannot move it there. Returns -1 when nothing was applied.
int LoadTreeColumns(QHeaderView& header, TMyColumns& columns);

/// The environment with the primary screen's size when a GUI application
/// with a screen exists (else no screen), at 96 DPI: Qt scales device
/// pixels itself, so stored pixel sizes stay logical.
TProfileEnvironment GuiProfileEnvironment(bool firstRun);
