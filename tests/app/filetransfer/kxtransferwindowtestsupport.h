#pragma once
// What the transfer window's tests share: a scripted transfer work (the test
// plays the upload or download and its reports), a fake window, and a
// fixture with a service centre in a private home, the virtual-time main
// loop and a notification centre that records the transfer notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/filetransfer/kxfiletransferrecord.h"
#include "app/filetransfer/kxfiletransfersession.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

namespace kxtransfertest {

using namespace std::chrono_literals;

// A work the test drives: it records starts, cancels and its end, and
// reports what the test tells it to.
class ScriptedWork : public KXFileTransferWork {
public:
    struct Log {
        int starts = 0;
        int cancels = 0;
        bool destroyed = false;
        KXFileTransferWork::Reports reports;
        std::uint64_t initial = 0;
        // Whether a failed work can go on, and how often it was asked to.
        bool retryable = false;
        int retries = 0;
    };
    explicit ScriptedWork(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    ~ScriptedWork() override { m_log->destroyed = true; }
    std::uint64_t initialTotalBytes() const override { return m_log->initial; }
    void start(Reports reports) override {
        ++m_log->starts;
        m_log->reports = std::move(reports);
    }
    void cancel() override { ++m_log->cancels; }
    bool canRetry() const override { return m_log->retryable; }
    bool retry() override {
        ++m_log->retries;
        return m_log->retryable;
    }

private:
    std::shared_ptr<Log> m_log;
};

// A session on a scripted work, with the work's log.
struct ScriptedSession {
    std::shared_ptr<KXFileTransferOfflineSession> session;
    std::shared_ptr<ScriptedWork::Log> log;

    void progress(std::uint64_t bytes, const std::string& speed = "85.3 KB/s") const {
        log->reports.progress(bytes, speed);
    }
    void completed() const { log->reports.completed(); }
    void failed(KXTransferFailure::Kind kind = KXTransferFailure::Kind::Other, const std::string& detail = {}) const {
        log->reports.failed(KXTransferFailure::of(kind, "scripted failure", detail));
    }
};

inline std::shared_ptr<KXFileTransfer> makeTransfer(bool upload, std::uint64_t size, const std::string& name,
                                                    std::vector<std::string> files = {}) {
    auto transfer = std::make_shared<KXFileTransfer>();
    transfer->isUpload = upload;
    transfer->filePacketSize = size;
    transfer->fileName = name;
    transfer->filePath = "/tmp/kx-transfer-test/" + name;
    transfer->fileID = "FID-" + name;
    transfer->userName = "Bob";
    transfer->jid = "bob#x";
    transfer->files = std::move(files);
    return transfer;
}

inline ScriptedSession makeSession(std::shared_ptr<KXFileTransfer> transfer) {
    ScriptedSession made;
    made.log = std::make_shared<ScriptedWork::Log>();
    made.session =
        std::make_shared<KXFileTransferOfflineSession>(std::move(transfer), std::make_unique<ScriptedWork>(made.log));
    return made;
}

class FakeTransferWindow : public KXFiletransferWindow {
public:
    int shows = 0;
    std::vector<bool> toolbarCurrent;
    std::vector<std::string> selectedItems;
    std::vector<MenuState> menus;

    void showWindow() override { ++shows; }
    void setToolbarImages(bool currentShown) override { toolbarCurrent.push_back(currentShown); }
    void setSelectedToolbarItem(const std::string& identifier) override { selectedItems.push_back(identifier); }
    void popUpMenu(const MenuState& menu) override { menus.push_back(menu); }
};

class TransferWindowTest : public ::testing::Test {
protected:
    TransferWindowTest() {
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        center = std::make_unique<KXServiceCenter>(*defaults);
        center->setCurrentLoginUserName("alice");
        for (const char* name : kNotifications)
            tokens.push_back(notes.addObserver(name, [this](const platform::Notification& note) {
                posted.push_back(note.name);
                const KXTransferEnded* end = transferEndOf(note);
                postedObjects.push_back(end ? end->transfer : nullptr);
                postedReasons.push_back(end ? end->reason : std::string());
            }));
    }
    ~TransferWindowTest() override {
        controller.reset();
        for (auto token : tokens) notes.removeObserver(token);
    }

    // A controller on the centre, loaded as the main window does, with the
    // fake window shown (the window's first showing).
    KXFiletransferWindowController& makeController(bool showWindow = true) {
        KXFiletransferWindowController::Environment env;
        env.serviceCenter = center.get();
        env.notificationCenter = &notes;
        env.openFile = [this](const std::string& path) { opened.push_back(path); };
        env.revealFile = [this](const std::string& path) { revealed.push_back(path); };
        env.trace = [this](const std::string& line) { traces.push_back(line); };
        controller = std::make_unique<KXFiletransferWindowController>(std::move(env));
        controller->setWindow(&window);
        controller->loadData();
        if (showWindow) controller->showWindow();
        return *controller;
    }
    // The row status of current row i.
    std::int64_t rowStatus(std::size_t i) const { return KXFileTransferRecord::status(controller->files().at(i)); }
    // Lists the session and runs the turn that shows the window.
    void list(const ScriptedSession& made) {
        controller->startFiletransfer(made.session);
        loop.runPending();
    }

    // The end a notice of the window carries, whichever it is; null for
    // another notification.
    static const KXTransferEnded* transferEndOf(const platform::Notification& note) {
        if (const auto* end = platform::noticeOf<KXUploadFinished>(note)) return end;
        if (const auto* end = platform::noticeOf<KXUploadCancelled>(note)) return end;
        if (const auto* end = platform::noticeOf<KXUploadFailed>(note)) return end;
        if (const auto* end = platform::noticeOf<KXUploadFileMissing>(note)) return end;
        if (const auto* end = platform::noticeOf<KXDownloadFinished>(note)) return end;
        if (const auto* end = platform::noticeOf<KXDownloadCancelled>(note)) return end;
        if (const auto* end = platform::noticeOf<KXDownloadFailed>(note)) return end;
        return nullptr;
    }

    static constexpr const char* kNotifications[] = {
        "uploadFinishedNotification",          "uploadCancelNotification",     "uploadErrorNotification",
        "uploadErrorFileNotExistNotification", "downloadFinishedNotification", "downloadCancelNotification",
        "downloadErrorNotification",           "stopAllTransferFinished"};

    TempHomeFolder home{"kx-transferwindow"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop, true};
    platform::NotificationCenter notes;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    FakeTransferWindow window;
    std::unique_ptr<KXFiletransferWindowController> controller;
    std::vector<platform::NotificationCenter::ObserverToken> tokens;
    std::vector<std::string> posted;
    std::vector<std::shared_ptr<KXFileTransfer>> postedObjects;
    // The reason each notification carried ("" for none).
    std::vector<std::string> postedReasons;
    std::vector<std::string> opened;
    std::vector<std::string> revealed;
    std::vector<std::string> traces;
};

}  // namespace kxtransfertest
