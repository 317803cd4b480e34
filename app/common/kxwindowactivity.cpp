/*
 * Decides both answers purely from the values passed in.
 */
#include "app/common/kxwindowactivity.h"

bool KXWindowActivity::isWindowActive(bool hasWindow, bool isKeyWindow, bool isPanel, bool applicationActive) {
    return hasWindow && (isKeyWindow || (isPanel && applicationActive));
}

// No ratio gives true, 1.5 false and 2.0 true.
bool KXWindowActivity::isRetinaDisplay(std::optional<double> screenDevicePixelRatio) {
    return !screenDevicePixelRatio || *screenDevicePixelRatio >= 2.0;
}
