#pragma once

/// A display windows can be shown on: the offscreen and minimal platforms
/// have none a user could see; a platform named otherwise has one; without
/// a name, an X or Wayland display must be set. Any thread.
[[nodiscard]] bool HasDisplay();
