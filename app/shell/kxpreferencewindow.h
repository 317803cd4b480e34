#pragma once
// The window side of KXPreferenceController: a window with a tab view
// (hot keys, server, about, alert), the server fields and the hot-key
// recorders. Implemented by KXPreferenceWindowWidget; tests use a fake.
#include <string>
#include <vector>

#include "app/shell/kxhotkeyview.h"

class KXServerView;

class KXPreferenceWindow {
public:
    virtual ~KXPreferenceWindow() = default;

    // The tabs shown, in order, by identifier ("hotkey", "server", "about",
    // "alert").
    virtual void setTabs(const std::vector<std::string>& identifiers) = 0;
    virtual KXServerView* serverView() = 0;
    // Shows the value in the recorder without reporting it.
    virtual void setRecorderValue(KXHotKeyRecorder recorder, const platform::Value& value) = 0;
    virtual void showWindow() = 0;
    virtual bool isVisible() const = 0;
};
