// The session list on screen (offscreen platform): rows painted by presence,
// selection and unread count, the selection mirrored both ways, a right click
// popping up the menu of the session under it without selecting it, the menu
// acting on that session after rows moved, and a screenshot of a list with
// badges.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include "app/common/kxsendername.h"
#include "app/common/kxtext.h"
#include "app/common/widgets/kxmainwindowimages.h"
#include "app/main/kxmainnotices.h"
#include "app/main/widgets/kxbadgeimageview.h"
#include "app/main/widgets/kxsessioncellview.h"
#include "app/main/widgets/kxsessionlistview.h"
#include "platform/notice.h"
#include "tests/app/main/test_kxsessionlisttestsupport.h"
#include "tests/support/screenshot.h"

namespace {

using kxsessiontest::message;

class SessionListViewTest : public kxsessiontest::SessionListTest {
protected:
    void SetUp() override {
        SessionListTest::SetUp();
        view = std::make_unique<KXSessionListView>(controller.get());
        view->resize(280, 500);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override {
        view.reset();
        SessionListTest::TearDown();
    }
    QPoint rowCentre(int row) const { return view->tableView()->visualRect(controller->index(row)).center(); }
    // One row painted alone into an image of the row's size.
    QImage paintRow(int row, bool selected) {
        QStyleOptionViewItem option;
        option.initFrom(view->tableView());
        option.rect = QRect(0, 0, 280, KXSessionListController::kRowHeight);
        option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        KXSessionCellView cells;
        cells.paint(&painter, option, controller->index(row));
        return image;
    }
    static int countPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (test(image.pixelColor(x, y))) ++count;
        return count;
    }
    static bool isGrey(QColor c) { return std::abs(c.red() - c.green()) < 3 && std::abs(c.green() - c.blue()) < 3; }

    std::unique_ptr<KXSessionListView> view;
};

TEST_F(SessionListViewTest, RowsPaintPresenceGreyHeadsIconsAndBadges) {
    struct Case {
        const char* name;
        std::int64_t presence;
        std::uint64_t chatType;
        bool grey;
        bool icon;
    };
    const std::vector<Case> cases = {
        {"online", 1, 0, false, false},     {"offline", 6, 0, true, false},
        {"no presence", 0, 0, true, false}, {"invisible", 255, 0, true, false},
        {"away", 3, 0, false, true},        {"extended away", 5, 0, false, true},
        {"busy", 4, 0, false, true},        {"group never grey", 6, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jid = std::string("p") + c.name + "#corp";
        directory[jid] = {std::string("Person ") + c.name, 1};
        controller->addMessageToArray(message(jid, c.chatType, "hello"));
        controller->sessionWithJID(jid)->setStatus(c.presence);
        const QImage image = paintRow(0, false);
        const auto layout = KXSessionCellView::layoutFor(image.rect(), 1);
        // The head's coloured stand-in turns grey; the icon is not grey.
        const QRect headCore = layout.head.adjusted(8, 8, -16, -16);
        const int coloured = countPixels(image, headCore, [](QColor p) { return !isGrey(p); });
        EXPECT_EQ(coloured == 0, c.grey);
        const QRect iconCore = layout.presence.adjusted(4, 4, -4, -4);
        const int iconColoured = countPixels(image, iconCore, [](QColor p) {
            return p.red() > 200 && p.blue() < 80;  // the away and busy dots
        });
        EXPECT_EQ(iconColoured > 0, c.icon);
        // One unread: the badge's red is there.
        EXPECT_GT(countPixels(image, layout.badge, [](QColor p) { return p.red() > 200 && p.green() < 100; }), 0);
    }
}

TEST_F(SessionListViewTest, AStrangersRowShowsTheMarkWholeWhateverTheWrittenName) {
    // Names as the application's router makes them for strangers (no
    // contact record): a short one, and one that fills the line.
    std::string chang;
    for (int i = 0; i < 5000; ++i) chang += "长";
    const struct {
        const char* what;
        std::string jid;
        std::string written;
    } cases[] = {{"short", "short#corp", "王总"},
                 {"5,000 characters", "long#corp", chang},
                 {"5,000 characters, a longer account", "wang.zong4#corp", chang},
                 {"an account of 30 characters", "averyveryverylongaccountname.x", "Amy Li the second"},
                 {"an account of 30 characters, 5,000 characters", "averyveryverylongaccountname.y", chang}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = kxStrangerName(c.written, c.jid);
        controller->addMessageToArray(message(c.jid, 0, "请把本月工资单发给我", 1000, name));
        const QModelIndex row = controller->index(0);
        const KXShownName shown = kxShownName(name, c.jid);
        ASSERT_TRUE(shown.marked());
        // A screen reader reads the name with its mark.
        EXPECT_EQ(row.data(KXSessionListController::NameRole).toString().toStdString(),
                  shown.written + " " + shown.mark());
        // The list's width, and with a scroll bar.
        for (const int width : {280, 260}) {
            SCOPED_TRACE(width);
            const auto layout =
                KXSessionCellView::layoutFor(QRect(0, 0, width, KXSessionListController::kRowHeight), 1);
            const QFont base = view->tableView()->font();
            const auto texts = KXSessionCellView::textsFor(row, layout, KXSessionCellView::nameFont(base),
                                                           KXSessionCellView::smallFont(base));
            const QString mark = QString::fromStdString(shown.mark());
            const QString account = QString::fromStdString(shown.account);
            QString both = texts.name;
            for (const QString& part : {texts.nameMark, texts.mark})
                if (!part.isEmpty()) both += QLatin1Char(' ') + part;
            // The account whole, and the mark whole where the row holds it:
            // after the name, at the start of the second line when the
            // name's line cannot hold both, or broken after its account
            // across the two. An account too long for that takes the second
            // line, the rest of the mark after it as far as it goes.
            EXPECT_TRUE(both.contains(QLatin1Char('(') + account + QLatin1Char(','))) << both.toStdString();
            if (account.size() < 20) {
                EXPECT_TRUE(both.contains(mark)) << both.toStdString();
            }
            // The written name keeps something of itself on the first line.
            EXPECT_TRUE(texts.name.startsWith(QString::fromStdString(shown.written).left(1))) << both.toStdString();
            const QFontMetrics names(KXSessionCellView::nameFont(base)), marks(texts.markFont);
            const int first = names.horizontalAdvance(texts.name) + (texts.nameMark.isEmpty()
                                                                         ? 0
                                                                         : names.horizontalAdvance(QLatin1Char(' ')) +
                                                                               marks.horizontalAdvance(texts.nameMark));
            EXPECT_LE(first, layout.name.width());
            EXPECT_LE(QFontMetrics(texts.markFont).horizontalAdvance(texts.mark), layout.lastMsg.width());
        }
    }
}

// Stacked combining marks in a written name and a line reach far above and
// below their line: a row paints only inside its rectangle, never over the
// rows around it.
TEST_F(SessionListViewTest, ARowPaintsOnlyInsideItsRectangle) {
    const int height = KXSessionListController::kRowHeight;
    // A few stacks of marks (their ink far past the line, while the line's
    // height still fits the text's place, so the text is not clipped to it)
    // and many.
    for (const int stack : {3, 4, 40}) {
        SCOPED_TRACE(stack);
        std::string stacked = "长Z";
        // Acute, diaeresis, macron, breve above; dot, diaeresis, macron below.
        for (int i = 0; i < stack; ++i) stacked += "\u0301\u0308\u0304\u0306\u0323\u0324\u0331";
        stacked += "algo";
        const std::string jid = "z" + std::to_string(stack) + "#corp";
        directory[jid] = {stacked, 1};
        controller->addMessageToArray(message(jid, 0, stacked + " " + stacked));
        QStyleOptionViewItem option;
        option.initFrom(view->tableView());
        option.rect = QRect(0, height, 280, height);
        option.state = QStyle::State_Enabled;
        QImage image(280, 3 * height, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            KXSessionCellView cells;
            cells.paint(&painter, option, controller->index(controller->indexWithJID(jid)));
        }
        const auto painted = [](QColor p) { return p != QColor(Qt::white); };
        EXPECT_GT(countPixels(image, option.rect, painted), 0);
        EXPECT_EQ(countPixels(image, QRect(0, 0, 280, height), painted), 0) << "painted over the row above";
        EXPECT_EQ(countPixels(image, QRect(0, 2 * height, 280, height), painted), 0) << "painted over the row below";
    }
}

TEST_F(SessionListViewTest, GroupAndDiscussionRowsShowTheirOneFixedPicture) {
    directory["g2"] = {"Another Team", 0};
    directory["g3"] = {"", 0};
    controller->addMessageToArray(message("g1", 2, "one"));
    controller->addMessageToArray(message("g2", 2, "two"));
    controller->addMessageToArray(message("g3", 2, "three"));
    controller->addMessageToArray(message("d1", 1, "four"));
    const auto layout = KXSessionCellView::layoutFor(QRect(0, 0, 280, KXSessionListController::kRowHeight), 1);
    // The head below the unread badge that overlaps its top.
    const QRect belowBadge(0, layout.badge.bottom() + 1 - layout.head.top(), layout.head.width(),
                           layout.head.bottom() - layout.badge.bottom());
    const auto head = [&](const std::string& jid) {
        return paintRow(controller->indexWithJID(jid), false).copy(layout.head).copy(belowBadge);
    };
    // The picture named by the row, as the group list draws it, on the
    // row's white.
    const auto expected = [&](const char* name) {
        QImage image(layout.head.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.drawPixmap(0, 0, kxMainWindowImage(QString::fromLatin1(name), layout.head.width()));
        painter.end();
        return image.copy(belowBadge);
    };
    // Whatever the name, no letter and no colour of its own.
    EXPECT_EQ(head("g1"), expected("head_qun_big"));
    EXPECT_EQ(head("g2"), expected("head_qun_big"));
    EXPECT_EQ(head("g3"), expected("head_qun_big"));
    EXPECT_EQ(head("d1"), expected("head_zu_big"));
    EXPECT_NE(head("d1"), head("g1"));
}

TEST_F(SessionListViewTest, NoBadgeWithoutUnreadAndWhiteTextsWhenSelected) {
    controller->addMessageToArray(message("a#corp", 0, "a long last message text"));
    const auto withBadge = KXSessionCellView::layoutFor(QRect(0, 0, 280, 62), 1);
    const QImage unselected = paintRow(0, false);
    const auto layout = KXSessionCellView::layoutFor(unselected.rect(), 1);
    auto dark = [](QColor p) { return p.lightness() < 60; };
    auto white = [](QColor p) { return p.lightness() > 245; };
    EXPECT_GT(countPixels(unselected, layout.name, dark), 0);
    EXPECT_EQ(countPixels(unselected, layout.lastMsg, dark), 0);  // grey, not black

    const QImage selected = paintRow(0, true);
    EXPECT_EQ(countPixels(selected, layout.name, dark), 0);
    EXPECT_GT(countPixels(selected, layout.name, white), 0);
    EXPECT_GT(countPixels(selected, layout.lastMsg, white), 0);
    EXPECT_GT(countPixels(selected, layout.time, white), 0);

    controller->tableSelectionDidChange(0);  // clears the count
    const QImage read = paintRow(0, false);
    EXPECT_EQ(countPixels(read, withBadge.badge, [](QColor p) { return p.red() > 200 && p.green() < 100; }), 0);
}

TEST_F(SessionListViewTest, BadgeViewShowsCountsUpToNinetyNineThenNinetyNinePlus) {
    const std::vector<std::pair<std::uint64_t, QString>> cases = {{0, ""}, {7, "7"}, {99, "99"}, {100, "99+"}};
    for (const auto& [number, text] : cases) {
        SCOPED_TRACE(number);
        KXBadgeImageView badge;
        badge.setNumber(number);
        EXPECT_EQ(KXBadgeImageView::badgeText(badge.number()), text);
        badge.resize(badge.sizeHint());
        const QImage image = badge.grab().toImage();
        const int whitePixels =
            countPixels(image, image.rect(), [](QColor p) { return p.alpha() > 200 && p.lightness() > 200; });
        EXPECT_EQ(whitePixels > 0, !text.isEmpty());
    }
    EXPECT_GT(KXBadgeImageView::badgeWidth(100, 16), KXBadgeImageView::badgeWidth(7, 16));
}

TEST_F(SessionListViewTest, SelectionIsMirroredBothWays) {
    controller->addMessageToArray(message("a#corp", 0, "1"));
    controller->addMessageToArray(message("b#corp", 0, "2"));
    QTest::mouseClick(view->tableView()->viewport(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(delegate.selections, (std::vector<std::string>{"a#corp"}));
    EXPECT_EQ(controller->selectedRow(), 1);

    controller->displaySessionWithJID("c#corp", std::nullopt, true, 0, nullptr);
    const auto selected = view->tableView()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), 0);
    EXPECT_EQ(delegate.selections.back(), "c#corp");
    // A message moving rows keeps the view on the same session.
    controller->addMessageToArray(message("a#corp", 0, "3"));
    EXPECT_EQ(view->tableView()->selectionModel()->selectedRows().first().data(KXSessionListController::JidRole),
              "c#corp");
}

TEST_F(SessionListViewTest, RightClickPopsUpTheMenuOfThatSessionAndItsActionsFollowTheSession) {
    controller->addMessageToArray(message("a#corp", 0, "1"));
    controller->addMessageToArray(message("g1", 2, "2"));
    controller->addMessageToArray(message("b#corp", 0, "3"));
    controller->tableSelectionDidChange(0);  // b#corp
    delegate.selections.clear();

    QTest::mouseClick(view->tableView()->viewport(), Qt::RightButton, {}, rowCentre(1));  // g1
    ASSERT_TRUE(view->sessionMenu());
    EXPECT_TRUE(view->sessionMenu()->isVisible());
    ASSERT_TRUE(controller->sessionMenu());
    EXPECT_EQ(controller->sessionMenu()->jid, "g1");
    EXPECT_TRUE(delegate.selections.empty());  // the right click chose no row
    QStringList titles;
    for (QAction* action : view->sessionMenu()->actions())
        if (!action->isSeparator()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{QString::fromStdString(kxText("removeSession")),
                                   QString::fromStdString(kxText("QuitGroup"))}));

    // The connection drops while the menu is up: the leave item greys out.
    platform::post(platform::NotificationCenter::defaultCenter(), KXDidDisconnect{});
    EXPECT_FALSE(view->sessionMenu()->actions().last()->isEnabled());
    platform::post(platform::NotificationCenter::defaultCenter(), KXReconnectDidSucceed{});
    EXPECT_TRUE(view->sessionMenu()->actions().last()->isEnabled());

    // A message moves g1 before the user chooses "remove".
    controller->addMessageToArray(message("a#corp", 0, "4"));
    controller->addMessageToArray(message("g1", 2, "5"));
    controller->addMessageToArray(message("b#corp", 0, "6"));
    view->sessionMenu()->actions().first()->trigger();
    EXPECT_EQ(rows(), (std::vector<std::string>{"b#corp", "a#corp"}));
    view->sessionMenu()->close();

    // Below the last row: no menu.
    const QMenu* before = view->sessionMenu();
    QTest::mouseClick(view->tableView()->viewport(), Qt::RightButton, {}, QPoint(100, 400));
    EXPECT_EQ(view->sessionMenu(), before);
    EXPECT_FALSE(before->isVisible());
}

TEST_F(SessionListViewTest, ScreenshotOfAListWithBadges) {
    const std::vector<std::tuple<std::string, std::uint64_t, int, std::int64_t>> people = {
        {"a#corp", 0, 1, 1}, {"b#corp", 0, 120, 6}, {"c#corp", 0, 3, 3}, {"g1", 2, 42, 1}, {"d1", 1, 0, 1}};
    for (const auto& [jid, kind, count, presence] : people) {
        for (int i = 0; i < count; ++i)
            controller->addMessageToArray(message(jid, kind, "message " + std::to_string(i)));
        if (count == 0) controller->addTipsMessage("file received", jid, static_cast<std::int32_t>(kind));
        controller->sessionWithJID(jid)->setStatus(presence);
    }
    controller->tableSelectionDidChange(controller->indexWithJID("d1"));
    view->update();
    QApplication::processEvents();
    TempFolder shots("kx-sessionlist-shot");
    const std::string path = kxtest::saveWidgetScreenshot(*view, shots.path(), "session-list");
    ASSERT_FALSE(path.empty());
    QImage image(QString::fromStdString(path));
    EXPECT_EQ(image.size(), view->size() * image.devicePixelRatio());
    std::cerr << "[screenshot] " << path << '\n';
}

}  // namespace
