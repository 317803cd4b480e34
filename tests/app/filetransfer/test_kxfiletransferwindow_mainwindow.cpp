// The transfer window as the main window holds it, in virtual time: an
// offered file waits Ready for the user, going offline stops the running
// transfers (and only those) and each stop becomes a tip line in its
// conversation.
#include "app/common/kxformat.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxtext.h"
#include "app/filetransfer/kxfiletransferrecord.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/main/kxmainnotices.h"
#include "app/main/kxmainwindownotices.h"
#include "core/model/filemessageobject.h"
#include "platform/notice.h"
#include "tests/app/filetransfer/kxtransferwindowtestsupport.h"
#include "tests/app/main/kxmainwindowtestsupport.h"

namespace {

using namespace std::chrono_literals;

class TransferWindowInMainWindowTest : public KXMainWindowControllerTest {
protected:
    void SetUp() override {
        KXMainWindowControllerTest::SetUp();
        m_center.setCurrentLoginUserName("alice");
        m_center.setDownloadDir(m_home.root() + "/Downloads");
        KXMainWindowNotices::of(*m_controller).addTipsMessage =
            [this](const std::string& tip, const std::string& jid, std::int32_t) { tips.push_back(jid + ": " + tip); };
    }
    KXFiletransferWindowController& transfers() { return m_controller->fileTransferWindowCtrl(); }
    void offer(const std::string& name) {
        auto file = FileMessageObject::init();
        file->setType(std::string("0"));
        file->setFilename(name);
        file->setFileid("fid-" + name);
        file->setFilePacksize(std::string("10"));
        auto message = std::make_shared<KXMessageData>();
        message->setAttObject(file);
        message->setJid(std::string("bob#x"));
        message->setFromUsrName(std::string("Bob"));
        platform::post(m_notes, KXFileMessageDidArrive{message});
        m_loop.runPending();
    }
    std::vector<std::string> tips;
};

TEST_F(TransferWindowInMainWindowTest, AnOfferWaitsReadyAndGoingOfflineStopsOnlyTheRunning) {
    offer("plan.pdf");
    ASSERT_EQ(transfers().files().size(), 1u);
    EXPECT_EQ(KXFileTransferRecord::status(transfers().files()[0]), KXFileTransferRecord::kReady);
    EXPECT_EQ(KXFileTransferRecord::way(transfers().files()[0]), false);
    EXPECT_EQ(transfers().timesShown(), 1);  // the window came to the front
    m_loop.advance(10s);
    EXPECT_EQ(transfers().sessionArray()[0]->status(), 1);  // nothing starts it but the user

    // An upload the window starts, then the user goes offline.
    const kxtransfertest::ScriptedSession upload =
        kxtransfertest::makeSession(kxtransfertest::makeTransfer(true, 100, "minutes.docx"));
    transfers().startFiletransfer(upload.session);
    m_loop.runPending();
    m_loop.advance(500ms);
    ASSERT_EQ(upload.session->status(), 2);
    m_center.setCurrentkind(6);
    m_loop.runPending();
    EXPECT_EQ(upload.session->status(), KXFileTransferOfflineSession::kCancelled);
    EXPECT_EQ(KXFileTransferRecord::status(transfers().files()[0]), KXFileTransferRecord::kCancelled);
    EXPECT_EQ(transfers().sessionArray()[1]->status(), 1);  // the offer still waits
    EXPECT_EQ(tips, std::vector<std::string>{"bob#x: " +
                                             KXFormat::format(kxText("file upload %@ is cancel"), {"minutes.docx"})});
    // Offline again with nothing running: no request, no tip.
    m_center.setCurrentkind(1);
    m_center.setCurrentkind(6);
    m_loop.advance(3s);
    EXPECT_EQ(tips.size(), 1u);
}

}  // namespace
