#pragma once
// The text caret stops blinking once nobody has typed, clicked or scrolled
// in kx for a while, and stays shown; the next such input (or the return of
// a window) blinks it again. A blinking caret repaints its field twice a
// second for as long as the field has the focus, so without this a program
// left alone on the desktop (the search field or a chat's input focused)
// would never stop drawing. The desktop's own text fields behave the same
// way. One per process, as an application event filter; main thread only.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class KXCaretBlinkTimeout final : public QObject {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

    // Watches the application's input from now on. A desktop whose caret
    // does not blink (a flash time of 0) is left as it is.
    explicit KXCaretBlinkTimeout(std::chrono::milliseconds timeout = kDefaultTimeout, QObject* parent = nullptr);
    // Blinks the caret again when it stopped it.
    ~KXCaretBlinkTimeout() override;

    // Whether the caret is held still now.
    bool isHolding() const { return m_holding; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void input();
    void timeUp();

    std::chrono::milliseconds m_timeout;
    int m_flashTime = 0;  // the desktop's, put back on input
    bool m_holding = false;
    QElapsedTimer m_sinceInput;
    QTimer m_timer;
};
