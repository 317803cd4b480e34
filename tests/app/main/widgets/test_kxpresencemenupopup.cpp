// The presence menu under the presence button, offscreen: its items in
// order with their texts, one QMenu reused, a choice reaching the callback.
#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/main/kxmainwindowpresence.h"
#include "app/main/widgets/kxpresencemenupopup.h"

namespace {

TEST(KXPresenceMenuPopupTest, ShowsTheFiveItemsUnderTheButtonAndReportsTheChoice) {
    QPushButton button;
    button.setGeometry(100, 200, 40, 30);
    button.show();
    std::vector<std::string> iconNames;
    KXPresenceMenuPopup popup(&button, [&](const std::string& name) {
        iconNames.push_back(name);
        return QIcon();
    });
    const std::shared_ptr<const KXPresenceMenu> model = KXPresenceMenu::make();
    std::vector<KXPresenceMenuItem::Action> chosen;
    popup.popUp(model, [&](KXPresenceMenuItem::Action action) { chosen.push_back(action); });

    QMenu* menu = popup.menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 5);
    for (int i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->text().toStdString(), model->items()[i].title);
        EXPECT_EQ(actions[i]->data().toInt(), model->items()[i].tag);
    }
    EXPECT_EQ(iconNames, (std::vector<std::string>{"status_online", "status_busy", "status_away", "status_hide",
                                                   "status_offline"}));
    EXPECT_EQ(menu->pos(), button.mapToGlobal(QPoint(0, button.height())));

    actions[1]->trigger();
    menu->hide();
    // The same menu comes back for the same model; the new callback is used.
    std::vector<KXPresenceMenuItem::Action> later;
    popup.popUp(model, [&](KXPresenceMenuItem::Action action) { later.push_back(action); });
    EXPECT_EQ(popup.menu(), menu);
    popup.menu()->actions()[4]->trigger();
    EXPECT_EQ(chosen, std::vector<KXPresenceMenuItem::Action>{KXPresenceMenuItem::Action::Busy});
    EXPECT_EQ(later, std::vector<KXPresenceMenuItem::Action>{KXPresenceMenuItem::Action::LogOut});
}

}  // namespace
