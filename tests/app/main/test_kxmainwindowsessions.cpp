// The main window's part for the session list on its own: who holds the
// list's delegate when lists are handed over, the conversation each kind of
// node opens, and the later turn of a selection dropped once the part is
// gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxchattingpane.h"
#include "app/main/kxmainrightview.h"
#include "app/main/kxmainwindowsessions.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/storage/services/kxsessionitem.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "platform/notice.h"
#include "tests/app/main/kxmainwindowtestsupport.h"

namespace kxsessionsparttest {

// Exercises the session list's part of the main window without a controller around it, wired by an
// Environment to the fixture's own window, right view, chat pane, notice center and delegate.
// Lists are handed in by the tests, and the results are read from the lists, the pane and the
// posted notices. The part holds pointers to its surroundings, so it is created once they exist
// and, being the last member, is destroyed first. Work it defers runs only when a test runs the
// pending turns of the loop.
class KXMainWindowSessionsTest : public KXMainWindowControllerTest {
protected:
    KXMainWindowSessionsTest() { m_sessions = std::make_unique<KXMainWindowSessions>(sessionsEnvironment()); }

    KXMainWindowSessions::Environment sessionsEnvironment() {
        KXMainWindowSessions::Environment env;
        env.window = [this] { return &m_window; };
        env.rightView = &m_rightView;
        env.chattingViewController = &m_chat;
        env.notificationCenter = &m_notes;
        env.delegate = &m_delegate;
        return env;
    }

    KXMainRightView m_rightView{&m_window.rightPane};
    KXChattingPane m_chat;
    KXSessionControllerDelegate m_delegate;
    std::unique_ptr<KXMainWindowSessions> m_sessions;
};

TEST_F(KXMainWindowSessionsTest, HandingTheListOverMovesOnlyThisPartsDelegate) {
    KXSessionControllerDelegate someoneElse;
    // Each row describes one handover from oldList to newList. The old list loses its delegate
    // only if it is still this part's; the new one gets the delegate at once only if the window
    // has loaded.
    struct Case {
        const char* name;
        // Whom the old list reports to when it is replaced.
        bool oldHoldsOurs;
        bool windowLoaded;
        bool oldKeepsSomeoneElse;
        bool newGetsOurs;
    };
    const Case cases[] = {
        {"before the window loads", true, false, false, false},
        {"after the window has loaded", true, true, false, true},
        {"the old list was taken over", false, true, true, true},
        {"taken over, window not loaded", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXSessionListController oldList;
        KXSessionListController newList;
        // A part of its own for each row, so no list or delegate carries over from the row before.
        // It is declared after both lists and so is destroyed before them.
        KXMainWindowSessions sessions(sessionsEnvironment());
        // Passing true, for a loaded window, makes the part install its delegate at once, which
        // gives every row the same starting point.
        sessions.setListController(&oldList, true);
        ASSERT_EQ(oldList.delegate(), &m_delegate);
        // Plays the case where another owner has taken the old list over in the meantime; the part
        // must then leave that delegate alone.
        if (!c.oldHoldsOurs) oldList.setDelegate(&someoneElse);

        sessions.setListController(&newList, c.windowLoaded);
        EXPECT_EQ(sessions.listController(), &newList);
        // For "the old list was taken over" this stays &someoneElse; for the rows where the part
        // still held the list it becomes null.
        EXPECT_EQ(oldList.delegate(), c.oldKeepsSomeoneElse ? &someoneElse : nullptr);
        EXPECT_EQ(newList.delegate(), c.newGetsOurs ? &m_delegate : nullptr);
        // Loading the window later hands it the delegate in any case.
        sessions.attachDelegate();
        EXPECT_EQ(newList.delegate(), &m_delegate);
        // Handing over no list is allowed and releases the current one, even though the window
        // counts as loaded.
        sessions.setListController(nullptr, true);
        EXPECT_EQ(newList.delegate(), nullptr);
    }
}

TEST_F(KXMainWindowSessionsTest, EachKindOfNodeOpensItsConversationAndAnythingElseNone) {
    auto person = BaseNode::init();
    person->setJid("bob@example.com");
    person->setShowname("Bob");
    auto discuss = DiscussNode::init();
    discuss->setDiscussid("d1");
    discuss->setDiscusstopic("plans");
    auto group = GroupNode::init();
    group->setGroupid("g1");
    group->setGroupname("team");
    auto nameless = DiscussNode::init();
    // A null jid means that no conversation may open, and the other expectations of that row are
    // then not looked at. The chat types expected are 0 for a person, 1 for a discussion and 2 for
    // a group.
    struct Case {
        const char* what;
        platform::ObjectRef item;
        const char* jid;
        std::uint64_t chatType;
        // The name given for a conversation no contact record names.
        const char* name;
    };
    const Case cases[] = {
        {"person", person, "bob@example.com", 0, "Bob"},
        {"discussion", discuss, "d1", 1, "plans"},
        {"group", group, "g1", 2, "team"},
        {"discussion without an id", nameless, nullptr, 0, nullptr},
        {"an application", SAASAppNode::init(), nullptr, 0, nullptr},
        {"nothing", nullptr, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KXSessionListController list;
        // With false the list gets no delegate from the part, so opening a conversation has to
        // work without one.
        m_sessions->setListController(&list, false);
        m_sessions->openChatWithItem(c.item);
        if (!c.jid) {
            EXPECT_EQ(list.rowCount(), 0);
            continue;
        }
        // Stops before front() is called on an empty list.
        ASSERT_EQ(list.rowCount(), 1);
        const KXSessionItem& row = *list.sessionIDList().front();
        EXPECT_EQ(row.jid(), c.jid);
        EXPECT_EQ(row.chatType(), c.chatType);
        EXPECT_EQ(row.nickName(), c.name);
        // Only a discussion or group row keeps its node.
        EXPECT_EQ(row.detilNode(), c.chatType == 0 ? nullptr : c.item);
        m_sessions->setListController(nullptr, false);
    }
}

TEST_F(KXMainWindowSessionsTest, ASelectionRefreshesTheToolBoxOnALaterTurnOnlyWhileThePartLives) {
    std::vector<std::shared_ptr<KXSessionItem>> refreshed;
    // The observer only records the session of each notice, so the vector shows both how many were
    // posted and for whom.
    const auto token = platform::observe<KXReflushToolBox>(
        m_notes, [&](const KXReflushToolBox& notice) { refreshed.push_back(notice.session); });
    auto session = std::make_shared<KXSessionItem>();
    session->setJid("bob@example.com");

    m_sessions->sessionDidSelect(session);
    // The chat pane and the right view change within the call itself; only the tool box notice
    // waits for a later turn.
    EXPECT_EQ(m_chat.chatItem(), session);
    EXPECT_EQ(m_rightView.statusType(), 3);
    // Still empty before the loop runs, which proves that the notice is not posted from inside the
    // selection.
    EXPECT_TRUE(refreshed.empty());
    m_loop.runPending();
    // Comparing with a vector of one element also rules out a second notice for the same
    // selection.
    EXPECT_EQ(refreshed, std::vector<std::shared_ptr<KXSessionItem>>{session});

    refreshed.clear();
    m_sessions->sessionDidSelect(session);
    // Destroys the part while its deferred turn is still queued. The turn must notice this and do
    // nothing, since running it would reach into a destroyed object.
    m_sessions.reset();
    m_loop.runPending();
    EXPECT_TRUE(refreshed.empty());
    // The observer captures a local vector by reference while the notice center belongs to the
    // fixture, so it is removed before the vector goes away.
    m_notes.removeObserver(token);
}

}  // namespace kxsessionsparttest
