// The caret that stops blinking: a focused line field and a focused text
// editor stop repainting once no input came for the time-out, keep still
// through a stretch of quiet, and blink again on the next key, press, wheel
// step or window activation, but not on a mere pointer move.
#include "app/shell/widgets/kxcaretblinktimeout.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

// The flash time covers a full cycle, caret shown and hidden, so the caret changes every 100 ms
// and a wait of 300 ms spans about three changes.
constexpr int kCaretTestFlash = 200;  // a blink every 100 ms
// Longer than the 300 ms over which the tests expect paints, so the blink can't be stopped before
// such a wait begins with fresh input.
constexpr auto kCaretTestTimeout = 400ms;

// Counts the paint events of one widget.
class KXCaretPaintCounter final : public QObject {
public:
    explicit KXCaretPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // False lets the event go on to the widget; true would swallow it and the widget would
        // never paint.
        return false;
    }
};

class KXCaretBlinkTimeoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The flash time belongs to the whole application, so the old value is kept here and put
        // back in TearDown for the tests that follow.
        m_savedFlash = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(kCaretTestFlash);
        m_window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(m_window.get());
        m_line = new QLineEdit(m_window.get());
        m_editor = new QTextEdit(m_window.get());
        column->addWidget(m_line);
        column->addWidget(m_editor);
        m_window->show();
        m_window->activateWindow();
        // A caret blinks only in a focused widget of an active window. If this fails, googletest
        // skips the test body but still runs TearDown, so the flash time is restored.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        m_lineCounter = std::make_unique<KXCaretPaintCounter>(m_line);
        // A text editor paints its text and caret on its viewport, so the counter has to watch
        // that and not the editor itself.
        m_editorCounter = std::make_unique<KXCaretPaintCounter>(m_editor->viewport());
    }
    void TearDown() override {
        m_lineCounter.reset();
        m_editorCounter.reset();
        m_window.reset();
        QApplication::setCursorFlashTime(m_savedFlash);
    }

    // The paints of the focused field over `span` of the event loop.
    int paintsOver(QWidget* focused, std::chrono::milliseconds span) {
        // Any widget other than the line field is counted as the editor, so callers pass one of
        // these two.
        KXCaretPaintCounter& counter = focused == m_line ? *m_lineCounter : *m_editorCounter;
        // Lets paints already due, such as those from a focus change, happen before the count
        // starts.
        QApplication::processEvents();
        const int before = counter.count;
        QTest::qWait(static_cast<int>(span.count()));
        return counter.count - before;
    }
    bool waitForHolding(const KXCaretBlinkTimeout& timeout) {
        // Returns as soon as the blink is held and gives up after five seconds, far beyond the 400
        // ms time-out. Callers assert the result, since their later checks mean nothing without
        // the hold.
        return QTest::qWaitFor([&] { return timeout.isHolding(); }, 5000);
    }

    int m_savedFlash = 0;
    std::unique_ptr<QWidget> m_window;
    QLineEdit* m_line = nullptr;
    QTextEdit* m_editor = nullptr;
    std::unique_ptr<KXCaretPaintCounter> m_lineCounter;
    std::unique_ptr<KXCaretPaintCounter> m_editorCounter;
};

TEST_F(KXCaretBlinkTimeoutTest, AFocusedFieldStopsRepaintingOnceInputStopsAndBlinksAgainOnAKey) {
    for (QWidget* field : {static_cast<QWidget*>(m_line), static_cast<QWidget*>(m_editor)}) {
        SCOPED_TRACE(field->metaObject()->className());
        field->setFocus();
        // A new time-out for each field. The previous one is destroyed at the end of its round, so
        // the second field starts with the blink restored.
        KXCaretBlinkTimeout timeout(kCaretTestTimeout);
        // Blinking while the input is recent.
        EXPECT_GT(paintsOver(field, 300ms), 0);
        ASSERT_TRUE(waitForHolding(timeout));
        // Zero is Qt's value for a caret that doesn't blink; holding works through this
        // application-wide setting.
        EXPECT_EQ(QApplication::cursorFlashTime(), 0);
        // A blinking caret would change about seven times in this span, so even one paint counts
        // as a failure.
        EXPECT_EQ(paintsOver(field, 700ms), 0) << "the caret still blinks after the time-out";

        QTest::keyClick(field, Qt::Key_A);
        EXPECT_FALSE(timeout.isHolding());
        EXPECT_EQ(QApplication::cursorFlashTime(), kCaretTestFlash);
        EXPECT_GT(paintsOver(field, 300ms), 0) << "the key did not bring the blink back";
        // And it stops again after the next quiet stretch.
        ASSERT_TRUE(waitForHolding(timeout));
        EXPECT_EQ(paintsOver(field, 500ms), 0);
    }
}

TEST_F(KXCaretBlinkTimeoutTest, KeysKeepItBlinkingPastTheTimeOut) {
    m_line->setFocus();
    KXCaretBlinkTimeout timeout(kCaretTestTimeout);
    // A key every 150 ms for twice the time-out.
    for (int i = 0; i < 6; ++i) {
        // Each gap of 150 ms is shorter than the 400 ms time-out, while the six together take 900
        // ms.
        QTest::qWait(150);
        QTest::keyClick(m_line, Qt::Key_B);
        EXPECT_FALSE(timeout.isHolding()) << "held after key " << i;
    }
    EXPECT_EQ(QApplication::cursorFlashTime(), kCaretTestFlash);
}

TEST_F(KXCaretBlinkTimeoutTest, PressesWheelStepsAndActivationBringTheBlinkBackPointerMovesDoNot) {
    // One kind of input: act sends it to the widget it is given, and wakes tells whether it must
    // end the hold.
    struct Case {
        std::string name;
        bool wakes;
        std::function<void(QWidget*)> act;
    };
    const std::vector<Case> cases = {
        {"key", true, [](QWidget* w) { QTest::keyClick(w, Qt::Key_Left); }},
        {"press", true, [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"double click", true, [](QWidget* w) { QTest::mouseDClick(w, Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"wheel step", true,
         [](QWidget* w) {
             // An angle delta of 120 is one notch of a common mouse wheel; the minus sign turns it
             // downwards.
             QWheelEvent wheel(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(w, &wheel);
         }},
        {"window activation", true,
         [](QWidget* w) {
             // The window is active already and would get no activation of its own, so one is sent
             // by hand.
             QEvent activate(QEvent::WindowActivate);
             QApplication::sendEvent(w->window(), &activate);
         }},
        {"pointer move", false, [](QWidget* w) { QTest::mouseMove(w, QPoint(8, 8)); }},
    };
    m_editor->setFocus();
    KXCaretBlinkTimeout timeout(kCaretTestTimeout);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one time-out, so each waits for a new quiet stretch first. Without that,
        // a case would start with the blink its predecessor had brought back.
        ASSERT_TRUE(waitForHolding(timeout));
        // Mouse and wheel events reach a text editor through its viewport, so the input goes
        // there.
        c.act(m_editor->viewport());
        EXPECT_EQ(!timeout.isHolding(), c.wakes);
        EXPECT_EQ(QApplication::cursorFlashTime(), c.wakes ? kCaretTestFlash : 0);
    }
}

TEST_F(KXCaretBlinkTimeoutTest, ADesktopWithoutBlinkingIsLeftAloneAndAHeldBlinkComesBackWhenItGoes) {
    {
        // Set before the time-out is made, so it meets a desktop that doesn't blink at all.
        QApplication::setCursorFlashTime(0);
        KXCaretBlinkTimeout timeout(kCaretTestTimeout);
        // Waits 800 ms, twice the time-out. With no blink to stop it must not count as holding,
        // and the key that follows must not switch a blink on.
        QTest::qWait(static_cast<int>(2 * kCaretTestTimeout.count()));
        QTest::keyClick(m_line, Qt::Key_C);
        EXPECT_FALSE(timeout.isHolding());
        EXPECT_EQ(QApplication::cursorFlashTime(), 0);
    }
    // The first half left the flash time at 0; the second needs a blink that can be held.
    QApplication::setCursorFlashTime(kCaretTestFlash);
    {
        KXCaretBlinkTimeout timeout(kCaretTestTimeout);
        ASSERT_TRUE(waitForHolding(timeout));
    }
    // The time-out was destroyed while holding, with the flash time at 0, so the 200 found here
    // was put back by its destructor.
    EXPECT_EQ(QApplication::cursorFlashTime(), kCaretTestFlash);
}

}  // namespace
