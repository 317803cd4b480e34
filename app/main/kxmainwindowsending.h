#pragma once
// What the main window's sending keeps (kxmainwindowcontroller_sending.cpp):
// the worker that walks chosen folders, and the calls the sending makes
// outside the controller, each replaceable by a test (empty: the process's
// own).
//
// Limits of one file send: at most 200 files, counted through the whole
// subtree of every chosen folder (folders and entries named ".DS_Store" are
// not counted; a link to a regular file counts as that file, any other link
// counts nothing and none is followed into a folder), at most 2 GiB in all
// (exactly 2 GiB passes), and at least one file of at least one byte. Sizes
// come from the file system; nothing is read. The walk stops at the first
// entry it cannot read and at the 201st file.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/kxnotificationobjects.h"
#include "platform/object.h"

class KXContactData;
class KXFileTransferSession;
class KXMainWindowController;
class KXMessageData;

namespace platform {
class DispatchQueue;
}

class KXMainWindowSending {
public:
    static constexpr std::uint64_t kMaxFileCount = 200;
    static constexpr std::uint64_t kMaxTotalBytes = 2147483648ULL;

    KXMainWindowSending() = default;
    // Waits for a walk under way; its result is dropped.
    ~KXMainWindowSending();
    KXMainWindowSending(const KXMainWindowSending&) = delete;
    KXMainWindowSending& operator=(const KXMainWindowSending&) = delete;
    // The state of `controller`, made on first use.
    static KXMainWindowSending& of(KXMainWindowController& controller);

    // What a walk over the chosen items found.
    struct FileCount {
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
        // The chosen item that could not be read (its path), if any.
        std::optional<std::string> unreadable;
    };
    // Walks `paths` in order; blocking (the controller runs it on its
    // worker). Stops at the first unreadable item and above 200 files.
    static FileCount countFiles(const std::vector<std::string>& paths);
    // The localized key of the refusal for a count, or none: unreadable,
    // then too many files, then too many bytes, then nothing to send.
    static std::optional<std::string> refusalKey(const FileCount& count);

    // The worker of the folder walks (made on first use).
    platform::DispatchQueue& worker();

    // ---- calls outside the controller (empty: the process's own) ----
    // The message service: a typed message, a file message.
    std::function<void(KXMessageData& message)> sendMessage;
    std::function<void(KXMessageData& message)> sendFileMessage;
    // The conversation's record (the contact service).
    std::function<std::shared_ptr<KXContactData>(const std::string& jid, std::uint64_t type)> contactWithJid;
    // Seconds since 2001-01-01 (empty: the clock).
    std::function<double()> now;

private:
    std::shared_ptr<platform::DispatchQueue> m_worker;
};
