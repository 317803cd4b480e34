#pragma once
// The window side of KXLoginWindow: the login panel's fields, boxes and
// buttons, the ring, the shake and the window itself. Implemented by
// KXloginView; tests use a fake. Texts are UTF-8.
#include <cstdint>
#include <string>

class KXLoginWindowView {
public:
    virtual ~KXLoginWindowView() = default;

    virtual std::string accountText() const = 0;
    virtual void setAccountText(const std::string& text) = 0;
    // The field shows `account`; the part after the typed prefix `typed` is
    // selected, so further typing replaces it.
    virtual void completeAccount(const std::string& typed, const std::string& account) = 0;
    virtual std::string passwordText() const = 0;
    virtual void setPasswordText(const std::string& text) = 0;

    virtual void setRememberChecked(bool on) = 0;
    virtual void setAutoLoginChecked(bool on) = 0;
    virtual void setHoverLoginVisible(bool visible) = 0;
    virtual void setHoverCancelVisible(bool visible) = 0;
    virtual void setCancelEnabled(bool enabled) = 0;
    // The presence button's images for 1 online, 4 busy or 255 appear offline.
    virtual void setPresenceKind(std::int32_t kind) = 0;

    // The head photo: the cached big head image of the JID, curved, else the
    // default head ("set_up_head"). An empty JID shows the default head.
    virtual void setPhoto(const std::string& jid) = 0;

    // The logging-in layout: the ring turns over the photo, the input box is
    // hidden and the cancel button shown, the window loses the input box's
    // height (its top edge stays). false restores the idle layout.
    virtual void setLoggingInLayout(bool loggingIn) = 0;
    // A line under the photo while a sign-in runs: why it waits (empty:
    // none).
    virtual void setStatusText(const std::string& text) = 0;
    virtual void focusAccountField() = 0;
    virtual void focusPasswordField() = 0;
    virtual void showAccountPicker(bool shown) = 0;

    // Shakes the window left and right; it ends where it started.
    virtual void shake() = 0;
    virtual void showWindow() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
};
