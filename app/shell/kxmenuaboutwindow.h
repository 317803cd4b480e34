#pragma once
// The window side of KXMenuAboutWindowController: a borderless, shadowed
// window whose whole content is its own title bar holding the about texts
// and a close button. Implemented by KXMenuAboutWindowWidget; tests use a
// fake.
#include "app/shell/kxaboutview.h"

class KXMenuAboutWindow : public KXAboutView {
public:
    // Shows the window and brings it to the front.
    virtual void showWindow() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
};
