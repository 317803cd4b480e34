// The main window controller's notices: tips for file transfers, received
// offline files handed to the transfer window, the mail badge and webmail,
// desktop banners for messages and mail with their clicks and replies.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxappstatusservices.h"
#include "app/common/kxbiditext.h"
#include "app/common/kxchattingviewcontroller.h"
#include "app/common/kxformat.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxtext.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindownotices.h"
#include "app/main/kxmainwindowsessions.h"
#include "app/main/kxreceivedfile.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxfiletransfer.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/notice.h"
#include "platform/utf8.h"

namespace {

// The most bytes of a message's text a banner carries.
constexpr std::size_t kxNoticesBannerTextBytes = 1024;

// Every occurrence of `id` in `text`, ignoring ASCII case, becomes `with`.
std::string kxNoticesReplaceIgnoringCase(std::string text, const std::string& id, const std::string& with) {
    // An empty id would be found at every position, and as each hit also lengthens the text, the
    // loop below would never end.
    if (id.empty()) return text;
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string needle = lower(id);
    // The search runs in a lowered copy. Lowering goes byte for byte, so an offset found in the
    // copy is the same offset in the text.
    std::string folded = lower(text);
    // The search goes on behind the inserted words, so a replacement that itself holds the id is
    // not replaced again. With id "A1" and "[picture]", "xa1y" matches at 1, becomes
    // "x[picture]y", and the next search starts at 1 + 9 = 10.
    for (std::size_t at = folded.find(needle); at != std::string::npos; at = folded.find(needle, at + with.size())) {
        text.replace(at, id.size(), with);
        // The copy gets the same edit as the text; without it the offsets of later matches would
        // drift apart.
        folded.replace(at, id.size(), lower(with));
    }
    return text;
}

// A text entry of a user info; "" when absent or not a text.
std::string kxNoticesText(const platform::Dictionary& info, const char* key) {
    const auto found = info.find(key);
    return found == info.end() ? std::string() : found->second.toOptionalString().value_or("");
}

// Core calls go through the proxy queue. Callers capture their arguments by value, so the task
// does not lean on their local variables.
void kxNoticesOnProxyQueue(std::function<void()> task) {
    KXCoreManager::sharedInstance()->proxyQueue()->callInDispatchQueue(std::move(task));
}

double kxNoticesNow() {
    using namespace std::chrono;
    // Seconds since 2001-01-01 00:00:00 UTC.
    constexpr double referenceOffset = 978307200.0;
    // The system clock counts from 1970, so the offset moves the zero to 2001: a clock at
    // 978307260 s gives 60.0. Fractions of a second are kept.
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count() - referenceOffset;
}

}  // namespace

// ---- the notices' state ----

KXMainWindowNotices::KXMainWindowNotices(KXMainWindowController& controller) : m_controller(controller) {
    // The banner centre is given this object's address, so the object has to stay where it was
    // built while the centre may call it.
    m_bannerCenter.setDelegate(this);
}

KXMainWindowNotices& KXMainWindowNotices::of(KXMainWindowController& controller) {
    // Taken by reference, so that the state made on the first call is stored in the controller
    // itself and later calls find the same one.
    std::shared_ptr<KXMainWindowNotices>& state = controller.noticesState();
    if (!state) state = std::make_shared<KXMainWindowNotices>(controller);
    return *state;
}

KXMainWindowNotices::BadgeGeometry KXMainWindowNotices::mailBadgeGeometry(std::int64_t count, int buttonWidth,
                                                                          int buttonHeight) {
    // Two digits need the wider picture. Either way the badge ends flush with the button's width
    // and height: on a 40 by 40 button a count of 9 gives x 23, y 23, and a count of 10 gives x
    // 16, y 23.
    if (count >= 10) return {buttonWidth - 24, buttonHeight - 17, 24, 17, "hongdian1"};
    return {buttonWidth - 17, buttonHeight - 17, 17, 17, "hongdian"};
}

void KXMainWindowNotices::didActivateNotification(const KXUserNotification& notification) {
    m_controller.didActivateUserNotification(notification);
}

void KXMainWindowController::didActivateUserNotification(const KXUserNotification& notification) {
    KXMainWindowNotices& notices = KXMainWindowNotices::of(*this);
    // The "type" entry is the kind showUserNotificationCenter stored. A banner without one gets
    // -1, which falls to the default case and does nothing.
    const std::int64_t type = notification.userInfo.count("type") ? notification.userInfo.at("type").toInteger() : -1;
    switch (type) {
    case 0:
    case 1:
    case 2: {
        const std::string jid = kxNoticesText(notification.userInfo, "jid");
        // Without a "chatType" entry the type serves as chat type; message banners built below
        // store the same kind under both keys.
        const auto chatType = static_cast<std::uint64_t>(
            notification.userInfo.count("chatType") ? notification.userInfo.at("chatType").toInteger() : type);
        // A reply is sent from the banner alone: this branch returns before the session is
        // displayed or the window shown.
        if (notification.activationType == KXUserNotification::ActivationTypeReplied) {
            if (KXAppStatusServices::isOnMavericksOrNewer()) onReplyMessage(notification.response, jid, chatType);
            return;
        }
        // A function set in the notices' state takes the place of the real call. The other hooks
        // tested in this way below work alike.
        if (notices.displaySession)
            notices.displaySession(jid, chatType);
        else
            m_sessions->displaySession(jid, std::nullopt, chatType, nullptr);
        showWindow();
        return;
    }
    case 4: postWhileAlive([this] { platform::post(notificationCenter(), KXShowFileTransferWindow{}); }); return;
    case 5: {
        const std::string mailId = kxNoticesText(notification.userInfo, "mailid");
        if (notices.openMail)
            notices.openMail(mailId);
        else
            kxNoticesOnProxyQueue([mailId] { XmppProxy::instance()->openMail(mailId); });
        // Remembers that a mail page was asked for, so that handleDesktopPageHandled takes the
        // next page result as the answer to it.
        notices.mailPageAsked = true;
        return;
    }
    default: return;
    }
}

// ---- file-transfer tips ----

void KXMainWindowController::addTransferTip(const char* key, const KXTransferEnded& end) {
    const std::shared_ptr<KXFileTransfer>& transfer = end.transfer;
    // An ended transfer without its object has neither file name nor conversation, so no tip is
    // made.
    if (!transfer) return;
    addNoticeTip(KXFormat::format(kxText(key), {kxVisibleBidi(transfer->fileName.value_or(""))}),
                 transfer->jid.value_or(""), static_cast<std::int32_t>(transfer->chatType));
}

// Both the transfer tips and the offline file tips end here, which keeps the choice between hook
// and session list in one place.
void KXMainWindowController::addNoticeTip(const std::string& tip, const std::string& jid, std::int32_t chatType) {
    KXMainWindowNotices& notices = KXMainWindowNotices::of(*this);
    if (notices.addTipsMessage)
        notices.addTipsMessage(tip, jid, chatType);
    else
        m_sessions->addTipsMessage(tip, jid, chatType);
}

void KXMainWindowController::handleUploadFinished(const KXUploadFinished& notice) {
    addTransferTip("file  upload %@  is finished", notice);
}

void KXMainWindowController::handleUploadCancel(const KXUploadCancelled& notice) {
    addTransferTip("file upload %@ is cancel", notice);
}

void KXMainWindowController::handleuUploadError(const KXUploadFailed& notice) {
    addTransferTip("file upload %@ error", notice);
}

void KXMainWindowController::handleuUploadNotExistError(const KXUploadFileMissing& notice) {
    addTransferTip("file upload %@ error file not exist", notice);
}

void KXMainWindowController::handledownloadFinishedNotification(const KXDownloadFinished& notice) {
    const std::shared_ptr<KXFileTransfer>& transfer = notice.transfer;
    // Checked here as well as in addTransferTip, because the chat type is read before that call.
    if (!transfer) return;
    // Only a one-to-one sender hears that its file arrived.
    if (transfer->chatType == KXMessageData::OneToOne) {
        const std::string jid = transfer->jid.value_or("");
        const std::string fileName = transfer->fileName.value_or("");
        KXMainWindowNotices& notices = KXMainWindowNotices::of(*this);
        if (notices.sendReceiveFinishedMessage)
            notices.sendReceiveFinishedMessage(jid, fileName);
        else
            serviceCenter().getService<KXMessageService>()->sendReceiveFinishedMessage(jid, fileName);
    }
    // The tip is added for every chat type, unlike the message to the sender above.
    addTransferTip("file Download %@ is finished", notice);
}

void KXMainWindowController::handleDownloadCancel(const KXDownloadCancelled& notice) {
    addTransferTip("file Download %@ is cancel", notice);
}

void KXMainWindowController::handleDownloadError(const KXDownloadFailed& notice) {
    const std::string& reason = notice.reason;
    const std::shared_ptr<KXFileTransfer>& transfer = notice.transfer;
    // Without a reason the plain error text is used; without a transfer addTransferTip drops the
    // tip.
    if (reason.empty() || !transfer) return addTransferTip("file Download %@ is error", notice);
    addNoticeTip(KXFormat::format(kxText("file Download %@ is error: %@"), {transfer->fileName, reason}),
                 transfer->jid.value_or(""), static_cast<std::int32_t>(transfer->chatType));
}

// This notice carries no transfer, only a file name and a jid, so the tip is built directly and
// goes to the one-to-one conversation.
void KXMainWindowController::handleOfflineFileReceived(const KXOfflineFileDelivered& notice) {
    addNoticeTip(KXFormat::format(kxText("file %@ is Received"), {kxVisibleBidi(notice.filename)}), notice.jid,
                 KXMessageData::OneToOne);
}

// ---- received offline files ----

void KXMainWindowController::handleReviceFile(const KXFileMessageDidArrive& notice) {
    if (!notice.message) return;
    std::shared_ptr<KXFileTransfer> transfer =
        KXReceivedFile::transferForMessage(*notice.message, serviceCenter().downloadDir());
    // A message that yields no transfer is passed over without a tip.
    if (!transfer) return;
    // The task holds its own reference to the transfer, which keeps it alive until the session is
    // made from it.
    postWhileAlive([this, transfer] {
        std::shared_ptr<KXFileTransferSession> session = KXFileTransferSession::createSessionWithTransfer(transfer);
        if (!session) return;
        KXMainWindowNotices& notices = KXMainWindowNotices::of(*this);
        if (notices.startFiletransfer) {
            notices.startFiletransfer(session);
            return;
        }
        // The transfer window lists it Ready and waits for the user.
        m_fileTransferWindowCtrl->startFiletransfer(session);
    });
}

// ---- mail ----

void KXMainWindowController::redrawMailButton() {
    // The badge state is read when the task runs, not when it is posted, so of several redraws in
    // a row the last one shows the newest count. The window is tested then too.
    postWhileAlive([this] {
        const KXMainWindowNotices& notices = KXMainWindowNotices::of(*this);
        if (m_window) m_window->setMailBadge(notices.showBadge, notices.badgenum);
    });
}

void KXMainWindowController::OnUnReadMailNum(std::int64_t count) {
    // No count keeps what the badge shows.
    if (count <= 0) return;
    KXMainWindowNotices& notices = KXMainWindowNotices::of(*this);
    // The count is capped before it is narrowed: 3000000000 becomes 2147483647 instead of wrapping
    // to a negative number. It replaces the old count and is not added to it.
    notices.badgenum = static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));
    notices.showBadge = true;
    redrawMailButton();
}

void KXMainWindowController::handleNewMailRecved(const KXMailDidArrive& notice) {
    KXMainWindowNotices& notices = KXMainWindowNotices::of(*this);
    // One arrived mail raises the known count by one, from 4 to 5 for instance, and takes the same
    // path as a count reported by the core, which also turns the badge on.
    OnUnReadMailNum(notices.badgenum + 1);
    postWhileAlive([this] { playMessageSound(); });
    if (serviceCenter().isNotificationOn()) showUserNotificationCenter(5, notice);
}

void KXMainWindowController::openSelfMail() {
    KXMainWindowNotices& notices = KXMainWindowNotices::of(*this);
    if (notices.openMailInbox)
        notices.openMailInbox();
    else
        kxNoticesOnProxyQueue([] { XmppProxy::instance()->openMailInbox(); });
    notices.mailPageAsked = true;
}

void KXMainWindowController::handleDesktopPageHandled(const KXDesktopPageHandled& notice) {
    KXMainWindowNotices& notices = KXMainWindowNotices::of(*this);
    // Page results that no mail request is waiting for leave the badge alone.
    if (!notices.mailPageAsked) return;
    // The request is used up by its first answer, whether or not the page opened. With a badge of
    // 3, a failed opening keeps the 3, and a later result clears it only after mail is asked for
    // again.
    notices.mailPageAsked = false;
    if (!notice.opened) return;
    notices.badgenum = 0;
    notices.showBadge = false;
    redrawMailButton();
}

// ---- banners ----

void KXMainWindowController::showUserNotificationCenter(int kind, const BannerEvent& event) {
    if (!KXAppStatusServices::isOnMountainLionOrNewer()) return;
    KXUserNotification banner;
    bool wantsReply = false;
    if (kind == 0 || kind == 1 || kind == 2) {
        // The kind and the event have to agree: a message kind that comes with another event, or
        // with an empty message, shows nothing.
        const auto* received = std::get_if<KXMessageDidArrive>(&event);
        if (!received || !received->message) return;
        const KXMessageData& message = *received->message;
        // What a sender chose is shown with its reordering characters visible.
        banner.title = kxVisibleBidi(message.fromUsrName().value_or(""));
        // A banner shows a few lines: a long body goes as its front.
        const std::string_view body = message.msgContent() ? std::string_view(*message.msgContent()) : "";
        const std::string_view front = platform::frontOfUtf8(body, kxNoticesBannerTextBytes);
        std::string text(front);
        // The ellipsis marks a body that was cut: one of 3000 bytes keeps at most 1024 of them,
        // while one that fits stays as it is.
        if (front.size() < body.size()) text += "…";
        const std::string picture = kxText("[picture]");
        // Picture ids stand as plain text in the body and give way to a readable word. This
        // happens before the reordering characters are made visible, so the ids are matched
        // against the text as it was sent.
        for (const std::string& id : message.piclist()) text = kxNoticesReplaceIgnoringCase(text, id, picture);
        banner.informativeText = kxVisibleBidi(std::move(text));
        banner.actionButtonTitle = kxText("reply");
        wantsReply = true;
        const std::string jid = message.jid().value_or("");
        // The jid and the chat type travel with the banner, because a click or a reply has only
        // the user info to find the conversation by.
        banner.userInfo["jid"] = jid;
        KXMainWindowNotices& notices = KXMainWindowNotices::of(*this);
        banner.contentImage =
            notices.headImage ? notices.headImage(jid) : KXHeadImageHelper::getLocalHeadImageWithJID(jid, 1);
        if (banner.contentImage.isNull() && notices.namedImage)
            banner.contentImage = notices.namedImage("head_geren_big");
        banner.userInfo["chatType"] = std::int64_t(kind);
    } else if (kind == 5) {
        // A missing mail event still gives a banner, with empty sender and topic; it then has no
        // "mailid", and a click would read "".
        const auto* mail = std::get_if<KXMailDidArrive>(&event);
        banner.title = KXFormat::format(kxText("from:%@"), {kxVisibleBidi(mail ? mail->from : std::string())});
        banner.informativeText =
            KXFormat::format(kxText("topic:%@"), {kxVisibleBidi(mail ? mail->topic : std::string())});
        banner.actionButtonTitle = kxText("read");
        if (mail) {
            banner.userInfo["from"] = mail->from;
            banner.userInfo["topic"] = mail->topic;
            banner.userInfo["mailid"] = mail->mailid;
        }
    }
    // Decides which branch a click takes in didActivateUserNotification. A kind handled by neither
    // branch above has no title, so the task below drops its banner.
    banner.userInfo["type"] = std::int64_t(kind);

    postWhileAlive([this, banner = std::move(banner), wantsReply]() mutable {
        // A banner without a title is not shown.
        if (banner.title.empty()) return;
        banner.hasActionButton = true;
        // Mail never asks for a reply, so its banner has just the action button; message banners
        // get the reply box only where the system offers it.
        if (KXAppStatusServices::isOnMavericksOrNewer() && wantsReply) {
            banner.hasReplyButton = true;
        } else {
            // The picture goes only with a reply box.
            banner.contentImage = QImage();
        }
        // Asked again when the task runs, since the setting may have been switched off after the
        // banner was posted.
        if (!serviceCenter().isNotificationOn()) return;
        KXMainWindowNotices::of(*this).bannerCenter().deliverNotification(std::move(banner));
    });
}

// Builds the user's own message from the text typed in a banner, then sends it and lists it in one
// posted task, so that the session list gets the same message object that was sent.
void KXMainWindowController::onReplyMessage(const std::string& text, const std::string& jid, std::uint64_t chatType) {
    auto message = std::make_shared<KXMessageData>();
    message->setJid(jid);
    message->setMsgContent(text);
    // The creation time is set here from the local clock, in seconds since 2001.
    message->setMsgCreateTime(platform::Date{kxNoticesNow()});
    message->setIsSendFromSelf(true);
    message->setFromUsrName(kxText("me"));
    message->setChatType(chatType);
    // Sent whatever its length and whatever the connection.
    postWhileAlive([this, message] {
        KXMainWindowNotices& notices = KXMainWindowNotices::of(*this);
        if (notices.sendMessage)
            notices.sendMessage(*message);
        else
            serviceCenter().getService<KXMessageService>()->sendMessage(*message);
        m_sessions->listMessage(message);
        // Scrolling comes after the listing, so that the new line is already there to be scrolled
        // to.
        m_chattingViewController->scrollToBottom();
    });
}
