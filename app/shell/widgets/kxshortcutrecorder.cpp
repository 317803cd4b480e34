/*
 * A control with two states: idle, where it shows the stored value, and recording, where it takes
 * the keys. A click switches between them, and event() hands each key press made while recording
 * to keyPressEvent, which shows held modifiers, stops, clears or stores a new combination. Only a
 * stored combination and clear() reach the change callback; setValue() and a stopped recording do
 * not. Losing the focus ends recording and keeps the old value.
 */
#include "app/shell/widgets/kxshortcutrecorder.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/common/kxguard.h"
#include "app/common/kxtext.h"
#include "app/shell/kxkeycombination.h"

namespace {

// Width of the clear mark's area at the right end. paintEvent keeps the text out of it even when
// no mark is drawn, so the text does not shift.
constexpr int kKXRecorderClearWidth = 20;

// "Ctrl+Alt+" for the modifiers held while recording.
QString kxRecorderModifierText(Qt::KeyboardModifiers modifiers) {
    QString text;
    if (modifiers & Qt::ControlModifier) text += QStringLiteral("Ctrl+");
    if (modifiers & Qt::AltModifier) text += QStringLiteral("Alt+");
    if (modifiers & Qt::ShiftModifier) text += QStringLiteral("Shift+");
    return text;
}

}  // namespace

KXShortcutRecorder::KXShortcutRecorder(QWidget* parent) : QWidget(parent) {
    // Focus comes by click, so moving through a window with Tab passes this control by.
    setFocusPolicy(Qt::ClickFocus);
    // Keys must arrive as plain key presses, not be held back by an input method that composes
    // text.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setMinimumHeight(24);
    setCursor(Qt::PointingHandCursor);
}

QSize KXShortcutRecorder::sizeHint() const { return QSize(180, 24); }

// A cleared value can still be read as a combination, so both tests are needed.
bool KXShortcutRecorder::hasCombination() const {
    const auto combination = KXKeyCombination::fromValue(m_value);
    return combination && !combination->isCleared();
}

void KXShortcutRecorder::setValue(const platform::Value& value) {
    m_value = value;
    update();
}

QString KXShortcutRecorder::displayText() const {
    if (m_recording) {
        const QString held = kxRecorderModifierText(m_held);
        // Holding Ctrl and Alt shows "Ctrl+Alt+"; with neither these nor Shift the prompt is
        // shown.
        return held.isEmpty() ? QString::fromStdString(kxText("Type Shortcut")) : held;
    }
    const auto combination = KXKeyCombination::fromValue(m_value);
    const std::string text = combination ? kxShortcutText(*combination) : std::string();
    if (!text.empty()) return QString::fromStdString(text);
    return QString::fromStdString(kxText("Record Shortcut"));
}

QRect KXShortcutRecorder::clearRect() const {
    return QRect(width() - kKXRecorderClearWidth, 0, kKXRecorderClearWidth, height());
}

void KXShortcutRecorder::startRecording() {
    m_recording = true;
    m_held = Qt::NoModifier;
    // Key events go to the focused widget, so recording needs the focus even when it is started
    // from code.
    setFocus(Qt::MouseFocusReason);
    update();
}

void KXShortcutRecorder::stopRecording() {
    // Does nothing when idle, so clear() and focusOutEvent can call this without asking first.
    if (!m_recording) return;
    m_recording = false;
    m_held = Qt::NoModifier;
    update();
}

void KXShortcutRecorder::clear() {
    stopRecording();
    // A default-made combination is the cleared form. It is stored and reported even when the
    // value was already empty.
    m_value = platform::Value(KXKeyCombination{}.dictionary());
    update();
    report();
}

void KXShortcutRecorder::report() {
    if (m_changed) m_changed(m_value);
}

bool KXShortcutRecorder::event(QEvent* event) {
    // While recording, every key is ours: no shortcut of the window and no
    // focus change by Tab takes it first.
    if (m_recording && event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt send the key on as a normal KeyPress instead of running
        // a shortcut.
        event->accept();
        return true;
    }
    if (m_recording && event->type() == QEvent::KeyPress) {
        // QWidget::event() is passed over because it would use Tab and Shift+Tab to move the
        // focus.
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

void KXShortcutRecorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that the one-pixel outline falls on whole pixels and is not cut off
    // at the edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, height() / 2.0, height() / 2.0);
    painter.fillPath(path, m_recording ? palette().highlight().color().lighter(170) : palette().base().color());
    painter.setPen(m_recording ? palette().highlight().color() : palette().mid().color());
    painter.drawPath(path);

    QRect textRect = rect().adjusted(8, 0, -kKXRecorderClearWidth, 0);
    painter.setPen(hasCombination() || m_recording ? palette().text().color() : palette().placeholderText().color());
    painter.drawText(textRect, Qt::AlignCenter, displayText());

    if (hasCombination() && !m_recording) {
        // Leaves a 10 by 10 square for the cross: at height 24 the 20 wide area loses 5 on each
        // side and (24 - 10) / 2 = 7 above and below.
        const QRectF mark = QRectF(clearRect()).adjusted(5, (height() - 10) / 2.0, -5, -(height() - 10) / 2.0);
        painter.setPen(QPen(palette().mid().color(), 1.5));
        painter.drawLine(mark.topLeft(), mark.bottomRight());
        painter.drawLine(mark.topRight(), mark.bottomLeft());
    }
}

void KXShortcutRecorder::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The mark is not drawn while recording, so a click there then just stops the recording.
    if (!m_recording && hasCombination() && clearRect().contains(KXGuard::toPoint(event->position()))) {
        clear();
        return;
    }
    if (m_recording)
        stopRecording();
    else
        startRecording();
}

void KXShortcutRecorder::keyPressEvent(QKeyEvent* event) {
    if (!m_recording) return QWidget::keyPressEvent(event);
    event->accept();
    // Super and the keypad flag are dropped, as they play no part in a recorded combination.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int key = event->key();
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
        key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R) {
        m_held = modifiers;
        update();
        return;
    }
    // Escape, Backspace and Delete are commands only without Ctrl, Alt or Shift; with one of them
    // they go on to the tests below like other keys.
    if (modifiers == Qt::NoModifier && key == Qt::Key_Escape) {
        stopRecording();
        return;
    }
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        clear();
        return;
    }
    const auto combination = kxStoredCombination(key, modifiers);
    // The stored form is turned back into the desktop form, so a key is judged by what would later
    // be registered. KXX11HotKeyService::registerHotKey makes the same two tests.
    const auto desktop = combination ? kxDesktopCombination(*combination) : std::nullopt;
    if (!desktop || kxCombinationTakesTyping(*desktop)) return;  // keep recording
    m_value = platform::Value(kxRecorderValue(*combination));
    // Recording ends before the report, so the callback finds the control idle with its new value.
    stopRecording();
    report();
}

void KXShortcutRecorder::focusOutEvent(QFocusEvent* event) {
    stopRecording();
    QWidget::focusOutEvent(event);
}
