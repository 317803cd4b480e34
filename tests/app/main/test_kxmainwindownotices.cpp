// The main window's notices with a fake window and core in virtual time:
// transfer tips, received files handed to the transfer window, the mail
// badge; and banners on a scripted notification server over a private
// session bus: content by kind, the switches and the key window, clicks that
// open the conversation or the mail, replies that are sent.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxchattingpane.h"
#include "app/common/kxcommonnotices.h"
#include "app/common/kxdesktopopener.h"
#include "app/common/kxformat.h"
#include "app/common/kxmainwindowparts.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxtext.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/main/kxmainnotices.h"
#include "app/main/kxmainwindownotices.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxfiletransfer.h"
#include "core/handlers/linejournal.h"
#include "core/model/filemessageobject.h"
#include "platform/notice.h"
#include "tests/app/main/kxbannertestsupport.h"
#include "tests/app/main/kxmainwindowtestsupport.h"
#include "tests/app/main/test_kxsessionlisttestsupport.h"

namespace kxnoticestest {

using kxbannertest::NotificationServer;
using kxbannertest::RecordingFallback;
using kxbannertest::waitUntil;

// Each hook the notices call outwards is replaced by a recorder that appends one string, its parts
// joined by "|". Tests compare whole vectors, so a call too many, a call missing or a wrong order
// fails as surely as wrong content. The base fixture supplies the controller, the window, the
// notification center and the loop.
class KXMainWindowNoticesTest : public KXMainWindowControllerTest {
protected:
    // The reference is taken once, from the controller the base fixture built. A test that builds
    // a controller of its own must ask of() again, which is why the reply test with its own parts
    // uses the base fixture instead of this one.
    KXMainWindowNoticesTest() : notices(KXMainWindowNotices::of(*m_controller)) {
        notices.addTipsMessage = [this](const std::string& tip, const std::string& jid, std::int32_t chatType) {
            tips.push_back(tip + "|" + jid + "|" + std::to_string(chatType));
        };
        notices.sendReceiveFinishedMessage = [this](const std::string& jid, const std::string& fileName) {
            receivedNotices.push_back(jid + "|" + fileName);
        };
        notices.displaySession = [this](const std::string& jid, std::uint64_t chatType) {
            opened.push_back(jid + "|" + std::to_string(chatType));
        };
        // Kept, as the core keeps a line on a disk with room.
        notices.sendMessage = [this](KXMessageData& message, std::function<void(const JournalWrite&)> settled) {
            // The message is copied here, so a test can look at it after the caller's object is
            // gone. The answer is then given inside the call with a default JournalWrite, which
            // puts the sender on its success path at once.
            sent.push_back(message);
            if (settled) settled(JournalWrite{});
        };
        notices.openMailInbox = [this] { mails.push_back("inbox"); };
        // Both mail hooks write to one vector; the "mail " prefix keeps an opened mail apart from
        // the opened inbox and preserves their order.
        notices.openMail = [this](const std::string& id) { mails.push_back("mail " + id); };
        // Reads the member at the time of the call: a null image until a test fills it, as the
        // banner fixture's SetUp does.
        notices.headImage = [this](const std::string&) { return head; };
        // Comes after the hooks are set, so whatever loading the window sets off already meets the
        // recorders.
        loadWindow();
    }

    static std::shared_ptr<KXFileTransfer> transfer(const std::string& name, const std::string& jid,
                                                    std::uint64_t chatType) {
        auto t = std::make_shared<KXFileTransfer>();
        t->fileName = name;
        t->jid = jid;
        t->chatType = chatType;
        return t;
    }

    void postMessage(const std::shared_ptr<KXMessageData>& message) {
        platform::post(m_notes, KXMessageDidArrive{message});
    }
    // The desktop's answer to the last page handed on.
    void postPageHandled(bool opened) { platform::post(m_notes, KXDesktopPageHandled{opened}); }
    void postMail(const std::string& from, const std::string& topic, const std::string& id) {
        platform::post(m_notes, KXMailDidArrive{from, topic, id});
    }

    KXMainWindowNotices& notices;
    QImage head;
    std::vector<std::string> tips;
    std::vector<std::string> receivedNotices;
    std::vector<std::string> opened;
    std::vector<KXMessageData> sent;
    std::vector<std::string> mails;
};

// ---- transfer tips ----

TEST_F(KXMainWindowNoticesTest, EachTransferEndBecomesATipInItsConversation) {
    using Post = std::function<void(platform::NotificationCenter&, KXTransferEnded)>;
    // The notices are distinct types that wrap the same KXTransferEnded. The argument is there for
    // its type alone: decltype(notice) picks the struct to post, and the returned Post hides it,
    // so one table can hold them all.
    auto poster = [](auto notice) -> Post {
        return [](platform::NotificationCenter& center, KXTransferEnded end) {
            platform::post(center, decltype(notice){std::move(end)});
        };
    };
    struct Case {
        const char* notification;
        Post post;
        // Handed to kxText exactly as written. The uneven spacing, as in "file  upload %@  is
        // finished", belongs to the key, so tidying it here would look up something else.
        const char* key;
        std::uint64_t chatType;
        // True in a single row: a finished download in chat type 0. The same notice with types 2
        // and 1 gives the tip but sends no message that the file was received.
        bool tellsTheSender;
    };
    const Case cases[] = {
        {"upload finished", poster(KXUploadFinished{}), "file  upload %@  is finished", 0, false},
        {"upload cancelled", poster(KXUploadCancelled{}), "file upload %@ is cancel", 2, false},
        {"upload failed", poster(KXUploadFailed{}), "file upload %@ error", 1, false},
        {"upload's file missing", poster(KXUploadFileMissing{}), "file upload %@ error file not exist", 0, false},
        {"download finished", poster(KXDownloadFinished{}), "file Download %@ is finished", 0, true},
        {"download finished", poster(KXDownloadFinished{}), "file Download %@ is finished", 2, false},
        {"download finished", poster(KXDownloadFinished{}), "file Download %@ is finished", 1, false},
        {"download cancelled", poster(KXDownloadCancelled{}), "file Download %@ is cancel", 0, false},
        {"download failed", poster(KXDownloadFailed{}), "file Download %@ is error", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.notification) + " chat type " + std::to_string(c.chatType));
        tips.clear();
        receivedNotices.clear();
        // A name holding a format's placeholder shows as it stands.
        c.post(m_notes, {transfer("a %@ b.txt", "peer#x", c.chatType), ""});
        const std::string expected = KXFormat::format(kxText(c.key), {"a %@ b.txt"});
        // Guards the expectation itself. If format() scanned inserted text again, the inner %@
        // would be lost on both sides and the comparison below could still agree. No loop turn is
        // run before the checks: the tip is added within the post.
        ASSERT_NE(expected.find("a %@ b.txt"), std::string::npos);
        EXPECT_EQ(tips, std::vector<std::string>{expected + "|peer#x|" + std::to_string(c.chatType)});
        EXPECT_EQ(receivedNotices,
                  c.tellsTheSender ? std::vector<std::string>{"peer#x|a %@ b.txt"} : std::vector<std::string>{});
    }

    // A failed download's tip carries the reason its row shows.
    tips.clear();
    // The notice's second field picks the text. It was empty in the table, which gave "file
    // Download %@ is error"; with a reason the key ending in ": %@" is used and takes name and
    // reason in that order.
    platform::post(m_notes, KXDownloadFailed{{transfer("big.iso", "peer#x", 0), "Not enough space: 8 MB free"}});
    EXPECT_EQ(tips, std::vector<std::string>{KXFormat::format(kxText("file Download %@ is error: %@"),
                                                              {"big.iso", "Not enough space: 8 MB free"}) +
                                             "|peer#x|0"});

    // A delivered offline file: a one-to-one tip from the notice's fields.
    tips.clear();
    // This notice has no transfer object, just the jid and the file name, so the tip's chat type
    // is not read from anywhere and is expected as 0.
    platform::post(m_notes, KXOfflineFileDelivered{"bob#x", "plan.pdf"});
    EXPECT_EQ(tips,
              std::vector<std::string>{KXFormat::format(kxText("file %@ is Received"), {"plan.pdf"}) + "|bob#x|0"});

    // A post of the name that carries no notice is ignored.
    tips.clear();
    m_notes.post("downloadFinishedNotification", std::make_shared<KXTextObject>("x"));
    EXPECT_TRUE(tips.empty());
    // Last cleared in the table's final round, so this also shows that the failed download and the
    // delivered offline file sent no such message.
    EXPECT_TRUE(receivedNotices.empty());
}

// ---- received files ----

TEST_F(KXMainWindowNoticesTest, AReceivedFileWaitsInTheTransferWindowInsideTheDownloadFolder) {
    const std::string folder = m_home.root() + "/Downloads";
    m_center.setDownloadDir(folder);
    auto file = FileMessageObject::init();
    file->setType(std::string("0"));
    // The name comes from the message and climbs out of the folder. Joined as it stands, it would
    // resolve beside the home root, in .config/autostart; the path offered must keep the last part
    // alone, giving Downloads/x.desktop.
    file->setFilename(std::string("../../.config/autostart/x.desktop"));
    file->setFileid(std::string("fid1"));
    file->setFilePacksize(std::string("10"));
    auto message = std::make_shared<KXMessageData>();
    message->setAttObject(file);
    message->setJid(std::string("bob#x"));
    message->setFromUsrName(std::string("Bob"));

    const auto& transferWindow = m_controller->fileTransferWindowCtrl();
    platform::post(m_notes, KXFileMessageDidArrive{message});
    EXPECT_TRUE(transferWindow.startedSessions().empty());  // on a later turn
    m_loop.runPending();
    ASSERT_EQ(transferWindow.startedSessions().size(), 1u);
    // The window's list holds weak pointers. lock() succeeding shows that something else keeps the
    // session alive after the turn, and the shared pointer then holds it for the checks below.
    const auto offered = transferWindow.startedSessions()[0].lock();
    ASSERT_TRUE(offered);
    // The session's status and the row's "status" are two different scales: 1 here and 0 in the
    // row both describe a transfer that has not begun.
    EXPECT_EQ(offered->status(), 1);               // not started
    ASSERT_EQ(transferWindow.files().size(), 1u);  // a Ready row waiting for the user
    EXPECT_EQ(transferWindow.files()[0].asDictionary()->at("status").toInteger(), 0);
    // A session without a path gives an empty one, which fails the two comparisons instead of
    // throwing. Normalising first resolves any ".." left in the path, so the parent compared is
    // the folder the file would really land in.
    const std::filesystem::path path = offered->fileTransfer()->filePath.value_or("");
    EXPECT_EQ(path.lexically_normal().parent_path(), std::filesystem::path(folder));
    EXPECT_EQ(path.filename(), "x.desktop");
    EXPECT_EQ(m_controller->fileTransferWindowCtrl().timesShown(), 1);

    // With the transfer window's hand-over set, it gets the session instead.
    std::vector<std::shared_ptr<KXFileTransferSession>> started;
    // The hook refers to a local vector, so each loop turn that may call it has to run before the
    // test returns.
    notices.startFiletransfer = [&](const std::shared_ptr<KXFileTransferSession>& s) { started.push_back(s); };
    platform::post(m_notes, KXFileMessageDidArrive{message});
    m_loop.runPending();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->fileTransfer()->jid, "bob#x");

    // A message without a file hands nothing over.
    platform::post(m_notes, KXFileMessageDidArrive{std::make_shared<KXMessageData>()});
    m_loop.runPending();
    EXPECT_EQ(started.size(), 1u);
}

// ---- mail badge ----

TEST_F(KXMainWindowNoticesTest, TheMailBadgeFollowsCountsPushesAndOpeningTheMail) {
    m_center.setIsNotificationOn(false);  // no banners here
    struct Step {
        const char* what;
        std::function<void()> run;
        bool shown;
        std::int64_t count;
    };
    // The rows build on each other and cannot be reordered: 1, then 3, held through 0 and -4, then
    // 4. The refused page uses up the request, so a page taken later clears nothing; the mail has
    // to be asked for again before an answer of true hides the badge. The next push then starts
    // from 1, not from 5.
    const Step steps[] = {
        {"a push with the badge hidden shows 1", [&] { postMail("a", "t", "m1"); }, true, 1},
        {"the core's count", [&] { m_controller->OnUnReadMailNum(3); }, true, 3},
        {"a count of 0 keeps the badge", [&] { m_controller->OnUnReadMailNum(0); }, true, 3},
        {"a negative count keeps the badge", [&] { m_controller->OnUnReadMailNum(-4); }, true, 3},
        {"a push counts one more", [&] { postMail("a", "t", "m2"); }, true, 4},
        {"asking for webmail keeps it until a program takes the page", [&] { m_controller->openSelfMail(); }, true, 4},
        {"no program took the page: the mail is still unread", [&] { postPageHandled(false); }, true, 4},
        {"a page taken later, not asked for by the mail, keeps it", [&] { postPageHandled(true); }, true, 4},
        {"asked again and taken: the badge clears",
         [&] {
             // Request and answer share one step. Split in two, the request alone would leave the
             // badge at 4, as the earlier row shows.
             m_controller->openSelfMail();
             postPageHandled(true);
         },
         false, 0},
        {"the next push shows 1", [&] { postMail("a", "t", "m3"); }, true, 1},
        {"a count past 32 bits is held at the largest", [&] { m_controller->OnUnReadMailNum(std::int64_t(1) << 40); },
         true, INT32_MAX},
        {"a push does not wrap it", [&] { postMail("a", "t", "m4"); }, true, INT32_MAX},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        m_loop.runPending();
        EXPECT_EQ(m_window.mailBadge, step.shown);
        EXPECT_EQ(m_window.mailBadgeCount, step.count);
    }
    // One entry for each openSelfMail() in the steps. The inbox is asked for both times, whether
    // or not a program then takes the page.
    EXPECT_EQ(mails, (std::vector<std::string>{"inbox", "inbox"}));
    EXPECT_EQ(m_sound.played, 4);  // one sound per push ("Sound" is on)
}

TEST_F(KXMainWindowNoticesTest, AnAlertEndedWithOneOpensTheWebmail) {
    // The loop is run before the check for emptiness, so an opening put off to a later turn would
    // be caught too.
    for (const int code : {0, -1, 2, 1000, -1000}) m_controller->alertEnded(code);
    m_loop.runPending();
    EXPECT_TRUE(mails.empty());
    m_controller->alertEnded(1);
    m_loop.runPending();
    EXPECT_EQ(mails, (std::vector<std::string>{"inbox"}));
}

// The arguments 40 and 30 are the extent the badge is fitted into. Its far edges stay put while
// the width changes: 23 + 17 and 16 + 24 both give 40, and 13 + 17 gives 30. A count of 100 gets
// no more room than 10.
TEST(KXMailBadgeGeometryTest, NarrowUpToNineWideFromTen) {
    struct Case {
        std::int64_t count;
        int x, width;
        const char* image;
    };
    const Case cases[] = {
        {1, 23, 17, "hongdian"}, {9, 23, 17, "hongdian"}, {10, 16, 24, "hongdian1"}, {100, 16, 24, "hongdian1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const auto g = KXMainWindowNotices::mailBadgeGeometry(c.count, 40, 30);
        EXPECT_EQ(g.x, c.x);
        EXPECT_EQ(g.y, 13);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, 17);
        EXPECT_EQ(g.imageName, c.image);
    }
}

// ---- activation by kind ----

TEST_F(KXMainWindowNoticesTest, AnActivatedBannerActsByItsKind) {
    std::vector<std::string> transferWindow;
    // The observer writes to a local vector while the center belongs to the fixture, so the token
    // has to be removed before the test ends.
    const auto token = platform::observe<KXShowFileTransferWindow>(
        m_notes, [&](const KXShowFileTransferWindow&) { transferWindow.push_back("shown"); });
    struct Case {
        const char* what;
        platform::Dictionary userInfo;
        std::vector<std::string> opened;
        std::vector<std::string> mails;
        std::size_t transferWindows;
    };
    // The number under "type" decides: 2 opens the conversation from jid and chatType, 4 asks for
    // the transfer window through a notice, 5 opens the mail named by mailid. A jid alone decides
    // nothing: the rows with type 3 and with no type carry one and must have no effect.
    const Case cases[] = {
        {"message", {{"type", 2}, {"jid", "g1"}, {"chatType", 2}}, {"g1|2"}, {}, 0},
        {"file transfer", {{"type", 4}}, {}, {}, 1},
        {"mail", {{"type", 5}, {"mailid", "m9"}, {"from", "a"}}, {}, {"mail m9"}, 0},
        {"other kind", {{"type", 3}, {"jid", "g1"}}, {}, {}, 0},
        {"no kind", {{"jid", "g1"}}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        opened.clear();
        mails.clear();
        transferWindow.clear();
        KXUserNotification banner;
        banner.userInfo = c.userInfo;
        banner.activationType = KXUserNotification::ActivationTypeContentsClicked;
        m_controller->didActivateUserNotification(banner);
        m_loop.runPending();
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(mails, c.mails);
        EXPECT_EQ(transferWindow.size(), c.transferWindows);
    }
    m_notes.removeObserver(token);
}

TEST_F(KXMainWindowNoticesTest, WithTheSessionListWiredClicksOpenAndTipsCount) {
    // The two recorders are dropped so that the real session list set below takes the click and
    // the tip; the checks then read its rows rather than strings.
    notices.displaySession = nullptr;
    notices.addTipsMessage = nullptr;
    // The list asks a fake for group details and looks nobody up, so the
    // process's core stays untouched for the tests after this one.
    KXSessionListController::Services services;
    services.core = std::make_shared<kxsessiontest::FakeSessionCore>();
    services.contactRecord = [](const std::string&, std::uint64_t) { return std::shared_ptr<KXContactData>(); };
    KXSessionListController list(services);
    // The controller is given a plain pointer to a local object. The list goes away at the end of
    // the test, before the fixture's controller does, so the pointer is taken back at the end.
    m_controller->setSessionListController(&list);
    loadWindow();
    // The window has been loaded, perhaps shown, before this point, so just the difference is
    // checked.
    const int shownBefore = m_window.shown;

    KXUserNotification banner;
    banner.userInfo = {{"type", 2}, {"jid", "g1"}, {"chatType", 2}};
    banner.activationType = KXUserNotification::ActivationTypeContentsClicked;
    m_controller->didActivateUserNotification(banner);
    // The conversation was not in the list before: the click has to add the row and select it.
    // That selection matters further down, where peer#x is not the open conversation and its tip
    // therefore counts as unread.
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.sessionIDList().front()->jid(), "g1");
    EXPECT_EQ(list.selectedSessionID(), list.sessionIDList().front());
    EXPECT_EQ(m_controller->statusType(), 3);  // the chat shows
    EXPECT_EQ(m_window.shown, shownBefore + 1);

    // A tip for a conversation not open is kept there and counted.
    platform::post(m_notes, KXUploadCancelled{{transfer("a.txt", "peer#x", 0), ""}});
    const auto session = list.sessionWithJID("peer#x");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->unreadnum(), 1u);
    ASSERT_EQ(session->tipsMessage().size(), 1u);
    EXPECT_EQ(session->tipsMessage()[0], KXFormat::format(kxText("file upload %@ is cancel"), {"a.txt"}));
    m_controller->setSessionListController(nullptr);
}

namespace {

// A chat pane that notes, at each scroll, the rows the session list has.
class KXReplyChatPane : public KXChattingPane {
public:
    // Writes -1 when no list was set, which keeps that case apart from a list with 0 rows.
    void scrollToBottom() override { rowsAtScroll.push_back(list ? list->rowCount() : -1); }
    const KXSessionListController* list = nullptr;
    std::vector<int> rowsAtScroll;
};

class KXReplyParts : public KXMainWindowParts {
public:
    std::unique_ptr<KXChattingPane> makeChattingViewController(KXMainWindowController&) override {
        auto pane = std::make_unique<KXReplyChatPane>();
        // Ownership goes to the controller with the return; this plain pointer lets the test reach
        // the pane and is good only as long as the controller keeps it.
        made = pane.get();
        return pane;
    }
    KXReplyChatPane* made = nullptr;
};

}  // namespace

TEST_F(KXMainWindowControllerTest, ABannerReplyIsSentListedAndTheLogScrolledToIt) {
    auto parts = std::make_shared<KXReplyParts>();
    KXMainWindowController::Environment env = environment();
    env.parts = parts;
    // A new controller is needed because the parts are passed in through its environment;
    // replacing them afterwards would leave the pane made by the first one.
    m_controller = std::make_unique<KXMainWindowController>(env);
    KXSessionListController::Services services;
    services.core = std::make_shared<kxsessiontest::FakeSessionCore>();
    services.contactRecord = [](const std::string&, std::uint64_t) { return std::shared_ptr<KXContactData>(); };
    KXSessionListController list(services);
    // The pane is used right after the controller is built and before loadWindow(), so the
    // controller has to ask for it in its constructor; otherwise made would still be null here.
    parts->made->list = &list;
    m_controller->setSessionListController(&list);
    loadWindow();
    std::vector<KXMessageData> sent;
    KXMainWindowNotices::of(*m_controller).sendMessage = [&](KXMessageData& message,
                                                             std::function<void(const JournalWrite&)> settled) {
        sent.push_back(message);
        if (settled) settled(JournalWrite{});
    };

    m_controller->onReplyMessage("on my way", "g1", 2);
    // On a later turn: sent, listed, then the log scrolled to it.
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(parts->made->rowsAtScroll.empty());
    m_loop.runPending();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].msgContent(), "on my way");
    // A single scroll, with one row already in the list. A 0 would mean the log was scrolled
    // before the conversation was listed, and a second entry that it was scrolled twice.
    EXPECT_EQ(parts->made->rowsAtScroll, std::vector<int>{1});
    EXPECT_EQ(list.sessionIDList().front()->jid(), "g1");
    m_controller->setSessionListController(nullptr);
}

// A reply the core could not keep was not sent: nothing is listed or
// scrolled to, and a tip in its conversation says so, with the reply's text
// and why.
TEST_F(KXMainWindowNoticesTest, ABannerReplyTheCoreCannotKeepIsNotListedAndATipSaysWhy) {
    // The core's answer for a full disk. The path names the file, while the tip is expected to
    // name its directory. The reason is formatted first and then inserted as the second argument
    // of "reply not sent %@ %@".
    JournalWrite full;
    full.kept = false;
    full.error = ENOSPC;
    full.path = "/home/zs/.local/share/KX/zhangsan/KXUnconfirmedLines.dat";
    notices.sendMessage = [this, full](KXMessageData& message, std::function<void(const JournalWrite&)> settled) {
        sent.push_back(message);
        settled(full);
    };
    m_controller->onReplyMessage("on my way", "g1", 2);
    m_loop.runPending();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0], KXFormat::format(kxText("reply not sent %@ %@"),
                                        {"on my way", KXFormat::format(kxText("line not kept disk full %@"),
                                                                       {"/home/zs/.local/share/KX/zhangsan"})}) +
                           "|g1|2");
    // The key holds "disk full" but not "is full", so this passes only when a real text was found
    // for it. The comparison above would also hold if both sides carried the bare key.
    EXPECT_NE(tips[0].find("is full"), std::string::npos) << tips[0];
}

// ---- banners ----

class KXMainWindowBannerTest : public KXMainWindowNoticesTest {
protected:
    // Runs after the constructors, so the recorders are set and the window is loaded by now. The
    // server announces inline-reply and body-markup, which the tests below rely on for the reply
    // action and the escaped bodies. If it does not start, the fatal assertion keeps the test body
    // from running.
    void SetUp() override {
        ASSERT_TRUE(
            server.start("notification_daemon", "{\"capabilities\": \"body body-markup actions inline-reply\"}"))
            << server.error();
        notices.bannerCenter().setFallback(&fallback);
        m_center.setIsNotificationOn(true);
        head = QImage(48, 48, QImage::Format_ARGB32);
        head.fill(Qt::red);
    }
    // Runs the main loop's turns and the bus until `count` banners reached
    // the server (or a little longer when none are expected).
    std::vector<kxbannertest::NotifyCall> bannersAfter(std::size_t count) {
        std::vector<kxbannertest::NotifyCall> calls;
        waitUntil(
            [&] {
                m_loop.runPending();
                calls = server.notifyCalls();
                // With a count of 0 this stays false, so the wait runs its full 500 ms and an
                // empty result means that nothing came in that time. Otherwise it ends as soon as
                // enough banners are there, or after 5 s with what has arrived.
                return calls.size() >= count && count > 0;
            },
            count == 0 ? 500 : 5000);
        return calls;
    }

    NotificationServer server;
    RecordingFallback fallback;
};

TEST_F(KXMainWindowBannerTest, EachKindGivesItsBanner) {
    // The last argument lists the picture codes in the text. Both "AbC-1" and "abc-1" must turn
    // into the picture text, so the match ignores case.
    auto message = KXMainWindowControllerTest::message(2, "look <here> AbC-1 and abc-1", {"abc-1"});
    message->setJid(std::string("g1"));
    message->setFromUsrName(std::string("Ann & co"));
    postMessage(message);
    postMail("boss@x", "<urgent>", "m7");
    // Kinds with nothing to show raise no banner.
    m_controller->showUserNotificationCenter(4, {});
    m_controller->showUserNotificationCenter(3, {});

    const auto calls = bannersAfter(2);
    ASSERT_EQ(calls.size(), 2u);
    const std::string picture = kxText("[picture]");
    // The title goes out as it stands, with a bare "&", while "<here>" in the body is escaped,
    // because markup is read in the body alone.
    EXPECT_EQ(calls[0].summary, QStringLiteral("Ann & co"));
    EXPECT_EQ(calls[0].body, QString::fromStdString("look &lt;here&gt; " + picture + " and " + picture));
    // Actions are a flat list of key and label pairs. "default" is the click on the banner itself
    // and has an empty label; the second pair is the visible button, a reply field here and "read"
    // for a mail.
    EXPECT_EQ(calls[0].actions, (QStringList{"default", "", "inline-reply", QString::fromStdString(kxText("reply"))}));
    ASSERT_TRUE(calls[0].image.has_value());
    EXPECT_EQ(calls[0].image->width, 48);

    EXPECT_EQ(calls[1].summary, QString::fromStdString(KXFormat::format(kxText("from:%@"), {"boss@x"})));
    EXPECT_EQ(calls[1].body,
              QString::fromStdString(KXFormat::format(kxText("topic:%@"), {"<urgent>"})).toHtmlEscaped());
    EXPECT_EQ(calls[1].actions, (QStringList{"default", "", "action", QString::fromStdString(kxText("read"))}));
    // The fixture's head image is set, yet a mail's banner carries none: the picture belongs to
    // messages.
    EXPECT_FALSE(calls[1].image.has_value());
    EXPECT_TRUE(fallback.messages.empty());
}

TEST_F(KXMainWindowBannerTest, NoBannerWithNotificationOffOrForAOneToOneChatInTheKeyWindow) {
    struct Case {
        const char* what;
        bool notificationOn;
        bool keyWindow;
        std::uint64_t chatType;
    };
    const Case cases[] = {
        {"switch off, one-to-one", false, false, 0},
        {"switch off, group", false, false, 2},
        {"key window, one-to-one", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_center.setIsNotificationOn(c.notificationOn);
        m_window.keyWindow = c.keyWindow;
        postMessage(KXMainWindowControllerTest::message(c.chatType, "hi"));
    }
    m_center.setIsNotificationOn(false);
    postMail("a", "b", "m1");
    // One wait covers all four posts, the three messages of the table and the mail.
    EXPECT_TRUE(bannersAfter(0).empty());
    EXPECT_TRUE(fallback.messages.empty());

    // Switched on again, outside the key window: the banner comes.
    m_center.setIsNotificationOn(true);
    m_window.keyWindow = false;
    postMessage(KXMainWindowControllerTest::message(0, "hi"));
    EXPECT_EQ(bannersAfter(1).size(), 1u);
}

// While the process is on its way out no banner is shown, also none of a
// line that came before and waits for its turn (a flood of lines held the
// way out a second behind its banners); a quit given up shows them again.
TEST_F(KXMainWindowBannerTest, NoBannerWhileTheQuitIsUnderWayAndAgainOnceItIsGivenUp) {
    // No loop turn is run after this post, so its banner is still waiting when the quit is
    // announced. Running the loop here would show it and miss the case.
    postMessage(KXMainWindowControllerTest::message(2, "before the quit"));
    platform::post(m_notes, KXQuitUnderWay{true});
    postMessage(KXMainWindowControllerTest::message(2, "during the quit"));
    EXPECT_TRUE(bannersAfter(0).empty());
    EXPECT_TRUE(fallback.messages.empty());

    platform::post(m_notes, KXQuitUnderWay{false});
    postMessage(KXMainWindowControllerTest::message(2, "after the quit was given up"));
    const auto calls = bannersAfter(1);
    ASSERT_EQ(calls.size(), 1u);
    // The body shows that this is the new line, and not one of the two held back earlier and let
    // out once the quit was given up.
    EXPECT_EQ(calls[0].body, QStringLiteral("after the quit was given up"));
}

TEST_F(KXMainWindowBannerTest, AClickOpensTheConversationAndAReplyIsSentToIt) {
    auto message = KXMainWindowControllerTest::message(1, "hi");
    message->setJid(std::string("d1"));
    postMessage(message);
    ASSERT_EQ(bannersAfter(1).size(), 1u);
    const int shownBefore = m_window.shown;

    for (const char* key : {"default", "action"}) {
        SCOPED_TRACE(key);
        opened.clear();
        ASSERT_TRUE(server.emitActionInvoked(1, key)) << server.error();
        // The loop's turns are not run here: the click opens the conversation as soon as the
        // signal arrives. The reply further down is sent on a later turn, so its wait has to run
        // the loop.
        ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
        EXPECT_EQ(opened, std::vector<std::string>{"d1|1"});
    }
    EXPECT_EQ(m_window.shown, shownBefore + 2);

    ASSERT_TRUE(server.emitReplied(1, "on my way <3"));
    ASSERT_TRUE(waitUntil([&] {
        m_loop.runPending();
        return !sent.empty();
    }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].jid(), "d1");
    // The text is sent as typed. Escaping belongs to the banner's body and must not reach the
    // message.
    EXPECT_EQ(sent[0].msgContent(), "on my way <3");
    EXPECT_EQ(sent[0].chatType(), 1u);
    EXPECT_TRUE(sent[0].isSendFromSelf());
    EXPECT_EQ(sent[0].fromUsrName(), kxText("me"));
    EXPECT_TRUE(sent[0].piclist().empty());
    EXPECT_TRUE(sent[0].msgCreateTime().has_value());
    // The vector was cleared at the start of the second round, so the one entry left is that of
    // the "action" click.
    EXPECT_EQ(opened.size(), 1u);  // a reply opens nothing
}

TEST_F(KXMainWindowBannerTest, TheMailBannerOpensItsMailAndClearsTheBadge) {
    postMail("boss@x", "plan", "m7");
    ASSERT_EQ(bannersAfter(1).size(), 1u);
    EXPECT_TRUE(m_window.mailBadge);
    ASSERT_TRUE(server.emitActionInvoked(1, "default"));
    ASSERT_TRUE(waitUntil([&] {
        m_loop.runPending();
        return !mails.empty();
    }));
    EXPECT_EQ(mails, std::vector<std::string>{"mail m7"});
    // Same rule as for the inbox: opening the mail is a request, and the count goes once the
    // desktop answers that a program took the page.
    EXPECT_TRUE(m_window.mailBadge);  // until a program takes the page
    postPageHandled(true);
    m_loop.runPending();
    EXPECT_FALSE(m_window.mailBadge);
    EXPECT_EQ(m_window.mailBadgeCount, 0);
}

TEST_F(KXMainWindowBannerTest, WithNoServerTheBannerGoesToTheFallback) {
    server.buses().stopMocks();
    // Shortens the wait for a server that no longer answers, so the fallback is reached well
    // within the time waitUntil allows.
    notices.bannerCenter().setCallTimeout(300);
    postMessage(KXMainWindowControllerTest::message(0, "hi"));
    ASSERT_TRUE(waitUntil([&] {
        m_loop.runPending();
        return !fallback.messages.empty();
    }));
    EXPECT_EQ(fallback.messages[0], std::make_pair(std::string("X"), std::string("hi")));
    notices.bannerCenter().activateFallbackMessage();
    // Activating the fallback's message ends in the same hook as a click on a server's banner. The
    // jid "peer" comes from the message() helper, since this test sets none.
    EXPECT_EQ(opened, std::vector<std::string>{"peer|0"});
}

}  // namespace kxnoticestest
