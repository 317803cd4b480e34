#pragma once
// Shows the alert queue's alerts as message boxes: window-modal on the
// alert's window (opened, never run in a nested loop), application-modal
// without one. The message and the informative text are plain text; the
// "icon_tanhao" picture is the style's warning sign.
#include "app/shell/kxalertqueue.h"

class KXAlertSheetPresenter : public KXAlertPresenter {
public:
    void show(const KXAlertRequest& request, Answer answer) override;
};
