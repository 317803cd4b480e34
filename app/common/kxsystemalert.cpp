/*
 * Shows a message sheet whose answer reaches the asker only while alive has not expired.
 */
#include "app/common/kxsystemalert.h"

#include <utility>

#include "app/common/kxappalerts.h"
#include "app/common/kxshellalerts.h"
#include "app/common/kxtext.h"
#include "platform/mainloop.h"

void kxSystemAlert(KXShellAlerts* alerts, const std::weak_ptr<bool>& alive, const std::string& text,
                   const std::string& left, const std::string& right, std::function<void(int)> completion) {
    // Tested when the answer comes, since the asker may go while the sheet is open.
    auto guarded = [alive, completion = std::move(completion)](int code) {
        if (alive.lock() && completion) completion(code);
    };
    if (!alerts) {
        if (KXAppAlerts* application = KXAppAlerts::shared())
            application->systemAlert(text, left, right, std::move(guarded));
        return;
    }
    // Only the bare pointer is captured, so alerts must outlive the posted turn.
    platform::MainLoop::instance().post([alerts, alive, text, left, right, guarded = std::move(guarded)] {
        // The sheet takes its default button first, hence right before left.
        if (alive.lock()) alerts->showSheetModalForWindow(kxText("system Message"), text, right, left, guarded);
    });
}
