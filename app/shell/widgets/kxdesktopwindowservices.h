#pragma once
// The delegate's window services in the running application: the About
// window, the screen capture when one is installed, and the screens. The
// preview panel is not there yet.
#include "app/common/kxappwindowservices.h"

class KXDesktopWindowServices : public KXAppWindowServices {
public:
    void showMenuAbout() override;
    void capture(std::function<void(platform::ObjectRef image)> done) override;
    std::optional<Size> lastScreenVisibleSize() const override;
};
