/*
 * Routes each user toggle through Allowed(), which starts from true and lets OnBeforeChange veto
 * it before QCheckBox advances the state.
 */
#include "foundation/widgets/HxConfirmCheckBox.h"

THxConfirmCheckBox::THxConfirmCheckBox(QWidget* parent) : QCheckBox(parent) {}
THxConfirmCheckBox::THxConfirmCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

bool THxConfirmCheckBox::Allowed() {
  bool allow = true;
  if (OnBeforeChange) OnBeforeChange(this, allow);
  return allow;
}

void THxConfirmCheckBox::Toggle() {
  // The base class is named because the override calls Toggle(), so an unqualified call would loop
  // back here.
  if (Allowed()) QCheckBox::nextCheckState();
}

// Clicks and the space key come here.
void THxConfirmCheckBox::nextCheckState() { Toggle(); }
