#pragma once
// What the main window's notices keep (kxmainwindowcontroller_notices.cpp):
// the mail badge's count, the banner centre and its delegate, and the
// calls the notices make outside the controller, each replaceable by a
// test (empty: the process's own).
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
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main/kxusernotificationcenter.h"

class KXFileTransferSession;
class KXMainWindowController;
class KXMessageData;

class KXMainWindowNotices : public KXUserNotificationCenterDelegate {
public:
    explicit KXMainWindowNotices(KXMainWindowController& controller);
    // The state of `controller`, made on first use.
    static KXMainWindowNotices& of(KXMainWindowController& controller);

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

    // ---- calls outside the controller (empty: the process's own) ----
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
    std::function<void(KXMessageData& message)> sendMessage;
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
    KXMainWindowController& m_controller;
    KXUserNotificationCenter m_bannerCenter;
};
