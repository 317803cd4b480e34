#pragma once
// The main window's sending (the main window controller owns one, and its
// typing-logic and file-sending calls forward here): typed messages with
// their pictures stored in the account folder, the tips the typing logic
// asks for, files chosen or dropped in the chat pane (checked on a worker,
// refused with a sheet or handed to the transfer window) and the file
// message after an upload. It keeps the worker that walks chosen folders;
// the calls it makes outside the main window are each replaceable by a test
// (empty: the process's own).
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

#include "app/chat/kxchatnotices.h"
#include "app/chat/kxrichtextcontent.h"
#include "app/common/kxalivetoken.h"
#include "app/common/kxnotificationobjects.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "platform/object.h"

class KXChattingPane;
class KXContactData;
class KXFileTransfer;
class KXFileTransferSession;
class KXFiletransferWindowController;
class KXMainWindowController;
class KXMainWindowSessions;
class KXMessageData;
class KXServiceCenter;
class KXShellAlerts;
struct JournalWrite;
struct LinesLeftSent;

namespace platform {
class DispatchQueue;
}

class KXMainWindowSending {
public:
    static constexpr std::uint64_t kMaxFileCount = 200;
    static constexpr std::uint64_t kMaxTotalBytes = 2147483648ULL;

    // What the sending works with (given by its owner).
    struct Environment {
        // Null: the process's service centre.
        KXServiceCenter* serviceCenter = nullptr;
        // The chat pane: its conversation, its tips, scrolled to a message
        // sent.
        KXChattingPane* chattingViewController = nullptr;
        // The transfer window, given the uploads.
        KXFiletransferWindowController* fileTransferWindowCtrl = nullptr;
        // The session list's part, listing the messages sent (null: none).
        KXMainWindowSessions* sessions = nullptr;
        // The sheets of refused file sends; null: none shown.
        KXShellAlerts* alerts = nullptr;
    };

    explicit KXMainWindowSending(Environment environment);
    // Waits for a walk under way; its result is dropped.
    ~KXMainWindowSending();
    KXMainWindowSending(const KXMainWindowSending&) = delete;
    KXMainWindowSending& operator=(const KXMainWindowSending&) = delete;
    // The sending of `controller`.
    static KXMainWindowSending& of(KXMainWindowController& controller);

    // ---- typed messages ----
    // Sends the chat pane's conversation the text, listed and scrolled to
    // once the core has kept it; false when no conversation is open or a
    // picture could not be stored (a tip says so). A line the core could
    // not keep was not sent: what the input held when it was sent goes
    // back in front of that conversation's input, with a tip.
    bool onSendMessage(const KXRichTextContent& text);
    void onshowMessageTips(const std::string& text);
    // The text to send: emoticons as their codes, each picture as a new id
    // whose file is put into the account folder under a type the core
    // uploads: "<id>.<source extension>" in lower case for a .jpg, .jpeg,
    // .png, .gif, .bmp or .ico file, else "<id>.png" (picture data, and files
    // of any other type decoded and written as PNG); the ids in `piclist`, in
    // text order. None when a picture could not be stored or decoded (nothing
    // is listed then).
    std::optional<std::string> convertMessage(const KXRichTextContent& text, std::vector<std::string>& piclist);

    // ---- files ----
    // The chosen files of the chat pane's conversation (not oneself),
    // checked on a later turn.
    void handleSendFile(const KXSendFiles& notice);
    // Checks the chosen items (file URLs) on the worker; a refusal shows its
    // sheet, else the upload is handed to the transfer window.
    void makeFilesMessage(std::vector<std::string> files, std::shared_ptr<KXContactData> contact);
    // The file message of an upload that has finished.
    void handleuploadFinished(const KXUploadFinished& notice);
    void onSendFile(const KXFileTransfer& transfer);

    // What a walk over the chosen items found.
    struct FileCount {
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
        // The chosen item that could not be read (its path), if any.
        std::optional<std::string> unreadable;
    };
    // Walks `paths` in order; blocking (makeFilesMessage runs it on the
    // worker). Stops at the first unreadable item and above 200 files.
    static FileCount countFiles(const std::vector<std::string>& paths);
    // The localized key of the refusal for a count, or none: unreadable,
    // then too many files, then too many bytes, then nothing to send.
    static std::optional<std::string> refusalKey(const FileCount& count);

    // The worker of the folder walks (made on first use).
    platform::DispatchQueue& worker();

    // Why the core could not keep a line, as the tips say it (the middle of
    // "This message was not sent: ...").
    static std::string notKeptReason(const JournalWrite& written);
    // Lines left unconfirmed by an earlier run went again at the start
    // without the core's journal: a tip in each of their conversations
    // says so, and why, in the words of a line not kept.
    void linesLeftNotKept(const LinesLeftSent& sent);

    // ---- calls outside the main window (empty: the process's own) ----
    // The message service: a typed message, a file message; `settled` is
    // KXMessageService's (on the main loop, once the core kept the line or
    // could not).
    using LineSettled = std::function<void(const JournalWrite& written)>;
    std::function<void(KXMessageData& message, LineSettled settled)> sendMessage;
    std::function<void(KXMessageData& message, LineSettled settled)> sendFileMessage;
    // The conversation's record (the contact service).
    std::function<std::shared_ptr<KXContactData>(const std::string& jid, std::uint64_t type)> contactWithJid;
    // Seconds since 2001-01-01 (empty: the clock).
    std::function<double()> now;

private:
    KXServiceCenter& serviceCenter() const;
    void listMessage(const std::shared_ptr<KXMessageData>& message);
    // The tip of a line not kept in its conversation: the chat pane's when
    // it shows the conversation, else the session's.
    void showTipIn(const std::string& jid, std::uint64_t chatType, const std::string& tip);

    Environment m_env;
    std::shared_ptr<platform::DispatchQueue> m_worker;
    KXAliveToken m_alive;
};
