#pragma once
// Whether the session the program runs in has a desktop a window can be shown on,
// asked before a window toolkit starts, which would otherwise end the program with
// its own message. Any thread may ask.

namespace velto {

// On Linux an X11 or Wayland display named by the environment (DISPLAY,
// WAYLAND_DISPLAY); on Windows always: every session has a desktop there.
bool DesktopAvailable();

} // namespace velto
