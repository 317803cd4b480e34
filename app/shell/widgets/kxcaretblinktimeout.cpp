#include "app/shell/widgets/kxcaretblinktimeout.h"

#include <QApplication>
#include <QEvent>

KXCaretBlinkTimeout::KXCaretBlinkTimeout(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_timeout(timeout), m_flashTime(QApplication::cursorFlashTime()) {
    if (m_flashTime <= 0 || !qApp) return;
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { timeUp(); });
    qApp->installEventFilter(this);
    m_sinceInput.start();
    m_timer.start(m_timeout);
}

KXCaretBlinkTimeout::~KXCaretBlinkTimeout() {
    if (m_holding) QApplication::setCursorFlashTime(m_flashTime);
}

bool KXCaretBlinkTimeout::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::WindowActivate: input(); break;
    default: break;
    }
    return false;
}

void KXCaretBlinkTimeout::input() {
    m_sinceInput.restart();
    if (m_holding) {
        m_holding = false;
        // Every focused field starts blinking again, its caret shown first.
        QApplication::setCursorFlashTime(m_flashTime);
    }
    // Once armed it is not moved for each key: when it fires it looks at
    // the time of the last input and waits for the rest.
    if (!m_timer.isActive()) m_timer.start(m_timeout);
}

void KXCaretBlinkTimeout::timeUp() {
    const std::chrono::milliseconds since(m_sinceInput.elapsed());
    if (since < m_timeout) {
        m_timer.start(m_timeout - since);
        return;
    }
    m_holding = true;
    QApplication::setCursorFlashTime(0);
}
