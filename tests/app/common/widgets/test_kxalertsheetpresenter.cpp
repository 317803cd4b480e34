// The alert sheet on the offscreen platform: the buttons answer 1 (default)
// and 0 (alternate), the informative text is shown literally, a sheet
// queued behind another opens when the first is answered, one raised while
// the user types is answered by Return or Escape after a pause alone, and one
// kx raises on its own takes no key and blocks no window.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/common/kxalertqueue.h"
#include "app/common/widgets/kxalertsheetpresenter.h"

namespace {

QMessageBox* kxAlertSheetOpenBox(QWidget* window) {
    QApplication::processEvents();
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
        if (box->isVisible()) return box;
    }
    return nullptr;
}

QPushButton* kxAlertSheetButton(QMessageBox* box, const QString& title) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title) return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

}  // namespace

TEST(KXAlertSheetPresenter, ButtonsAnswerTheirCodesAndTheTextIsShownLiterally) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    KXAlertQueue queue(std::make_shared<KXAlertSheetPresenter>());
    std::vector<long> answers;
    const std::string hostile = "<b>bold</b> %@ %n";
    queue.showSheetModalForWindow(&window, "System Message", hostile, 0, std::string("Reconnect"), std::string("OK"),
                                  [&answers](long code) { answers.push_back(code); });
    queue.showSheetModalForWindow(&window, "System Message", "second", 0, std::nullopt, std::nullopt,
                                  [&answers](long code) { answers.push_back(code + 10); });

    QMessageBox* first = kxAlertSheetOpenBox(&window);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_EQ(first->icon(), QMessageBox::NoIcon);
    auto* informative = first->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(informative->text().toStdString(), hostile);
    EXPECT_EQ(first->buttons().size(), 2);
    QPushButton* alternate = kxAlertSheetButton(first, "OK");
    ASSERT_NE(alternate, nullptr);
    EXPECT_EQ(first->defaultButton(), kxAlertSheetButton(first, "Reconnect"));
    alternate->click();
    EXPECT_EQ(answers, (std::vector<long>{0}));

    // The waiting sheet opens now, with the standard OK button alone.
    QMessageBox* second = kxAlertSheetOpenBox(&window);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    ASSERT_EQ(second->buttons().size(), 1);
    EXPECT_EQ(second->standardButton(second->buttons()[0]), QMessageBox::Ok);
    second->buttons()[0]->click();
    EXPECT_EQ(answers, (std::vector<long>{0, 11}));
    EXPECT_EQ(queue.pendingCount(&window), 0u);
}

TEST(KXAlertSheetPresenter, AFreeStandingAlertIsApplicationModalAndItsDefaultButtonAnswersOne) {
    KXAlertQueue queue(std::make_shared<KXAlertSheetPresenter>());
    std::optional<long> answer;
    KXAlertRequest request;
    request.message = "Sign-in Failed";
    request.informativeText = "Wrong account name or password.";
    request.defaultButtonTitle = "OK";
    request.iconName = "icon_tanhao";
    queue.show(request, [&answer](long code) { answer = code; });
    QApplication::processEvents();
    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible()) box = candidate;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    // Both texts can be selected and copied, Tab reaching them; Return still
    // answers with the default button while one of them has the focus.
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        SCOPED_TRACE(name);
        auto* label = box->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        EXPECT_EQ(label->focusPolicy(), Qt::StrongFocus);
    }
    // The default button has the focus first, as before.
    EXPECT_EQ(box->focusWidget(), kxAlertSheetButton(box, "OK"));
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    informative->setFocus();
    QTest::keyClick(informative, Qt::Key_Return);
    EXPECT_EQ(answer, 1);
}

// A text wraps at its blanks only: an address that none splits widens the
// sheet until it shows whole, and plain words keep the reading width.
TEST(KXAlertSheetPresenter, AnAddressInTheTextShowsWhole) {
    KXAlertQueue queue(std::make_shared<KXAlertSheetPresenter>());
    const std::string page = "http://127.0.0.1:46777/sso/session?sessionkey=key1&usr=zhangsan&func=imlogin";
    KXAlertRequest request;
    request.message = "System Message";
    request.informativeText = "The page " + page + " could not be opened: no web browser on this desktop took it.";
    request.defaultButtonTitle = "OK";
    queue.show(request, [](long) {});
    QApplication::processEvents();
    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible()) box = candidate;
    }
    ASSERT_NE(box, nullptr);
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_GE(informative->width(), informative->fontMetrics().horizontalAdvance(QString::fromStdString(page)));
    auto* title = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(title, nullptr);
    EXPECT_LT(title->minimumWidth(), 200);
    kxAlertSheetButton(box, "OK")->click();
}

// A withdrawn sheet closes without an answer and the one waiting behind it
// opens; withdrawing it again, or an answered one, does nothing.
TEST(KXAlertSheetPresenter, AWithdrawnSheetClosesUnansweredAndTheNextOneOpens) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    KXAlertQueue queue(std::make_shared<KXAlertSheetPresenter>());
    std::vector<std::string> answers;
    const std::uint64_t first =
        queue.showSheetModalForWindow(&window, "System Message", "lost", 0, std::string("Reconnect"), std::string("OK"),
                                      [&answers](long) { answers.push_back("lost"); });
    const std::uint64_t second =
        queue.showSheetModalForWindow(&window, "System Message", "next", 0, std::nullopt, std::nullopt,
                                      [&answers](long code) { answers.push_back("next=" + std::to_string(code)); });
    QMessageBox* box = kxAlertSheetOpenBox(&window);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText(), "lost");

    queue.withdraw(first);
    QApplication::processEvents();
    QMessageBox* next = kxAlertSheetOpenBox(&window);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->informativeText(), "next");
    EXPECT_EQ(queue.pendingCount(&window), 1u);
    queue.withdraw(first);
    next->button(QMessageBox::Ok)->click();
    QApplication::processEvents();
    queue.withdraw(second);
    EXPECT_EQ(answers, std::vector<std::string>{"next=1"});
    EXPECT_EQ(kxAlertSheetOpenBox(&window), nullptr);
}

// A sheet raised while the user types: the keys that follow each other at a
// typing pace (a blank, a digit, Return) go nowhere, whenever they come
// after the sheet showed; the first key after a pause answers.
TEST(KXAlertSheetPresenter, ASheetRaisedWhileTypingTakesNoKeyUntilTheTypingStops) {
    using namespace std::chrono_literals;
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    KXAlertQueue queue(std::make_shared<KXAlertSheetPresenter>([now] { return *now; }));
    QWidget window;
    window.resize(400, 300);
    window.show();
    std::vector<long> answers;
    KXAlertRequest request;
    request.window = &window;
    request.message = "提示";
    request.informativeText = "手机号码只能是数字";
    request.whileTyping = true;
    queue.show(request, [&answers](long code) { answers.push_back(code); });
    QMessageBox* box = kxAlertSheetOpenBox(&window);
    ASSERT_NE(box, nullptr);
    QWidget* focused = box->focusWidget() ? box->focusWidget() : box->defaultButton();
    ASSERT_NE(focused, nullptr);

    const auto typeAfter = [&](std::chrono::milliseconds pause, Qt::Key key) {
        *now += pause;
        QTest::keyClick(focused, key);
        QApplication::processEvents();
    };
    const auto pause = KXAlertSheetPresenter::kTypingPause;
    typeAfter(pause / 2, Qt::Key_3);
    typeAfter(pause / 2, Qt::Key_Space);
    typeAfter(pause - 1ms, Qt::Key_Return);
    typeAfter(pause - 1ms, Qt::Key_Escape);
    EXPECT_TRUE(answers.empty()) << "a key typed on answered the sheet";
    EXPECT_TRUE(box->isVisible());

    // The typing stopped: a blank or a digit is still the number typed on
    // (the next group after a pause), never an answer; Return is.
    typeAfter(pause, Qt::Key_Space);
    typeAfter(pause, Qt::Key_1);
    typeAfter(pause * 2, Qt::Key_O);
    EXPECT_TRUE(answers.empty()) << "a key of the number answered the sheet";
    EXPECT_TRUE(box->isVisible());
    typeAfter(pause, Qt::Key_Return);
    EXPECT_EQ(answers, std::vector<long>{1});

    // Escape after a pause answers too (the one button: OK).
    queue.show(request, [&answers](long code) { answers.push_back(code); });
    box = kxAlertSheetOpenBox(&window);
    ASSERT_NE(box, nullptr);
    focused = box->focusWidget() ? box->focusWidget() : box->defaultButton();
    typeAfter(pause / 2, Qt::Key_0);
    typeAfter(pause * 3, Qt::Key_Space);
    EXPECT_EQ(answers.size(), 1u);
    typeAfter(pause, Qt::Key_Escape);
    EXPECT_EQ(answers, (std::vector<long>{1, 1}));
}

// An alert kx raises on its own shows without taking the keyboard and blocks
// no window: what the person types goes on into the field they type in, and
// the alert waits for a click (or Return once the person turns to it).
TEST(KXAlertSheetPresenter, AnUnaskedAlertTakesNoKeyAndBlocksNoWindow) {
    QWidget window;
    window.resize(400, 300);
    auto* field = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    KXAlertQueue queue(std::make_shared<KXAlertSheetPresenter>());
    std::vector<long> answers;
    for (const bool onWindow : {true, false}) {
        SCOPED_TRACE(onWindow ? "on the window" : "free-standing");
        answers.clear();
        field->clear();
        KXAlertRequest request;
        request.window = onWindow ? &window : nullptr;
        request.message = "System Message";
        request.informativeText = "The files of KX were removed";
        request.unasked = true;
        queue.show(request, [&answers](long code) { answers.push_back(code); });
        QApplication::processEvents();
        QMessageBox* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible())
                box = candidate;
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(box->parentWidget(), onWindow ? &window : nullptr);

        QTest::keyClicks(field, "line 2");
        QTest::keyClick(field, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(field->text(), "line 2");
        EXPECT_TRUE(answers.empty());
        EXPECT_TRUE(box->isVisible()) << "the alert stays until read";

        kxAlertSheetButton(box, "OK")->click();
        EXPECT_EQ(answers, std::vector<long>{1});
    }
}

namespace {

// Counts the times a window is shown.
class KXAlertSheetShowings final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) ++count;
        return false;
    }
    int count = 0;
};

QMessageBox* kxAlertSheetShownBox() {
    QApplication::processEvents();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
}

}  // namespace

// The window manager keeps an alert above its owner only while the owner is
// mapped, and learns the owner when the alert is mapped. An alert kx raises
// on its own is therefore mapped again when its owner comes back (the main
// window out of the tray) and, standing on its own, takes the window of kx
// that gets the focus once its owner is hidden (the main window after the
// login window). (Whether it then takes the keyboard is the window system's
// to say: the update offer's journey reads it from the X server.)
TEST(KXAlertSheetPresenter, AnUnaskedAlertIsShownAgainOverTheWindowOfKxInFront) {
    KXAlertSheetPresenter presenter;
    QWidget login;
    login.resize(300, 400);
    login.show();
    login.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&login));
    QWidget main;
    main.resize(900, 600);
    // A window shown and taking the focus, its consequences handled.
    const auto bringToFront = [](QWidget& window) {
        window.show();
        window.activateWindow();
        const bool active = QTest::qWaitForWindowActive(&window);
        QApplication::processEvents();
        return active;
    };

    KXAlertRequest offer;
    offer.message = "A newer version";
    offer.unasked = true;
    presenter.show(offer, [](long) {});
    QMessageBox* box = kxAlertSheetShownBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowHandle()->transientParent(), login.windowHandle());
    KXAlertSheetShowings showings;
    box->installEventFilter(&showings);

    // The main window takes the login window's place.
    login.hide();
    ASSERT_TRUE(bringToFront(main));
    EXPECT_EQ(showings.count, 1);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowHandle()->transientParent(), main.windowHandle());
    // Another window of kx in front while the main window is up: the alert
    // stays with the main window.
    QWidget card;
    ASSERT_TRUE(bringToFront(card));
    EXPECT_EQ(showings.count, 1);
    card.hide();
    box->close();

    // An alert on the main window while it is in the tray, and the main
    // window shown again.
    main.hide();
    KXAlertRequest storeFault;
    storeFault.window = &main;
    storeFault.message = "The files of KX were made again";
    storeFault.unasked = true;
    presenter.show(storeFault, [](long) {});
    QMessageBox* sheet = kxAlertSheetShownBox();
    ASSERT_NE(sheet, nullptr);
    KXAlertSheetShowings sheetShowings;
    sheet->installEventFilter(&sheetShowings);
    ASSERT_TRUE(bringToFront(main));
    EXPECT_EQ(sheetShowings.count, 1);
    EXPECT_TRUE(sheet->isVisible());
    sheet->close();
}
