#pragma once
// Whether a window counts as active, and whether it shows on a
// high-resolution screen, from what the toolkit tells about it (the widget
// side is widgets/kxwindowadditions.h).
//
//   active        it is the key window, or it is a panel (a tool window)
//                 while the application is active; no window: not active
//   high density  its screen's device pixel ratio is 2 or more; a window
//                 without a screen counts as high density
#include <optional>

class KXWindowActivity {
public:
    KXWindowActivity() = delete;

    static bool isWindowActive(bool hasWindow, bool isKeyWindow, bool isPanel, bool applicationActive);
    static bool isRetinaDisplay(std::optional<double> screenDevicePixelRatio);
};
