#pragma once

#include <cstdint>

/// The process-wide tag of the application object: a small bit field that
/// settings set at start-up and controls read later, so neither side needs
/// the other's header. Any thread.

/// Bit 0: the user runs a screen reader (set from the system settings; the
/// accessible controls change how they announce themselves).
constexpr int32_t kAppTagScreenReader = 0x1;

int32_t ApplicationTag();
void SetApplicationTag(int32_t tag);
