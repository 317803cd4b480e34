#pragma once
// A control that records a key combination for a global hot key. A click
// starts recording; the next key pressed with Ctrl or Alt (or a function
// key, with or without modifiers) becomes the value and is reported; Esc
// stops recording without a change; Backspace or Delete alone, or the
// clear mark at the right end, clears the value (reported as key code -1).
// Keys outside the stored key table and combinations that would take
// ordinary typing are not taken.
//
// The value is the stored form of KXKeyCombination (kxRecorderValue() for a
// recorded one). setValue() shows a value without reporting it.
#include <QWidget>

#include <functional>

#include "platform/value.h"

class KXShortcutRecorder final : public QWidget {
public:
    using Changed = std::function<void(const platform::Value& value)>;

    explicit KXShortcutRecorder(QWidget* parent = nullptr);

    void setOnChange(Changed changed) { m_changed = std::move(changed); }
    void setValue(const platform::Value& value);
    const platform::Value& value() const { return m_value; }
    bool isRecording() const { return m_recording; }
    // What the control shows: the combination ("Ctrl+Alt+Shift+S"), the
    // prompt while recording, or the empty-value prompt.
    QString displayText() const;
    // The clear mark's area.
    QRect clearRect() const;

    void startRecording();
    void stopRecording();
    // Clears the value and reports it.
    void clear();

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool hasCombination() const;
    void report();

    platform::Value m_value;
    Changed m_changed;
    bool m_recording = false;
    Qt::KeyboardModifiers m_held;
};
