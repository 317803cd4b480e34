// The reconnect-error sheet on the main window, offscreen: the application
// delegate asks for it when the reconnection's retries have run out, and it
// goes the process's alert path (an alert queue with the message-box
// presenter, the delegate's sheets on the main window) to the real
// KXMainWindow as a window-modal box with the delegate's texts. "Reconnect"
// logs out quietly and reconnects through the window's controller; "OK" and
// Escape only close it; a reconnection closes it unanswered. A picture of the
// window with its sheet is saved.
#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/common/kxalertqueue.h"
#include "app/common/kxtext.h"
#include "app/common/widgets/kxalertsheetpresenter.h"
#include "app/main/widgets/kxmainwindow.h"
#include "app/main/widgets/kxmainwindowshell.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxqueueshellalerts.h"
#include "tests/app/main/kxmainwindowtestsupport.h"
#include "tests/app/shell/kxavailabilitytestsupport.h"

namespace {

// The box's button showing the text of `key`; null when none does.
QPushButton* kxReconnectSheetButton(QMessageBox& box, const std::string& key) {
    for (QAbstractButton* candidate : box.buttons())
        if (candidate->text().toStdString() == kxText(key)) return qobject_cast<QPushButton*>(candidate);
    return nullptr;
}

class KXReconnectSheetTest : public KXMainWindowControllerTest {
protected:
    void SetUp() override {
        KXAppDelegate::Environment env;
        env.defaults = &m_defaults;
        env.serviceCenter = &m_center;
        env.alerts = &m_alerts;
        env.availabilityCore = &m_availability;
        env.makeMainWindow = [this] {
            auto shell = std::make_unique<KXMainWindowShell>([] {}, [] {}, &m_alerts, m_controller.get());
            m_shell = shell.get();
            m_alerts.setMainWindow(shell->window());
            return shell;
        };
        m_delegate = std::make_unique<KXAppDelegate>(env);
        // The first main window, shown as after a login.
        m_delegate->applicationShouldHandleReopen(false);
        m_loop.runPending();
        ASSERT_NE(m_shell, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_shell->window()));
        m_core.calls.clear();
    }
    void TearDown() override {
        // The window and its sheets go with the delegate, before the queue.
        m_delegate.reset();
    }

    // The message boxes standing on the main window.
    std::vector<QMessageBox*> sheets() const {
        std::vector<QMessageBox*> shown;
        for (QMessageBox* box : m_shell->window()->findChildren<QMessageBox*>())
            if (box->isVisible()) shown.push_back(box);
        return shown;
    }

    kxshelltest::FakeAvailabilityCore m_availability;
    KXAlertQueue m_queue{std::make_shared<KXAlertSheetPresenter>()};
    KXQueueShellAlerts m_alerts{m_queue};
    KXMainWindowShell* m_shell = nullptr;
    std::unique_ptr<KXAppDelegate> m_delegate;
};

}  // namespace

TEST_F(KXReconnectSheetTest, TheSheetStandsOnTheMainWindowWithTheDelegatesTexts) {
    m_delegate->afterAlertReconnectErrorMessage();
    QApplication::processEvents();
    ASSERT_EQ(sheets().size(), 1u);
    QMessageBox& sheet = *sheets().front();
    EXPECT_EQ(sheet.parentWidget(), m_shell->window());
    // It comes unasked: it blocks no window and takes no key of someone typing.
    EXPECT_EQ(sheet.windowModality(), Qt::NonModal);
    EXPECT_TRUE(sheet.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(sheet.text().toStdString(), kxText("system Message"));
    EXPECT_EQ(sheet.informativeText().toStdString(), kxText("network connect error"));
    ASSERT_EQ(sheet.buttons().size(), 2);
    ASSERT_NE(kxReconnectSheetButton(sheet, "Reconnect"), nullptr);
    ASSERT_NE(kxReconnectSheetButton(sheet, "OK"), nullptr);
    EXPECT_EQ(sheet.defaultButton(), kxReconnectSheetButton(sheet, "Reconnect"));
    EXPECT_TRUE(m_delegate->reconnectSheetShown());

    // Asked for again while it is up: nothing more stands or waits.
    m_delegate->afterAlertReconnectErrorMessage();
    QApplication::processEvents();
    EXPECT_EQ(sheets().size(), 1u);
    EXPECT_EQ(m_queue.pendingCount(m_shell->window()), 1u);

    // The window with the sheet where it stands (no frames offscreen: the
    // box's place relative to the window's).
    QPixmap picture = m_shell->window()->grab();
    {
        QPainter painter(&picture);
        const QPoint at = sheet.mapToGlobal(QPoint(0, 0)) - m_shell->window()->mapToGlobal(QPoint(0, 0));
        const bool inside = picture.rect().contains(QRect(at, sheet.size()));
        painter.drawPixmap(inside ? at : picture.rect().center() - sheet.rect().center(), sheet.grab());
    }
    TempFolder pictures("kx-reconnect-sheet");
    const QString path = QString::fromStdString(pictures.path() + "/reconnect-sheet.png");
    ASSERT_TRUE(picture.save(path));
    std::cout << "reconnect sheet picture: " << path.toStdString() << std::endl;
}

TEST_F(KXReconnectSheetTest, OnlyReconnectLogsOutQuietlyAndReconnects) {
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        std::vector<std::string> availabilityCalls;
        std::vector<std::string> coreCalls;
    };
    const Case cases[] = {
        {"Reconnect",
         [](QMessageBox& box) { kxReconnectSheetButton(box, "Reconnect")->click(); },
         {"logoutQuietly"},
         {"reconnect"}},
        {"OK", [](QMessageBox& box) { kxReconnectSheetButton(box, "OK")->click(); }, {}, {}},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case an outage of its own: one sheet per outage.
        m_delegate->onReconnectSuccess();
        m_availability.calls.clear();
        m_core.calls.clear();
        m_delegate->afterAlertReconnectErrorMessage();
        QApplication::processEvents();
        ASSERT_EQ(sheets().size(), 1u);
        c.answer(*sheets().front());
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheets().empty());
        EXPECT_FALSE(m_delegate->reconnectSheetShown());
        EXPECT_EQ(m_availability.calls, c.availabilityCalls);
        EXPECT_EQ(m_core.calls, c.coreCalls);
        EXPECT_EQ(m_queue.pendingCount(m_shell->window()), 0u);
    }
}

TEST_F(KXReconnectSheetTest, AReconnectionClosesTheSheetUnanswered) {
    m_delegate->afterAlertReconnectErrorMessage();
    QApplication::processEvents();
    ASSERT_EQ(sheets().size(), 1u);
    m_availability.calls.clear();
    m_core.calls.clear();
    m_delegate->ReconnectSuccess();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheets().empty());
    EXPECT_FALSE(m_delegate->reconnectSheetShown());
    EXPECT_EQ(m_queue.pendingCount(m_shell->window()), 0u);
    EXPECT_EQ(m_availability.count("logoutQuietly"), 0u) << "answered as if Reconnect";
}
