#pragma once
// Shows the alert queue's alerts as message boxes: window-modal on the
// alert's window (opened, never run in a nested loop), application-modal
// without one. The message and the informative text are plain text; the
// "icon_tanhao" picture is the style's warning sign.
#include <QMessageBox>
#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>

#include "app/common/kxalertqueue.h"

class KXAlertSheetPresenter : public KXAlertPresenter {
public:
    void show(const KXAlertRequest& request, Answer answer) override;
    // The box closes without an answer.
    void withdraw(std::uint64_t id) override;

private:
    // The boxes on screen by alert id; a box removes itself when it closes
    // (held weakly by the boxes, which may outlive the presenter).
    using Shown = std::map<std::uint64_t, QPointer<QMessageBox>>;
    std::shared_ptr<Shown> m_shown = std::make_shared<Shown>();
};
