// The main window's notices: tips for file transfers, received offline files
// handed to the transfer window, the mail badge and webmail, desktop banners
// for messages and mail with their clicks and replies.
#include "app/main/kxmainwindownotices.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxappstatusservices.h"
#include "app/common/kxbiditext.h"
#include "app/common/kxchattingpane.h"
#include "app/common/kxformat.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxsendername.h"
#include "app/common/kxtext.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindowsending.h"
#include "app/main/kxmainwindowsessions.h"
#include "app/main/kxmainwindowview.h"
#include "app/main/kxreceivedfile.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxfiletransfer.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/handlers/linejournal.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/utf8.h"

namespace {

// The most bytes of a message's text a banner carries.
constexpr std::size_t kxNoticesBannerTextBytes = 1024;

// Every occurrence of `id` in `text`, ignoring ASCII case, becomes `with`.
std::string kxNoticesReplaceIgnoringCase(std::string text, const std::string& id, const std::string& with) {
    // An empty id is found at every position, so the loop below would insert `with` without end.
    if (id.empty()) return text;
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string needle = lower(id);
    // The search runs on a lowercased copy while `text` keeps its own case. Both get the
    // replacement at the same offset, so a place found in one is right for the other: with id
    // "AB1", "Xab1Y" becomes "X[picture]Y" in `text` and "x[picture]y" in the copy.
    std::string folded = lower(text);
    // The search goes on behind the inserted text, so a replacement that contains the id is not
    // replaced again.
    for (std::size_t at = folded.find(needle); at != std::string::npos; at = folded.find(needle, at + with.size())) {
        text.replace(at, id.size(), with);
        folded.replace(at, id.size(), lower(with));
    }
    return text;
}

// A text entry of a user info; "" when absent or not a text.
std::string kxNoticesText(const platform::Dictionary& info, const char* key) {
    const auto found = info.find(key);
    return found == info.end() ? std::string() : found->second.toOptionalString().value_or("");
}

// Callers capture by value, since their locals may be gone when the queue gets to the task.
void kxNoticesOnProxyQueue(std::function<void()> task) {
    KXCoreManager::sharedInstance()->proxyQueue()->callInDispatchQueue(std::move(task));
}

double kxNoticesNow() {
    using namespace std::chrono;
    // Seconds since 2001-01-01 00:00:00 UTC.
    constexpr double referenceOffset = 978307200.0;
    // The system clock counts from 1970, so the offset is taken off: a clock at 1000000000 seconds
    // gives 21692800.
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count() - referenceOffset;
}

}  // namespace

// ---- the notices ----

KXMainWindowNotices::KXMainWindowNotices(Environment environment) : m_env(std::move(environment)) {
    // The centre is given this object's address, so the object must stay where it is; the deleted
    // copy operations of the class see to that.
    m_bannerCenter.setDelegate(this);
}

KXMainWindowNotices& KXMainWindowNotices::of(KXMainWindowController& controller) { return controller.notices(); }

KXServiceCenter& KXMainWindowNotices::serviceCenter() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

platform::NotificationCenter& KXMainWindowNotices::notificationCenter() const {
    return m_env.notificationCenter ? *m_env.notificationCenter : platform::NotificationCenter::defaultCenter();
}

KXMainWindowView* KXMainWindowNotices::window() const { return m_env.window ? m_env.window() : nullptr; }

KXMainWindowNotices::BadgeGeometry KXMainWindowNotices::mailBadgeGeometry(std::int64_t count, int buttonWidth,
                                                                          int buttonHeight) {
    // On a 40 x 30 button a count of 12 gives the wide image at x 16, y 13, and a count of 3 the
    // square one at x 23, y 13. Both end flush with the right and top edges.
    if (count >= 10) return {buttonWidth - 24, buttonHeight - 17, 24, 17, "hongdian1"};
    return {buttonWidth - 17, buttonHeight - 17, 17, 17, "hongdian"};
}

void KXMainWindowNotices::didActivateNotification(const KXUserNotification& notification) {
    didActivateUserNotification(notification);
}

void KXMainWindowNotices::didActivateUserNotification(const KXUserNotification& notification) {
    // A banner without "type" counts as -1 and ends in the default case, as does a kind such as 3
    // that no case names.
    const std::int64_t type = notification.userInfo.count("type") ? notification.userInfo.at("type").toInteger() : -1;
    switch (type) {
    case 0:
    case 1:
    case 2: {
        const std::string jid = kxNoticesText(notification.userInfo, "jid");
        // Without "chatType" the banner's kind serves: showUserNotificationCenter stores the same
        // number under both keys for kinds 0 to 2.
        const auto chatType = static_cast<std::uint64_t>(
            notification.userInfo.count("chatType") ? notification.userInfo.at("chatType").toInteger() : type);
        // A reply goes out without opening the conversation or raising the window. On a system
        // older than the check allows, it is ignored.
        if (notification.activationType == KXUserNotification::ActivationTypeReplied) {
            if (KXAppStatusServices::isOnMavericksOrNewer()) onReplyMessage(notification.response, jid, chatType);
            return;
        }
        // The conversation is chosen first and the window raised after it. The override takes the
        // place of the session list; with neither set, the window still comes forward.
        if (displaySession)
            displaySession(jid, chatType);
        else if (m_env.sessions)
            m_env.sessions->displaySession(jid, std::nullopt, chatType, nullptr);
        if (m_env.showWindow) m_env.showWindow();
        return;
    }
    case 4:
        // Posted on a later turn, so the observers run after the click's handler has returned, and
        // not at all if this object is gone by then.
        m_alive.postWhileAlive([this] { platform::post(notificationCenter(), KXShowFileTransferWindow{}); });
        return;
    case 5: {
        // The id that showUserNotificationCenter stored in the banner. A mail banner raised
        // without its mail notice has none, and the text is then empty.
        const std::string mailId = kxNoticesText(notification.userInfo, "mailid");
        if (openMail)
            openMail(mailId);
        else
            kxNoticesOnProxyQueue([mailId] { XmppProxy::instance()->openMail(mailId); });
        // Only notes the request: the badge stays as it is until handleDesktopPageHandled hears
        // whether a program took the page.
        mailPageAsked = true;
        return;
    }
    default: return;
    }
}

// ---- file-transfer tips ----

void KXMainWindowNotices::addTransferTip(const char* key, const KXTransferEnded& end) {
    const std::shared_ptr<KXFileTransfer>& transfer = end.transfer;
    // Without a transfer there is neither a file name nor a conversation for the tip.
    if (!transfer) return;
    // The name goes through kxVisibleBidi because reordering characters in it could make it read
    // as another name, for instance with a different extension.
    addNoticeTip(KXFormat::format(kxText(key), {kxVisibleBidi(transfer->fileName.value_or(""))}),
                 transfer->jid.value_or(""), static_cast<std::int32_t>(transfer->chatType));
}

void KXMainWindowNotices::addNoticeTip(const std::string& tip, const std::string& jid, std::int32_t chatType) {
    // The override wins over the session list; with neither set the tip is dropped.
    if (addTipsMessage)
        addTipsMessage(tip, jid, chatType);
    else if (m_env.sessions)
        m_env.sessions->addTipsMessage(tip, jid, chatType);
}

void KXMainWindowNotices::handleUploadFinished(const KXUploadFinished& notice) {
    addTransferTip("file  upload %@  is finished", notice);
}

void KXMainWindowNotices::handleUploadCancel(const KXUploadCancelled& notice) {
    addTransferTip("file upload %@ is cancel", notice);
}

void KXMainWindowNotices::handleuUploadError(const KXUploadFailed& notice) {
    addTransferTip("file upload %@ error", notice);
}

void KXMainWindowNotices::handleuUploadNotExistError(const KXUploadFileMissing& notice) {
    addTransferTip("file upload %@ error file not exist", notice);
}

void KXMainWindowNotices::handledownloadFinishedNotification(const KXDownloadFinished& notice) {
    const std::shared_ptr<KXFileTransfer>& transfer = notice.transfer;
    if (!transfer) return;
    // Only a one-to-one sender hears that its file arrived.
    if (transfer->chatType == KXMessageData::OneToOne) {
        const std::string jid = transfer->jid.value_or("");
        const std::string fileName = transfer->fileName.value_or("");
        if (sendReceiveFinishedMessage)
            sendReceiveFinishedMessage(jid, fileName);
        else
            serviceCenter().getService<KXMessageService>()->sendReceiveFinishedMessage(jid, fileName);
    }
    // Added for every chat kind, while the message to the sender above goes out for one-to-one
    // alone.
    addTransferTip("file Download %@ is finished", notice);
}

void KXMainWindowNotices::handleDownloadCancel(const KXDownloadCancelled& notice) {
    addTransferTip("file Download %@ is cancel", notice);
}

void KXMainWindowNotices::handleDownloadError(const KXDownloadFailed& notice) {
    const std::string& reason = notice.reason;
    const std::shared_ptr<KXFileTransfer>& transfer = notice.transfer;
    // Without a reason the plain error line is used, and addTransferTip drops a notice that has no
    // transfer. Past this line `transfer` is not null.
    if (reason.empty() || !transfer) return addTransferTip("file Download %@ is error", notice);
    addNoticeTip(KXFormat::format(kxText("file Download %@ is error: %@"), {transfer->fileName, reason}),
                 transfer->jid.value_or(""), static_cast<std::int32_t>(transfer->chatType));
}

void KXMainWindowNotices::handleOfflineFileReceived(const KXOfflineFileDelivered& notice) {
    // The chat kind is fixed here and not read from the notice: the tip always goes to the
    // one-to-one conversation with its jid.
    addNoticeTip(KXFormat::format(kxText("file %@ is Received"), {kxVisibleBidi(notice.filename)}), notice.jid,
                 KXMessageData::OneToOne);
}

// ---- received offline files ----

void KXMainWindowNotices::handleReviceFile(const KXFileMessageDidArrive& notice) {
    if (!notice.message) return;
    std::shared_ptr<KXFileTransfer> transfer =
        KXReceivedFile::transferForMessage(*notice.message, serviceCenter().downloadDir());
    // A message that yields no transfer ends here, before a later turn is posted.
    if (!transfer) return;
    // The lambda holds its own share of the transfer, which keeps it alive until the session is
    // made from it.
    m_alive.postWhileAlive([this, transfer] {
        std::shared_ptr<KXFileTransferSession> session = KXFileTransferSession::createSessionWithTransfer(transfer);
        if (!session) return;
        if (startFiletransfer) {
            startFiletransfer(session);
            return;
        }
        // The transfer window lists it Ready and waits for the user.
        m_env.fileTransferWindowCtrl->startFiletransfer(session);
    });
}

// ---- mail ----

void KXMainWindowNotices::redrawMailButton() {
    m_alive.postWhileAlive([this] {
        // Window and badge state are read when the turn runs, not when it is posted: if the count
        // goes from 3 to 4 to 5 before the turns run, both draw 5. Without a window nothing is
        // drawn, but the state is kept.
        if (KXMainWindowView* shown = window()) shown->setMailBadge(showBadge, badgenum);
    });
}

void KXMainWindowNotices::OnUnReadMailNum(std::int64_t count) {
    // No count keeps what the badge shows.
    if (count <= 0) return;
    // Capped at 2147483647, so the cast cannot wrap a larger count to a negative one.
    badgenum = static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));
    showBadge = true;
    redrawMailButton();
}

void KXMainWindowNotices::handleNewMailRecved(const KXMailDidArrive& notice) {
    // Counts on from the badge: 4 becomes 5, and from 0 the first mail brings the badge up. The
    // next count above 0 from the core replaces this sum.
    OnUnReadMailNum(badgenum + 1);
    // The notification switch is not asked here; it decides on the banner alone.
    m_alive.postWhileAlive([this] {
        if (m_env.playMessageSound) m_env.playMessageSound();
    });
    if (serviceCenter().isNotificationOn()) showUserNotificationCenter(5, notice);
}

void KXMainWindowNotices::openSelfMail() {
    if (openMailInbox)
        openMailInbox();
    else
        kxNoticesOnProxyQueue([] { XmppProxy::instance()->openMailInbox(); });
    mailPageAsked = true;
}

void KXMainWindowNotices::handleDesktopPageHandled(const KXDesktopPageHandled& notice) {
    // A page handed over while no webmail was asked for leaves the badge alone.
    if (!mailPageAsked) return;
    // Taken down before the result is read: a page that no program took also ends the request, so
    // a later report cannot clear the badge on its account.
    mailPageAsked = false;
    if (!notice.opened) return;
    // Set directly, because OnUnReadMailNum passes over a count of 0 and would leave the badge up.
    badgenum = 0;
    showBadge = false;
    redrawMailButton();
}

// ---- banners ----

void KXMainWindowNotices::showUserNotificationCenter(int kind, const BannerEvent& event) {
    // The quit is tested here and again before delivery, because it can begin between the two
    // turns.
    if (!KXAppStatusServices::isOnMountainLionOrNewer() || m_quitUnderWay) return;
    KXUserNotification banner;
    bool wantsReply = false;
    if (kind == 0 || kind == 1 || kind == 2) {
        const auto* received = std::get_if<KXMessageDidArrive>(&event);
        // A chat kind needs a message notice: when the event holds something else, get_if gives
        // null and no banner is made.
        if (!received || !received->message) return;
        const KXMessageData& message = *received->message;
        // What a sender chose is shown with its reordering characters
        // visible, and a stranger's mark first: the desktop shortens a long
        // title at its end.
        const std::string sender = (kind == 0 ? message.jid() : message.senderjid()).value_or("");
        // `sender` is the conversation's jid for kind 0, where the peer is the conversation, and
        // the message's senderjid for kinds 1 and 2. kxVisibleBidi runs last, so it covers the
        // finished title.
        banner.title = kxVisibleBidi(kxMarkFirst(kxShownName(message.fromUsrName().value_or(""), sender)));
        // A banner shows a few lines: a long body goes as its front.
        const std::string_view body = message.msgContent() ? std::string_view(*message.msgContent()) : "";
        const std::string_view front = platform::frontOfUtf8(body, kxNoticesBannerTextBytes);
        std::string text(front);
        // The front is shorter than the body only when something was cut: a text of 3000 bytes
        // ends in "…", one that fits is left as it is.
        if (front.size() < body.size()) text += "…";
        const std::string picture = kxText("[picture]");
        // The ids stand in the text where the pictures belong; the label takes their place so that
        // the reader sees a word and not an id.
        for (const std::string& id : message.piclist()) text = kxNoticesReplaceIgnoringCase(text, id, picture);
        banner.informativeText = kxVisibleBidi(std::move(text));
        banner.actionButtonTitle = kxText("reply");
        wantsReply = true;
        const std::string jid = message.jid().value_or("");
        // Read back by didActivateUserNotification, which opens or answers this conversation.
        banner.userInfo["jid"] = jid;
        banner.contentImage = headImage ? headImage(jid) : KXHeadImageHelper::getLocalHeadImageWithJID(jid, 1);
        // A conversation without a head picture gets the named one; with no source of named
        // pictures the banner goes without.
        if (banner.contentImage.isNull() && namedImage) banner.contentImage = namedImage("head_geren_big");
        banner.userInfo["chatType"] = std::int64_t(kind);
    } else if (kind == 5) {
        // Null when the event holds no mail: title and text are then formed with empty values, and
        // no mail entries are stored.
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
    // Stored for every kind, since a click is sorted by this entry first.
    banner.userInfo["type"] = std::int64_t(kind);

    // `mutable` lets the lambda change its banner and move it out at delivery; a const capture
    // could do neither.
    m_alive.postWhileAlive([this, banner = std::move(banner), wantsReply]() mutable {
        // A banner without a title is not shown.
        if (banner.title.empty()) return;
        banner.hasActionButton = true;
        if (KXAppStatusServices::isOnMavericksOrNewer() && wantsReply) {
            banner.hasReplyButton = true;
        } else {
            // The picture goes only with a reply box.
            banner.contentImage = QImage();
        }
        // The switch is read on the turn that delivers, so turning notifications off in the
        // meantime still holds the banner back.
        if (!serviceCenter().isNotificationOn() || m_quitUnderWay) return;
        bannerCenter().deliverNotification(std::move(banner));
    });
}

void KXMainWindowNotices::onReplyMessage(const std::string& text, const std::string& jid, std::uint64_t chatType) {
    // Shared, because the message is sent on a later turn and listed only when `settled` is
    // called, both after this method has returned.
    auto message = std::make_shared<KXMessageData>();
    message->setJid(jid);
    message->setMsgContent(text);
    message->setMsgCreateTime(platform::Date{kxNoticesNow()});
    message->setIsSendFromSelf(true);
    message->setFromUsrName(kxText("me"));
    message->setChatType(chatType);
    // Sent whatever its length and whatever the connection; listed once the
    // core has kept it. One it could not keep was not sent: the banner has
    // gone, so a tip in its conversation says so, with the reply's text.
    m_alive.postWhileAlive([this, message, text, jid, chatType] {
        // `settled` may be called after this object is gone; the weak token lets it find that out
        // before it touches a member.
        std::weak_ptr<bool> alive = m_alive.weak();
        auto settled = [this, alive, message, text, jid, chatType](const JournalWrite& written) {
            if (alive.expired()) return;
            if (written.kept) {
                if (m_env.sessions) m_env.sessions->listMessage(message);
                m_env.chattingViewController->scrollToBottom();
                return;
            }
            addNoticeTip(KXFormat::format(kxText("reply not sent %@ %@"),
                                          {kxVisibleBidi(text), KXMainWindowSending::notKeptReason(written)}),
                         jid, static_cast<std::int32_t>(chatType));
        };
        // `settled` holds its own share of the message, so the object passed here lives at least
        // as long as that callback is kept.
        if (sendMessage)
            sendMessage(*message, std::move(settled));
        else
            serviceCenter().getService<KXMessageService>()->sendMessage(*message, std::move(settled));
    });
}
