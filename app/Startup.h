// What the program settles before Qt starts: whether there is a display, and the browser's needs.
#pragma once

#include <string>

namespace Startup {

// Why no window can be shown, in one line, or empty when the display can be tried. The arguments are
// the values of QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY (nullptr when unset).
std::string DisplayProblem(const char* platform, const char* display, const char* waylandDisplay);

// Turns the browser's sandbox off for root, who cannot have one; anyone else keeps it.
void PrepareBrowser();

// Keeps the messages of Qt's start-up back; when the display cannot be opened, prints one line that
// says so and ends the program with status 1. Call before the application object is made.
void WatchPlatformStart();
// Lets the kept messages out and ends the watch; call once the application object exists.
void EndPlatformWatch();

} // namespace Startup
