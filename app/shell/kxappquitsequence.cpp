// KXAppQuitSequence: the end of the process — the transfer check and its
// quit sheet, the stream's end while signed in, the change of account with
// its relaunch, and the last write of the roster cache.
#include "app/shell/kxappquitsequence.h"

#include <utility>

#include "app/common/kxcommonnotices.h"
#include "app/common/kxshellalerts.h"
#include "app/common/kxtext.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/shell/kxappavailabilitycore.h"
#include "app/shell/kxquitsignals.h"
#include "app/shell/kxrelauncher.h"
#include "app/storage/kxcoredatastorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmpptoolkit.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"

namespace {
// Not localized: the sheet's informative text stands as it is.
const char* const kKXQuitSheetText = "目前尚未完成文件传输, 如退出客户端将导致文件传输失败。\n是否退出。";
constexpr int kKXTransferRunning = 2;
}  // namespace

KXAppQuitSequence::KXAppQuitSequence(Environment environment) : m_env(std::move(environment)) {}

platform::UserDefaults& KXAppQuitSequence::defaults() const {
    return m_env.defaults ? *m_env.defaults : platform::UserDefaults::standardUserDefaults();
}

KXServiceCenter& KXAppQuitSequence::serviceCenter() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

KXAppAvailabilityCore& KXAppQuitSequence::availabilityCore() const {
    return m_env.availabilityCore ? *m_env.availabilityCore : KXAppAvailabilityCore::proxyCore();
}

bool KXAppQuitSequence::askAboutUnstoredWrites() {
    return m_env.askAboutUnstoredWrites && m_env.askAboutUnstoredWrites(!m_bySignal);
}

void KXAppQuitSequence::terminate() {
    if (m_terminated || m_terminationPending) return;
    switch (applicationShouldTerminate()) {
    case TerminateNow: finishTermination(); break;
    case TerminateLater: m_terminationPending = true; break;
    case TerminateCancel: break;
    }
}

void KXAppQuitSequence::terminateBySignal() {
    m_bySignal = true;
    if (m_terminated) return;
    if (!m_terminationPending) {
        terminate();
        return;
    }
    // A question up waits for nobody now: it goes, answered as its quit.
    if (m_quitSheetAsked) {
        m_quitSheetAsked = false;
        if (m_env.alerts) m_env.alerts->withdrawSheet(m_quitSheetTicket);
        m_quitSheetTicket = 0;
        platform::postOnMainThread(KXCancelAllFileTransfers{true});
        return;
    }
    if (m_env.withdrawUnstoredWritesQuestion && m_env.withdrawUnstoredWritesQuestion()) {
        defaults().synchronize();
        replyToApplicationShouldTerminate(true);
    }
    // Otherwise the stream's end or the transfers' stop is under way; it
    // goes on without asking.
}

KXAppQuitSequence::TerminateReply KXAppQuitSequence::applicationShouldTerminate() {
    for (const auto& session : serviceCenter().fileTransferSessionList()) {
        if (session && session->status() == kKXTransferRunning) {
            // By a signal the transfers stop as the sheet's "True" stops them.
            if (m_bySignal) {
                platform::postOnMainThread(KXCancelAllFileTransfers{true});
                return TerminateLater;
            }
            std::weak_ptr<bool> alive = m_alive;
            m_quitSheetAsked = true;
            platform::MainLoop::instance().post([this, alive] {
                if (!alive.expired() && m_quitSheetAsked) showQuitSheet();
            });
            return TerminateLater;
        }
    }
    if (availabilityCore().isLoggedIn()) {
        endStreamThenTerminate();
        return TerminateLater;
    }
    serviceCenter().saveData();
    // Messages the stores could not save: the person decides.
    if (askAboutUnstoredWrites()) return TerminateLater;
    defaults().synchronize();
    return TerminateNow;
}

void KXAppQuitSequence::endStreamThenTerminate() {
    // What was received so far is committed first: the receipts of its
    // lines still go out before the stream's end.
    platform::post(platform::NotificationCenter::defaultCenter(), KXQuitUnderWay{true});
    serviceCenter().saveData();
    KXCoreDataStorage::saveData();
    std::weak_ptr<bool> alive = m_alive;
    availabilityCore().endStream([this, alive] {
        // On a later turn: the lines read until the service closed the
        // stream were announced before, and are stored now.
        platform::MainLoop::instance().post([this, alive] {
            if (alive.expired()) return;
            serviceCenter().saveData();
            KXCoreDataStorage::saveData();
            // Messages the stores could not save even now: the person
            // decides.
            if (askAboutUnstoredWrites()) return;
            defaults().synchronize();
            replyToApplicationShouldTerminate(true);
        });
    });
}

void KXAppQuitSequence::showQuitSheet() {
    if (!m_env.alerts) return;
    std::weak_ptr<bool> alive = m_alive;
    m_quitSheetTicket = m_env.alerts->showWithdrawableSheet(
        kxText("Deal,"), kKXQuitSheetText, kxText("False"), kxText("True"), [this, alive](int returnCode) {
            if (alive.expired()) return;
            m_quitSheetAsked = false;
            m_quitSheetTicket = 0;
            if (returnCode == 1) {
                replyToApplicationShouldTerminate(false);
                return;
            }
            platform::postOnMainThread(KXCancelAllFileTransfers{true});
        });
}

void KXAppQuitSequence::handlerCancelAllFileTransferFinished() {
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive] {
        if (alive.expired()) return;
        if (availabilityCore().isLoggedIn()) {
            endStreamThenTerminate();
            return;
        }
        serviceCenter().saveData();
        if (askAboutUnstoredWrites()) return;
        defaults().synchronize();
        replyToApplicationShouldTerminate(true);
    });
}

void KXAppQuitSequence::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!m_terminationPending) return;
    m_terminationPending = false;
    if (shouldTerminate) {
        finishTermination();
    } else {
        m_restart = false;  // a change of account given up stays given up
        platform::post(platform::NotificationCenter::defaultCenter(), KXQuitUnderWay{false});
    }
}

void KXAppQuitSequence::switchAccount() {
    m_restart = true;
    defaults().setBool(true, "switchAccount");
    terminate();
}

// Saved and synchronised already: write the roster cache, give up the
// single-instance socket so the new instance can take it, ask for the new
// instance (it runs once this one has finished), and end the event loop.
void KXAppQuitSequence::finishTermination() {
    m_terminated = true;
    if (m_env.applicationWillTerminate) m_env.applicationWillTerminate();
    if (m_env.releaseSingleInstance) m_env.releaseSingleInstance();
    if (m_restart && m_env.relauncher) m_env.relauncher->relaunch();
    if (m_env.quitApplication) m_env.quitApplication();
}

// The write runs on the core's default queue while the main thread waits for
// it, answering the quit backstop while the queue's thread keeps at it: with
// a large organisation on a busy machine it takes many seconds.
void KXAppQuitSequence::writeRosterCache() {
    const auto core = KXCoreManager::sharedInstance();
    if (!core->canUpdateRoster()) return;
    auto step = std::make_shared<KXQuitStep>();
    core->defualtQueue()->callInDispatchQueue([core, step] {
        step->begin();
        const auto toolkit = XmppToolkit::instance();
        core->cachedRosterMap(toolkit->rosterMapSnapshot(), toolkit->rosterVersion());
        step->end();
    });
    step->wait();
}
