#pragma once
// Windows and panels the application delegate's menu actions open but other
// parts of the application own: the About window, the screen capture, the
// preview panel and the screens. Every member defaults to "not there", so a
// delegate without them (tests, or before those parts exist) does nothing.
//
// Main thread only.
#include <functional>
#include <optional>

#include "platform/object.h"

class KXAppWindowServices {
public:
    struct Size {
        double width = 0;
        double height = 0;
    };

    virtual ~KXAppWindowServices() = default;

    virtual void showMenuAbout() {}
    // Starts a capture; `done` gets the captured image, or null when none
    // was taken.
    virtual void capture(std::function<void(platform::ObjectRef image)> done) { (void)done; }
    // The shared preview panel.
    virtual bool previewPanelExists() const { return false; }
    virtual bool previewPanelIsVisible() const { return false; }
    virtual void orderOutPreviewPanel() {}
    // Makes the panel when needed, then makes it key and brings it forward.
    virtual void makeKeyAndOrderFrontPreviewPanel() {}
    // The visible area of the last screen; nullopt without screens.
    virtual std::optional<Size> lastScreenVisibleSize() const { return std::nullopt; }
};
