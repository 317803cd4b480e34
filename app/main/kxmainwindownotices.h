#pragma once
// The main window's notices (the main window controller owns one, and its
// handlers of these notices forward here): tips in a conversation when a
// file transfer ends, received offline files handed to the transfer window,
// the mail badge and webmail, desktop banners for messages and mail with
// their clicks and replies. It keeps the mail badge's count and the banner
// centre, whose delegate it is; the calls it makes outside the main window
// are each replaceable by a test (empty: the process's own).
//
// Banner kinds and their user info:
//   0, 1, 2  a received message of that chat kind: "jid", "chatType";
//            title the sender, text the message ("[picture]" for each
//            picture), action "reply", a reply box where the server offers
//            one, the conversation's head picture ("head_geren_big" when
//            there is none). A click (or its button) opens the
//            conversation and the window; a reply is sent to it.
//   5        new mail: every entry of the mail notice ("from", "topic",
//            "mailid"); title "from:%@", text "topic:%@", action "read". A
//            click opens that mail in webmail and clears the badge.
//   4, 3...  nothing but the kind: no title, so no banner.
// Every banner carries "type" (the kind). Banners are raised only while
// the service centre's "Notification" switch is on.
//
// Main thread only; the later turns go through platform::MainLoop and are
// dropped once this object is gone.
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/common/kxalivetoken.h"
#include "app/common/kxcommonnotices.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/main/kxmainnotices.h"
#include "app/main/kxusernotificationcenter.h"

class KXChattingPane;
class KXFileTransferSession;
class KXFiletransferWindowController;
class KXMainWindowController;
class KXMainWindowSessions;
class KXMainWindowView;
class KXMessageData;
class KXServiceCenter;
struct JournalWrite;

namespace platform {
class NotificationCenter;
}

class KXMainWindowNotices : public KXUserNotificationCenterDelegate {
public:
    // What the notices work with (given by their owner). Null centres: the
    // process's own.
    struct Environment {
        KXServiceCenter* serviceCenter = nullptr;
        platform::NotificationCenter* notificationCenter = nullptr;
        // The window shown, read at each call; empty or null: none.
        std::function<KXMainWindowView*()> window;
        // The session list's part: tips, conversations opened, replies
        // listed (null: none).
        KXMainWindowSessions* sessions = nullptr;
        // The chat pane (scrolled to a sent reply) and the transfer window
        // (given received files).
        KXChattingPane* chattingViewController = nullptr;
        KXFiletransferWindowController* fileTransferWindowCtrl = nullptr;
        // Brings the main window forward; plays the message sound (only
        // while "Sound" is on).
        std::function<void()> showWindow;
        std::function<void()> playMessageSound;
    };

    explicit KXMainWindowNotices(Environment environment);
    KXMainWindowNotices(const KXMainWindowNotices&) = delete;
    KXMainWindowNotices& operator=(const KXMainWindowNotices&) = delete;
    // The notices of `controller`.
    static KXMainWindowNotices& of(KXMainWindowController& controller);

    // ---- file-transfer tips ----
    void handleUploadFinished(const KXUploadFinished& notice);
    void handleUploadCancel(const KXUploadCancelled& notice);
    void handleuUploadError(const KXUploadFailed& notice);
    void handleuUploadNotExistError(const KXUploadFileMissing& notice);
    // A finished one-to-one download also tells its sender.
    void handledownloadFinishedNotification(const KXDownloadFinished& notice);
    void handleDownloadCancel(const KXDownloadCancelled& notice);
    void handleDownloadError(const KXDownloadFailed& notice);
    void handleOfflineFileReceived(const KXOfflineFileDelivered& notice);
    // A tip line in a conversation; a transfer's tip from its notification.
    void addNoticeTip(const std::string& tip, const std::string& jid, std::int32_t chatType);
    void addTransferTip(const char* key, const KXTransferEnded& end);

    // ---- received offline files ----
    // The file's session goes to the transfer window on a later turn.
    void handleReviceFile(const KXFileMessageDidArrive& notice);

    // ---- mail ----
    // The core's unread mail count: a count above 0 shows the badge.
    void OnUnReadMailNum(std::int64_t count);
    // One more unread mail: the badge, the sound, the banner.
    void handleNewMailRecved(const KXMailDidArrive& notice);
    void openSelfMail();
    // A page handed to the desktop, taken by a program or not.
    void handleDesktopPageHandled(const KXDesktopPageHandled& notice);
    // While the process is on its way out no banner is shown: a flood of
    // lines read before the stream's end brought a banner each, and the way
    // out waited a second behind them.
    void handleQuitUnderWay(const KXQuitUnderWay& notice) { m_quitUnderWay = notice.underWay; }
    // The mail button shows the badge's state on a later turn.
    void redrawMailButton();

    // ---- the mail badge ----
    std::int64_t badgenum = 0;
    bool showBadge = false;
    // Webmail was asked for: the badge clears once a program takes the
    // page, and stays when none does (the mail is still unread).
    bool mailPageAsked = false;
    // Where the badge sits on a mail button of that size, and its image:
    // 1 to 9 a 17 x 17 "hongdian" in the top right corner, from 10 a
    // 24 x 17 "hongdian1" (y counts from the bottom edge).
    struct BadgeGeometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        std::string imageName;
    };
    static BadgeGeometry mailBadgeGeometry(std::int64_t count, int buttonWidth, int buttonHeight);

    // ---- banners ----
    KXUserNotificationCenter& bannerCenter() { return m_bannerCenter; }
    // What a banner tells of: the notice of a received message or mail;
    // nothing for the kinds without a banner of their own.
    using BannerEvent = std::variant<std::monostate, KXMessageDidArrive, KXMailDidArrive>;
    // kind: 0, 1, 2 chat kinds, 4 file, 5 mail; the notice that carried the
    // event. Delivered on a later turn.
    void showUserNotificationCenter(int kind, const BannerEvent& event);
    // A banner clicked or answered.
    void didActivateUserNotification(const KXUserNotification& notification);
    // A reply typed into a banner, sent to that conversation on a later
    // turn and listed once the core kept it (a tip in the conversation when
    // it could not: the reply was not sent).
    void onReplyMessage(const std::string& text, const std::string& jid, std::uint64_t chatType);

    // ---- calls outside the main window (empty: the process's own) ----
    // A tip line in a conversation (the session list's addTipsMessage).
    std::function<void(const std::string& tip, const std::string& jid, std::int32_t chatType)> addTipsMessage;
    // The conversation opened and selected (the session list's
    // displaySessionWithJID with no name).
    std::function<void(const std::string& jid, std::uint64_t chatType)> displaySession;
    // A received file's session handed over instead of to the transfer
    // window (which lists it and waits for the user).
    std::function<void(const std::shared_ptr<KXFileTransferSession>& session)> startFiletransfer;
    // The message service: send a composed message; tell a peer its
    // offline file arrived.
    // `settled` as KXMainWindowSending's.
    std::function<void(KXMessageData& message, std::function<void(const JournalWrite& written)> settled)> sendMessage;
    std::function<void(const std::string& jid, const std::string& fileName)> sendReceiveFinishedMessage;
    // Webmail by single sign-on: the inbox, one mail.
    std::function<void()> openMailInbox;
    std::function<void(const std::string& mailId)> openMail;
    // The small head picture of a conversation (empty: the local file,
    // which also asks for a newer copy).
    std::function<QImage(const std::string& jid)> headImage;
    // A named picture of the application ("head_geren_big"); empty: none.
    std::function<QImage(const std::string& name)> namedImage;

    // ---- KXUserNotificationCenterDelegate ----
    void didActivateNotification(const KXUserNotification& notification) override;

private:
    KXServiceCenter& serviceCenter() const;
    platform::NotificationCenter& notificationCenter() const;
    KXMainWindowView* window() const;

    Environment m_env;
    KXUserNotificationCenter m_bannerCenter;
    bool m_quitUnderWay = false;
    KXAliveToken m_alive;
};
