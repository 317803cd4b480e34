// The card widgets offscreen: the card window is frameless with its own
// close button and drags by its content; names, signatures and the like are
// shown as plain text (markup stays literal, long texts are cut with an
// escaped tooltip); the own-profile fields report the user's edits only and
// its alerts go to the alert queue on its window; the buttons reach their
// controllers; the tool box asks its delegate for three buttons.
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/common/kxalertqueue.h"
#include "app/common/kxappopener.h"
#include "app/common/widgets/kxbaseview.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/contacts/kxappinfoviewcontroller.h"
#include "app/contacts/kxbuddyinfoviewcontroller.h"
#include "app/contacts/kxcontactinfowindowcontroller.h"
#include "app/contacts/kxuserinfowindowcontroller.h"
#include "app/contacts/widgets/kxappinfoviewwidget.h"
#include "app/contacts/widgets/kxbuddyinfoviewwidget.h"
#include "app/contacts/widgets/kxbuddytoolbox.h"
#include "app/contacts/widgets/kxcardwindow.h"
#include "app/contacts/widgets/kxcontactinfowindowwidget.h"
#include "app/contacts/widgets/kxuserinfowindowwidget.h"
#include "app/storage/services/kxcontactdata.h"
#include "core/model/basenode.h"
#include "core/model/saasappnode.h"
#include "tests/app/contacts/kxcardstestsupport.h"
#include "tests/app/main/kxapplisttestsupport.h"
#include "tests/support/discpicture.h"

namespace kxcardwidgetstest {

const std::string kMarkup = "<b>Bob</b> <img src='x'> &amp; \xe2\x80\x8f";

// A one-line label shows the text literally, cut or whole; a cut one has
// the whole text, escaped, as its tooltip.
void expectPlainLine(const QLabel* label, const std::string& text) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    const QString whole = QString::fromStdString(text);
    if (label->toolTip().isEmpty()) {
        EXPECT_EQ(label->text(), whole);
    } else {
        EXPECT_TRUE(label->text().contains(QChar(0x2026)));
        EXPECT_TRUE(whole.startsWith(label->text().left(label->text().indexOf(QChar(0x2026)))));
        EXPECT_EQ(label->toolTip(), whole.toHtmlEscaped());
    }
}

std::shared_ptr<KXContactData> cardWidgetsRecord(const std::string& nick) {
    auto record = std::make_shared<KXContactData>();
    record->setJid("bob#corp@example.com");
    record->setNick(nick);
    record->setStatus(1);
    record->setSignContent(kMarkup);
    record->setTitle(kMarkup);
    auto node = BaseNode::initLeaf();
    node->setJid(record->jid());
    record->setNode(node);
    return record;
}

TEST(CardWindowWidget, IsFramelessClosesByItsOwnButtonAndDragsByItsContent) {
    KXContactInfoWindowController controller;
    KXContactInfoWindowWidget window(controller);
    EXPECT_EQ(controller.window(), &window);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.closeButton()->geometry(), QRect(10, 8, 14, 16));
    EXPECT_FALSE(window.closeButton()->defaultImage().isNull());

    controller.setContact(cardWidgetsRecord("Bob"));
    controller.showWindow();
    ASSERT_TRUE(window.isVisible());
    window.move(100, 100);
    const QPoint start = window.pos();
    QTest::mousePress(window.contentView(), Qt::LeftButton, {}, QPoint(150, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(190, 50), window.contentView()->mapToGlobal(QPointF(190, 50)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.contentView(), &move);
    QTest::mouseRelease(window.contentView(), Qt::LeftButton, {}, QPoint(190, 50));
    EXPECT_EQ(window.pos(), start + QPoint(40, 30));

    QTest::mouseClick(window.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

// A card's picture as its controller decides it: a head picture (greyed
// first while offline), the pane's stand-in and the net disk's icon are
// discs with clear corners; a card's stand-in is drawn as it is.
TEST(CardPicture, ClippedPicturesAreDiscsAndTheOthersDrawnAsTheyAre) {
    const QColor blue(40, 60, 220);
    QImage picture(140, 140, QImage::Format_ARGB32);
    picture.fill(blue);
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(blue);
    const QColor grey = one.convertToFormat(QImage::Format_Grayscale8).pixelColor(0, 0);
    const struct {
        const char* name;
        KXCardPicture picture;
        bool disc;
        QColor colour;  // the picture's, or none for a drawn one
    } cases[] = {
        {"a person's picture", {picture, "", false, true}, true, blue},
        {"greyed while offline", {picture, "", true, true}, true, grey},
        {"the pane's stand-in", {QImage(), "geren", false, true}, true, QColor()},
        {"the net disk's icon", {QImage(), "5#local_big", false, true}, true, QColor()},
        {"a card's stand-in", {QImage(), "geren1", false, false}, false, QColor()},
    };
    for (const auto& c : cases) {
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(ratio));
            const QImage drawn = kxCardPixmap(c.picture, 80, ratio).toImage();
            ASSERT_EQ(drawn.size(), QSize(80, 80) * ratio);
            EXPECT_EQ(bool(kxtest::drawnAsDisc(drawn, drawn.rect(), kxtest::opaque())), c.disc);
            if (c.colour.isValid()) {
                EXPECT_TRUE(kxtest::drawnAsDisc(drawn, drawn.rect(), kxtest::nearColour(c.colour, 8)));
            }
        }
    }
}

// The card belongs to the main window: kept above it (transient for it) and
// closed by Escape as by its own button.
TEST(CardWindowWidget, StaysAboveItsWindowAndClosesWithEscape) {
    QWidget owner;
    owner.resize(600, 400);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    KXContactInfoWindowController controller;
    KXContactInfoWindowWidget window(controller, &owner);
    controller.setContact(cardWidgetsRecord("Bob"));
    controller.showWindow();
    ASSERT_TRUE(window.isVisible());
    ASSERT_TRUE(window.windowHandle());
    EXPECT_EQ(window.windowHandle()->transientParent(), owner.windowHandle());
    EXPECT_EQ(window.windowType(), Qt::Dialog);

    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

TEST(CardWindowWidget, ShowsTextsAsPlainTextAndCutsLongNames) {
    KXContactInfoWindowController controller;
    auto window = std::make_unique<KXContactInfoWindowWidget>(controller);
    for (const std::string& nick : {kMarkup, std::string(10000, 'W'), std::string()}) {
        SCOPED_TRACE(nick.size());
        controller.setContact(cardWidgetsRecord(nick));
        controller.showWindow();
        EXPECT_EQ(window->size(), KXContactInfoWindowWidget::kSize);
        QLabel* name = window->nickLabel();
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
        if (nick == kMarkup) {
            EXPECT_EQ(name->text().toStdString(), kMarkup);
            EXPECT_TRUE(name->toolTip().isEmpty());
        } else if (!nick.empty()) {
            EXPECT_LT(name->text().size(), 10000);
            EXPECT_EQ(name->toolTip().size(), 10000);
        }
        expectPlainLine(window->valueLabel(KXContactInfoWindowWidget::Sign), kMarkup);
        expectPlainLine(window->valueLabel(KXContactInfoWindowWidget::Title), kMarkup);
    }
    // The chat button goes through the controller, which closes the window.
    window->chatButton()->click();
    EXPECT_FALSE(window->isVisible());
    // The controller forgets a window that went.
    window.reset();
    EXPECT_EQ(controller.window(), nullptr);
}

TEST(CardWindowWidget, ALongNameWithMarkupHasAnEscapedTooltip) {
    KXContactInfoWindowController controller;
    KXContactInfoWindowWidget window(controller);
    std::string nick = "<i>x</i>" + std::string(500, 'y');
    controller.setContact(cardWidgetsRecord(nick));
    controller.showWindow();
    EXPECT_TRUE(window.nickLabel()->toolTip().startsWith("&lt;i&gt;x&lt;/i&gt;"));
}

TEST(BuddyInfoWidget, ShowsPlainTextsAndTheChatButtonPostsThroughTheController) {
    KXBuddyInfoViewController::Services services;
    std::shared_ptr<KXContactData> record = cardWidgetsRecord(std::string(10000, 'N'));
    services.contact = [&record](const std::string&) { return record; };
    services.headImage = [](const std::string&, int) { return QImage(); };
    KXBuddyInfoViewController controller(services);
    KXBuddyInfoViewWidget pane(controller);
    pane.resize(600, 500);
    pane.show();
    auto bob = BaseNode::initLeaf();
    bob->setJid("bob#corp@example.com");
    bob->setTitle(kMarkup);
    controller.setItem(bob);
    EXPECT_EQ(pane.nickName()->textFormat(), Qt::PlainText);
    EXPECT_LT(pane.nickName()->text().size(), 10000);
    expectPlainLine(pane.siginText(), kMarkup);
    EXPECT_EQ(pane.contactInfo()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(pane.contactInfo()->text().startsWith(QString::fromStdString("Title: " + kMarkup)));
    EXPECT_FALSE(pane.photoView()->pixmap().isNull());
    QTest::qWait(1);
    EXPECT_LE(pane.width(), 600);
    // The whole detail block shows: five lines with a blank line after each.
    pane.layout()->activate();
    EXPECT_GE(pane.contactInfo()->height(), 9 * pane.contactInfo()->fontMetrics().height());
}

class RecordingPresenter : public KXAlertPresenter {
public:
    void show(const KXAlertRequest& request, Answer answer) override {
        requests.push_back(request);
        answers.push_back(std::move(answer));
    }
    std::vector<KXAlertRequest> requests;
    std::vector<Answer> answers;
};

TEST(UserInfoWidget, EditsReachTheChecksAndAlertsAreSheetsOnTheWindow) {
    auto presenter = std::make_shared<RecordingPresenter>();
    KXAlertQueue alerts(presenter);
    kxcardstest::FakeUserInfoServices services;
    services.record = cardWidgetsRecord(kMarkup);
    services.record->setMobile("138");
    KXUserInfoWindowController controller(&services);
    KXUserInfoWindowWidget window(controller, nullptr, &alerts);
    controller.showWindow();
    ASSERT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    using Field = KXUserInfoWindow::Field;
    EXPECT_EQ(window.field(Field::UserName)->text().toStdString(), kMarkup);
    EXPECT_TRUE(window.field(Field::UserName)->isReadOnly());
    EXPECT_TRUE(presenter->requests.empty());

    QTest::keyClicks(window.field(Field::Mobile), "x");
    ASSERT_EQ(presenter->requests.size(), 1u);
    EXPECT_EQ(presenter->requests[0].window, &window);
    EXPECT_EQ(presenter->requests[0].message, "提示");
    EXPECT_EQ(presenter->requests[0].informativeText, "手机号码只能是数字");
    EXPECT_TRUE(presenter->requests[0].whileTyping);
    presenter->answers[0](1);
    // The stored number back, selected, the caret after it: typing replaces
    // it, so what is saved is never the stored number with typed digits
    // spliced on.
    EXPECT_EQ(window.field(Field::Mobile)->text(), "138");
    EXPECT_EQ(window.field(Field::Mobile)->cursorPosition(), 3);
    EXPECT_EQ(window.field(Field::Mobile)->selectedText(), "138");
    QTest::keyClicks(window.field(Field::Mobile), "9");
    EXPECT_EQ(window.field(Field::Mobile)->text(), "9");

    window.field(Field::Telephone)->setText("010-2");
    window.okButton()->click();
    EXPECT_EQ(services.calls, (std::vector<std::string>{"vcard |010-2|9"}));
    EXPECT_FALSE(window.isVisible());
}

// The own card arrives again (a presence or card of the user) while the
// user has selected the signature to type over it: the same text leaves
// the selection, so the typing replaces the text; a new text is shown.
TEST(UserInfoWidget, ARefreshWithTheSameTextKeepsTheSelectionTheUserMade) {
    KXAlertQueue alerts(std::make_shared<RecordingPresenter>());
    kxcardstest::FakeUserInfoServices services;
    services.record = cardWidgetsRecord("Zhang");
    services.record->setSignContent(std::string("old words"));
    KXUserInfoWindowController controller(&services);
    KXUserInfoWindowWidget window(controller, nullptr, &alerts);
    controller.showWindow();
    QLineEdit* signature = window.field(KXUserInfoWindow::Field::Signtext);
    ASSERT_EQ(signature->text(), "old words");
    signature->setFocus();
    signature->selectAll();

    controller.updateUserInfo();
    EXPECT_EQ(signature->selectedText(), "old words");
    QTest::keyClicks(signature, "new");
    EXPECT_EQ(signature->text(), "new");

    // Typed in, the field is the user's: a refresh leaves it alone.
    controller.updateUserInfo();
    EXPECT_EQ(signature->text(), "new");
    window.okButton()->click();
    ASSERT_FALSE(services.calls.empty());
    EXPECT_EQ(services.calls.front(), "sign new");
}

TEST(AppInfoWidget, TheButtonOpensTheApplication) {
    kxapplisttest::FakeOpener opener;
    KXAppInfoViewController::Services services;
    services.opener = &opener;
    services.headImage = [](const std::string&, int) { return QImage(); };
    KXAppInfoViewController controller(services);
    KXAppInfoViewWidget card(controller);
    auto app = SAASAppNode::initLeaf();
    app->setAppid("w1");
    app->setDomain("corp");
    app->setName(kMarkup);
    controller.setItem(app);
    expectPlainLine(card.nameLabel(), kMarkup);
    EXPECT_FALSE(card.iconView()->pixmap().isNull());
    card.click()->click();
    EXPECT_EQ(opener.opened, std::vector<std::string>{"saas:w1:1"});
}

TEST(BuddyToolBox, ReloadHandsTheFirstThreeButtonsToTheDelegate) {
    class Delegate : public KXBuddyToolBoxDelegate {
    public:
        void clickHandler(std::int64_t) override {}
        void itemImage(std::int64_t index, QAbstractButton* item) override { given.emplace_back(index, item); }
        std::vector<std::pair<std::int64_t, QAbstractButton*>> given;
    } delegate;
    KXBuddyToolBox box;
    box.reload();
    box.setDelegate(&delegate);
    box.reload();
    using Given = std::vector<std::pair<std::int64_t, QAbstractButton*>>;
    EXPECT_EQ(delegate.given, (Given{{0, box.btnfirst()}, {1, box.btnsecond()}, {2, box.btnthird()}}));
}

}  // namespace kxcardwidgetstest
