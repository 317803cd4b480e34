#pragma once
// A chat log as the chat pane shows it, for the log view's tests: a
// controller with its clock pinned (kxmessagelogtestsupport.h) and its view,
// shown at a size. The test keeps a main loop installed around it.
#include <QSize>

#include "app/chat/kxmessagecontroller.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "tests/app/chat/kxmessagelogtestsupport.h"

struct KXShownMessageLog {
    explicit KXShownMessageLog(QSize size) {
        kxPinMessageLogClock(controller);
        view.setMessageController(&controller);
        view.resize(size);
        view.show();
    }

    KXMessageController controller;
    KXMessageTextView view;
};
