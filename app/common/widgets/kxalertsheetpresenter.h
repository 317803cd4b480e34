#pragma once
// Shows the alert queue's alerts as message boxes: window-modal on the
// alert's window (opened, never run in a nested loop), application-modal
// without one. The message and the informative text are plain text; the
// "icon_tanhao" picture is the style's warning sign.
//
// A sheet raised while the user types (KXAlertRequest::whileTyping) is
// answered only by Return, Escape or a click: a blank, a digit or a letter
// goes nowhere whenever it comes (its key combination included, so a
// button's mnemonic does not fire either), and so does every key pressed
// less than kTypingPause after the sheet showed or came to the front, or
// after the key before it, which starts the pause again. A person typing a
// number in groups does not press the sheet's button with the blank after a
// pause, nor with a Return typed on.
//
// An alert kx raises on its own (KXAlertRequest::unasked) shows without
// taking the keyboard and blocks no window: what the person types goes on
// where it went, and the alert waits above its window until the person
// turns to it (a click, or bringing it to the front). It stays above kx's
// windows while it waits: shown again over its window when that window
// comes back after being hidden (the main window out of the tray), and, when
// it stands on its own, over the next window of kx to take the focus once
// its window is hidden (the main window after the login window).
#include <QMessageBox>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/common/kxalertqueue.h"

class KXAlertSheetPresenter : public KXAlertPresenter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kTypingPause{700};

    // `clock` (null: the steady clock) times the typing pauses.
    explicit KXAlertSheetPresenter(Clock clock = {});

    void show(const KXAlertRequest& request, Answer answer) override;
    // The box closes without an answer.
    void withdraw(std::uint64_t id) override;

private:
    // The boxes on screen by alert id; a box removes itself when it closes
    // (held weakly by the boxes, which may outlive the presenter).
    using Shown = std::map<std::uint64_t, QPointer<QMessageBox>>;
    std::shared_ptr<Shown> m_shown = std::make_shared<Shown>();
    Clock m_clock;
};
