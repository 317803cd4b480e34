// KXAppEventRouter: the receiver of the core's events, and the handlers of
// disconnections, reconnections, messages, pictures, vCards and updates.
#include "app/shell/kxappeventrouter.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxbiditext.h"
#include "app/common/kxformat.h"
#include "app/common/kxsendername.h"
#include "app/common/kxshellalerts.h"
#include "app/common/kxshellmainwindow.h"
#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/main/kxmainnotices.h"
#include "app/shell/kxappavailability.h"
#include "app/shell/kxappdebuglog.h"
#include "app/shell/kxappgroupservices.h"
#include "app/shell/kxappupdatecheck.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxloginwindowview.h"
#include "app/shell/kxofflinereasons.h"
#include "app/shell/kxshellnotices.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/delegateprotocols.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/model/basenode.h"
#include "core/model/chatmessage.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/filemessageobject.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/utility/kxutility.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

// Takes the eleven families the router handles and hands each event to it.
// The event centre delivers on the main thread; the router owns this
// object, so the pointer is valid for every delivery.
class KXAppCoreDelegate final : public RVDisconnectProtocol,
                                public RVRosterProtocol,
                                public RVGroupProtocol,
                                public RVPicNotifyProtocol,
                                public RVAppProtocol,
                                public RVMessageProtocol,
                                public RVDiscussProtocol,
                                public RVVersionControlProtocol,
                                public RVVCardProtocol,
                                public RVReConnProtocol,
                                public RVLoggerProtocol {
public:
    // Keeps a reference, not a share of ownership, so this object must not be used once the router
    // is gone.
    explicit KXAppCoreDelegate(KXAppEventRouter& owner) : m_owner(owner) {}

    void disconnected(int reason) override { m_owner.disconnected(reason); }

    void OnRoster(const BaseNodeList& groups) override { m_owner.OnRoster(groups); }
    void OnPresenceChange(const std::shared_ptr<BaseNode>& node, bool flush) override {
        m_owner.OnPresenceChange(node, flush);
    }

    void OnGroupList(const GroupNodeList& groups) override { m_owner.OnGroupList(groups); }
    void OnGroupDetails(const std::shared_ptr<GroupNode>& group) override { m_owner.OnGroupDetails(group); }
    void OnGroupNameModify(const std::shared_ptr<GroupNode>& group) override { m_owner.OnGroupNameModify(group); }
    void OnGroupPublicModify(const std::shared_ptr<GroupNode>& group) override { m_owner.OnGroupPublicModify(group); }
    void OnInvited(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jidinviter,
                   const OptionalText& nickinviter) override {
        m_owner.OnInvited(groupid, groupname, jidinviter, nickinviter);
    }
    void OnNewMember(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& member) override {
        m_owner.OnNewMember(group, member);
    }
    void OnRemoved(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jidinviter,
                   const OptionalText& nickinviter) override {
        m_owner.OnRemoved(groupid, groupname, jidinviter, nickinviter);
    }
    void OnRoleModify(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& fromid,
                      const OptionalText& fromnick, const OptionalText& toid, const OptionalText& tonick,
                      const OptionalText& newrole) override {
        m_owner.OnRoleModify(groupid, groupname, fromid, fromnick, toid, tonick, newrole);
    }
    void OnMemberExit(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& member) override {
        m_owner.OnMemberExit(group, member);
    }
    void OnGroupDroped(const std::shared_ptr<GroupNode>& group) override { m_owner.OnGroupDroped(group); }

    // The event and the router's handler have different names; the picture type goes along and
    // selects the notice there.
    void OnHeadPicDownloadPictype(const OptionalText& id, std::int64_t pictype) override {
        m_owner.OnHeadPicDownload(id, pictype);
    }
    void OnPicDownload(const OptionalText& picture, const OptionalText& type, std::int64_t code) override {
        m_owner.OnPicDownload(picture, type, code);
    }

    void OnAppList(const SAASAppNodeList& apps) override { m_owner.OnAppList(apps); }
    void OnVelaAppList(const SAASAppNodeList& apps) override { m_owner.OnVelaAppList(apps); }

    void OnMessageRecved(const std::shared_ptr<ChatMessage>& message) override { m_owner.OnMessageRecved(message); }
    void OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& message) override {
        m_owner.OnDiscussMsgRecved(message);
    }
    void OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& message) override { m_owner.OnGroupMsgRecved(message); }
    void OnMailRecved(const OptionalText& sender, const OptionalText& topic, const OptionalText& mailid) override {
        m_owner.OnMailRecved(sender, topic, mailid);
    }
    void OnOfflinefileRecved(const OptionalText& jid, const OptionalText& fileName) override {
        m_owner.OnOfflinefileRecved(jid, fileName);
    }

    void OnNewDiscussNode(const std::shared_ptr<DiscussNode>& discuss) override { m_owner.OnNewDiscussNode(discuss); }
    void OnDiscussList(const DiscussNodeList& discusses) override { m_owner.OnDiscussList(discusses); }
    void OnDiscussDetails(const std::shared_ptr<DiscussNode>& discuss) override { m_owner.OnDiscussDetails(discuss); }
    void OnTopicModified(const std::shared_ptr<DiscussNode>& discuss) override { m_owner.OnTopicModified(discuss); }
    void OnQuit(const OptionalText& discussid, const OptionalText& member) override {
        m_owner.OnQuit(discussid, member);
    }

    void OnNoNeedUpdate() override { m_owner.OnNoNeedUpdate(); }
    void OnNeedUpdate(const OptionalText& address, bool force) override { m_owner.OnNeedUpdate(address, force); }

    void OnVcard(const std::shared_ptr<BaseNode>& node) override { m_owner.OnVcard(node); }

    void startReconnect() override { m_owner.startReconnect(); }
    void ReconnectFailed() override { m_owner.ReconnectFailed(); }
    void ReconnectSuccess() override { m_owner.ReconnectSuccess(); }

    // The log stream is not kept, so the core need not write it out.
    bool respondsTo(RVEvent event) const override {
        // Other events keep the answer of the base class, so a new family added above needs no
        // change here.
        return event != RVEvent::HandleLogger && RVDelegateBase::respondsTo(event);
    }

private:
    KXAppEventRouter& m_owner;
};

namespace {

// 11323 days of 86400 seconds: 31 years of 365 days plus 8 leap days. Subtracting it turns Unix
// time into the scale that platform::Date takes in messageRecord.
constexpr double kKXEventsReferenceOffset = 978307200.0;  // 2001-01-01 in Unix time

// Folds an absent text into an empty one; use it only where the two may mean the same.
std::string kxEventsText(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// "yyyy-MM-dd HH:mm:ss" in the local time zone, as seconds since 2001.
std::optional<double> kxEventsParseSendTime(const std::optional<std::string>& text) {
    // Exactly 19 characters are required, so a time with fractions or a zone suffix is refused
    // rather than half read.
    if (!text || text->size() != 19) return std::nullopt;
    const std::string& t = *text;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Positions 4 and 7 must hold a dash, 10 a space, 13 and 16 a colon; a '0' in expected
        // stands for any digit.
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (expected == '0' ? (t[i] < '0' || t[i] > '9') : t[i] != expected) return std::nullopt;
    }
    // Cannot throw: the loop above has proved the pieces to be digits, and none is longer than
    // four.
    auto number = [&t](std::size_t from, std::size_t count) { return std::stoi(t.substr(from, count)); };
    std::tm parts{};
    parts.tm_year = number(0, 4) - 1900;
    parts.tm_mon = number(5, 2) - 1;
    parts.tm_mday = number(8, 2);
    parts.tm_hour = number(11, 2);
    parts.tm_min = number(14, 2);
    parts.tm_sec = number(17, 2);
    // A negative value lets mktime find out whether summer time applied on that date; 0 would
    // shift summer times by an hour.
    parts.tm_isdst = -1;
    // The fields hold digits only, so no lower bound is needed for the time of day. Second 60 is
    // let through for leap seconds, and mktime carries it into the next minute.
    if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60)
        return std::nullopt;
    // Kept because mktime rewrites the fields. For 2023-02-31 it turns the day into 3 March, and 3
    // against the wanted 31 shows that the date does not exist.
    const int wantedDay = parts.tm_mday;
    const std::time_t seconds = std::mktime(&parts);
    if (seconds == std::time_t(-1) || parts.tm_mday != wantedDay) return std::nullopt;  // 31 February and such
    // In a zone at UTC, "2001-01-02 00:00:00" gives 978393600 - 978307200 = 86400.
    return static_cast<double>(seconds) - kKXEventsReferenceOffset;
}

// The current time on the same scale as a parsed send time, fractions of a second included, so
// that it can stand in for a missing one.
double kxEventsNow() {
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count() - kKXEventsReferenceOffset;
}

// Every byte but the unreserved ones as %XX.
std::string kxEventsPercentEncode(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: as a negative char, a UTF-8 byte would give a negative index into
    // hex below.
    for (const unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first: a space, 0x20, becomes "%20", and "&", 0x26, becomes "%26".
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// A host name or IPv4 address, optionally followed by ":" and a port 1..65535.
bool kxEventsIsHostAndPort(const std::string& address) {
    // Only the first colon splits the text. In "host:80:90" the port part is "80:90", which fails
    // the digit test, so a second colon is refused.
    const std::size_t colon = address.find(':');
    const std::string host = address.substr(0, colon);
    // 253 characters is the longest a DNS name may be in text form.
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-' || host.back() == '.')
        return false;
    for (const char c : host) {
        // Slashes, question marks and "@" are not among the allowed characters, so an address
        // cannot bring its own path, query or user part into the link built from it.
        const bool allowed =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!allowed) return false;
    }
    if (colon == std::string::npos) return true;
    const std::string port = address.substr(colon + 1);
    // With at most five digits the number stays below 100000, so stoi cannot overflow.
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port)
        if (c < '0' || c > '9') return false;
    const int value = std::stoi(port);
    // Port 0 and 65536 are refused, while leading zeros pass: "00080" is 80.
    return value >= 1 && value <= 65535;
}

// The integer at the start of a text (blanks first, an optional sign), 0
// when there is none.
std::int64_t kxEventsIntegerValue(const std::optional<std::string>& text) {
    if (!text) return 0;
    std::size_t i = text->find_first_not_of(" \t\n\r\v\f");
    if (i == std::string::npos) return 0;
    bool negative = false;
    // Only one sign is taken, and the index moves past it. A sign without digits after it leaves
    // the value at 0.
    if ((*text)[i] == '+' || (*text)[i] == '-') negative = (*text)[i++] == '-';
    std::int64_t value = 0;
    // Stops at the first character that is not a digit: " 42 kB" gives 42 and "-12x" gives -12.
    for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i) {
        // Tested before multiplying, since signed overflow is undefined. The limit leaves room for
        // a last digit of 9, so a value that passes always fits; beyond it the result is held at
        // the end of the range that matches the sign.
        if (value > (INT64_MAX - 9) / 10) return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + ((*text)[i] - '0');
    }
    return negative ? -value : value;
}

// Accepts both kinds of separator, since a sender's file name may come from another system.
// "a\b\c.txt" gives "c.txt" and "docs/" gives "docs"; a lone "/" stays as it is, and an empty path
// stays empty.
std::string kxEventsLastPathComponent(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// Looks at the last component only, so a dot in a directory name does not count. "a.tar.gz" gives
// "gz"; ".profile" and "notes" give an empty text.
std::string kxEventsPathExtension(const std::string& name) {
    const std::string last = kxEventsLastPathComponent(name);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    return last.substr(dot + 1);
}

}  // namespace

KXAppEventRouter::KXAppEventRouter(Environment environment) : m_env(std::move(environment)) {}

KXAppEventRouter::~KXAppEventRouter() = default;

// The centre set in the environment takes precedence over the shared one.
KXServiceCenter& KXAppEventRouter::serviceCenter() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

// Asked anew at each call, because the window can change while the router lives. Null both when no
// function was set and when there is no window, so callers must test it.
KXLoginWindow* KXAppEventRouter::mainWin() const { return m_env.mainWin ? m_env.mainWin() : nullptr; }

KXShellMainWindow* KXAppEventRouter::mainWindowController() const {
    return m_env.mainWindowController ? m_env.mainWindowController() : nullptr;
}

// Without an alert function in the environment nothing is shown and the completion handler is not
// called; no step may depend on it being run.
void KXAppEventRouter::systemAlert(const std::string& text, const std::string& leftButton,
                                   const std::string& rightButton, std::function<void(int)> completionHandler) {
    if (m_env.systemAlert) m_env.systemAlert(text, leftButton, rightButton, std::move(completionHandler));
}

// ---- installing ----

void KXAppEventRouter::installProtocolsDelegate() {
    // Made once and kept, so a repeated install registers the same receiver again instead of a
    // second one.
    if (!m_coreDelegate) m_coreDelegate = std::make_shared<KXAppCoreDelegate>(*this);
    imXmppDelegateCenter* center = imXmppDelegateCenter::instance();
    // One object fills all eleven slots. A family added to KXAppCoreDelegate needs its setter here
    // and its clearing in uninstallProtocolsDelegate.
    center->setDiconnDelegate(m_coreDelegate);
    center->setRosterDelegate(m_coreDelegate);
    center->setGroupDelegate(m_coreDelegate);
    center->setPicDelegate(m_coreDelegate);
    center->setAppDelegate(m_coreDelegate);
    center->setMessageDelegate(m_coreDelegate);
    center->setDiscussDelegate(m_coreDelegate);
    center->setVersionCtrlDelegate(m_coreDelegate);
    center->setVcardDelegate(m_coreDelegate);
    center->setReconnDelegate(m_coreDelegate);
    // Registered for completeness with the other families, though respondsTo turns down
    // HandleLogger.
    center->setLoggerDelegate(m_coreDelegate);
}

// Empties the slots but keeps m_coreDelegate, so a later install can reuse it. The slots are
// cleared whoever filled them.
void KXAppEventRouter::uninstallProtocolsDelegate() {
    imXmppDelegateCenter* center = imXmppDelegateCenter::instance();
    center->setDiconnDelegate(nullptr);
    center->setRosterDelegate(nullptr);
    center->setGroupDelegate(nullptr);
    center->setPicDelegate(nullptr);
    center->setAppDelegate(nullptr);
    center->setMessageDelegate(nullptr);
    center->setDiscussDelegate(nullptr);
    center->setVersionCtrlDelegate(nullptr);
    center->setVcardDelegate(nullptr);
    center->setReconnDelegate(nullptr);
    center->setLoggerDelegate(nullptr);
}

// ---- disconnection ----

std::string KXAppEventRouter::reasonDescription(int code) { return KXOfflineReasons::description(code); }

// True only when the login window, its view and the view's visibility are all there; a window that
// exists but is hidden does not count.
bool KXAppEventRouter::loginWindowInFront() const {
    KXLoginWindow* window = mainWin();
    return window && window->view() && window->view()->isVisible();
}

void KXAppEventRouter::disconnected(int reason) {
    // While a reconnection runs (bit 8), the quiet logout of a timed-out
    // attempt comes back here as reason 7; re-arming then would keep the
    // retries from ever running out.
    KXAppAvailability& availability = *m_env.availability;
    // Stands in when the environment has no status: it reads as 0, meaning no reconnection is
    // running, and changes to it are lost on return.
    std::int64_t ignored = 0;
    std::int64_t& status = m_env.status ? *m_env.status : ignored;
    // Arms two retries only when the host can be reached, none are left over and no reconnection
    // is under way.
    if (availability.hostIsReachable() && availability.reconnectCount() == 0 && !(status & 8))
        availability.setReconnectCount(2);
    // Clears bit 4 and leaves the others: a status of 12 becomes 8. This comes before the early
    // returns, so it holds for the user's own sign-out as well.
    status &= ~std::int64_t(4);
    availability.connectionEnded();
    const std::string text = reasonDescription(reason);
    // The user asked for this one, so no notice, retry or alert follows.
    if (reason == KXOfflineReasons::kOwnSignOut) return;

    KXLoginWindow* window = mainWin();
    // Both tests are needed: the login window can still be in front for a moment after the sign-in
    // has completed, and that case belongs to the signed-in path below.
    if (loginWindowInFront() && !window->signInCompleted()) {
        // The sign-in failed. A server that asked for a later sign-in is
        // asked again, as a reconnection would; otherwise the user stays in
        // the login window, and no new attempt is made without the user.
        if (reason == KXOfflineReasons::kSignInLater) {
            window->signInAgainLater(KXOfflineReasons::reconnectingText(reason));
            return;
        }
        // The work is put off, so the login window may have been replaced by the time it runs. The
        // stored pointer is therefore compared with the current window before it is used; the
        // alert is shown either way.
        m_alive.postWhileAlive([this, window, text] {
            if (mainWin() == window) {
                window->stopLogin();
                window->windowShake();
                window->focusPasswordField();
            }
            if (m_env.alerts) m_env.alerts->showAlert(kxText("login failed"), text, KXShellAlerts::AlertIcon::Warning);
        });
        return;
    }

    // Signed in (the main window may still be on its way): what is shown is
    // offline, whoever shows it.
    platform::postOnMainThread(KXDidDisconnect{reason});
    // Done before the branch below, so the user appears offline while a retry is pending as well
    // as when none will come.
    availability.showOffline();
    // A stream fault is retried without asking: bit 16 is set, the availability part takes over
    // and no alert appears. Other reasons leave the choice to the user.
    if (KXOfflineReasons::isStreamFault(reason)) {
        status |= 16;
        availability.reconnectAfterFault(reason);
        return;
    }
    availability.noReconnectComing();
    // The alert can be answered long after this call, so the handler tests the weak pointer before
    // it touches the router. Only code 1 reconnects, and only if there is a main window by then.
    systemAlert(text, kxText("OK"), kxText("Reconnect"), [this, alive = m_alive.weak()](int code) {
        if (code == 1 && !alive.expired() && mainWindowController()) mainWindowController()->onReconnect();
    });
}

// Marks the reconnection as running before anything else, so that a disconnection arriving during
// it is recognised in disconnected. The animation is skipped when there is no main window, but the
// login test timer is installed regardless.
void KXAppEventRouter::startReconnect() {
    if (m_env.status) *m_env.status |= 8;
    KXAppDebugLog::sharedLog().debugLog(std::string("call_startReconnect"));
    if (KXShellMainWindow* window = mainWindowController()) window->startStatusBtnAnimation();
    m_env.availability->installLoginTestTimer(false);
}

// Stops the timer first, so it cannot fire for an attempt that has already ended. The availability
// part's handler runs at once on the main thread and is posted from any other; the notice is
// posted after it in both cases.
void KXAppEventRouter::ReconnectFailed() {
    m_env.availability->uninstallLoginTestTimer();
    if (platform::MainLoop::instance().isMainThread())
        m_env.availability->onReconnectFailed();
    else
        m_alive.postWhileAlive([this] { m_env.availability->onReconnectFailed(); });
    platform::postOnMainThread(KXReconnectDidFail{});
}

// Follows the same order as ReconnectFailed: timer, then the availability part, then the notice.
void KXAppEventRouter::ReconnectSuccess() {
    m_env.availability->uninstallLoginTestTimer();
    if (platform::MainLoop::instance().isMainThread())
        m_env.availability->onReconnectSuccess();
    else
        m_alive.postWhileAlive([this] { m_env.availability->onReconnectSuccess(); });
    platform::postOnMainThread(KXReconnectDidSucceed{});
}

// ---- messages ----

std::optional<std::string> KXAppEventRouter::offlineFileDownloadAddress(const FileMessageObject& file,
                                                                        const std::string& offlinePassword) {
    const std::string address = kxEventsText(file.address());
    if (!kxEventsIsHostAndPort(address)) return std::nullopt;
    const std::string fileid = kxEventsText(file.fileid());
    // The file id comes before the password; the digest depends on that order. The raw id is
    // hashed, and encoding is applied only when it goes into the link.
    const std::string check = stringMD5(fileid + offlinePassword);
    // Each value is encoded on its own, so a "&" or "=" inside an id stays part of the value
    // instead of starting a new parameter.
    std::string url = "http://" + address + "/?ver=" + kxEventsPercentEncode(kxEventsText(file.fileVer())) +
                      "&check=" + kxEventsPercentEncode(check) + "&fid=" + kxEventsPercentEncode(fileid);
    // An absent or unreadable type counts as 0 and so gets a suffix; only 1 and 3 go without one.
    // For "a b.pdf" with type 0 the link ends in "&suffix=pdf".
    const std::int64_t type = kxEventsIntegerValue(file.type());
    if (type != 1 && type != 3)
        url += "&suffix=" + kxEventsPercentEncode(kxEventsPathExtension(kxEventsText(file.filename())));
    return url;
}

std::shared_ptr<KXMessageData> KXAppEventRouter::messageRecord(const ChatMessage& message, std::uint64_t chatType,
                                                               const std::string& offlinePassword,
                                                               double receivedSecondsSinceReference) {
    // Builds the record without posting or storing it. The receive time is a parameter, so the
    // result does not depend on the clock.
    auto record = std::make_shared<KXMessageData>();
    record->setMsgID(message.guid());
    // The jid names the conversation and senderjid the person who wrote. In a one-to-one chat the
    // two are the same, so only the jid is set, and senderName relies on that.
    switch (chatType) {
    case KXMessageData::Discussion:
        record->setJid(message.discussid());
        record->setSenderjid(message.fromgid());
        break;
    case KXMessageData::Group:
        record->setJid(message.groupid());
        record->setSenderjid(message.fromgid());
        break;
    default: record->setJid(message.fromgid()); break;
    }
    record->setFromUsrName(message.fromnick());
    record->setChatType(chatType);
    if (message.MessageType() == ChatMessage::kTooLargeKind) record->setMessageType(KXMessageData::TooLarge);
    // Shared with the core's message: a long body is not copied.
    record->setMsgContent(message.sharedMessagebody());
    // The service's time is used when it can be parsed; otherwise the time of receipt takes its
    // place, on the same scale.
    const std::optional<double> sent = kxEventsParseSendTime(message.systime());
    record->setMsgCreateTime(platform::Date{sent.value_or(receivedSecondsSinceReference)});
    // Held by the service while kx was away and dated by it: the line takes
    // its place by the service's order. Without the service's time it is
    // taken in last, as a live line is.
    record->setIsOffline(message.isOffline() && sent.has_value());
    record->setStream(message.stream());
    record->setPiclist(message.picgids());
    // Stored with the record, so the log can ask for a picture again later.
    record->setPicserver(message.picserver());

    // From here on a file changes the record: the link is set on the file object shared with the
    // core's message, and the line's text replaces the body taken over above.
    if (const std::shared_ptr<FileMessageObject> file = message.fileObject()) {
        if (std::optional<std::string> url = offlineFileDownloadAddress(*file, offlinePassword))
            file->setUrllink(std::move(url));
        record->setAttObject(file);
        // The name comes from the sender, so it is cut to its last component and passed through
        // kxVisibleBidi before it is shown.
        const std::string name = kxVisibleBidi(kxEventsLastPathComponent(kxEventsText(file->filename())));
        const std::int64_t size = kxEventsIntegerValue(file->fileSize());
        // A negative size is shown as 0, because the cast to an unsigned type would turn -1 into
        // an enormous number.
        record->setMsgContent(KXFormat::format(
            kxText("Each other to send you offline file %@ (%@), please receive.. in the \"file transfer assistant\""),
            {name, kxFileSizeText(size < 0 ? 0 : static_cast<std::uint64_t>(size))}));
    }
    return record;
}

// Tries three sources in turn: the contact's name, the nick from the group or discussion, and last
// the name that came with the message together with the id. The last needs the record's original
// fromUsrName, so call this before overwriting it.
std::string KXAppEventRouter::senderName(const KXMessageData& record) const {
    const std::string sender =
        kxEventsText(record.chatType() == KXMessageData::OneToOne ? record.jid() : record.senderjid());
    if (std::optional<std::string> contact = kxContactName(groupServices().findUserNode(sender))) return *contact;
    // A member of a group or discussion who is not a contact: the name the
    // service lists for the member.
    const std::string conversation = kxEventsText(record.jid());
    // Stays empty for a one-to-one chat, for an unknown conversation and for a sender who is not
    // among its members.
    std::optional<std::string> nick;
    if (record.chatType() == KXMessageData::Discussion) {
        if (auto discussion = groupServices().findDiscussion(conversation))
            if (auto member = discussion->member(sender)) nick = member->nick();
    } else if (record.chatType() == KXMessageData::Group) {
        if (auto group = groupServices().findGroup(conversation))
            if (auto member = group->member(sender)) nick = member->nick();
    }
    // An empty nick is treated like a missing one, so a line does not appear without a sender.
    if (nick && !nick->empty()) return kxVisibleBidi(std::move(*nick));
    return kxStrangerName(kxEventsText(record.fromUsrName()), sender);
}

// The common path of the three message handlers: build the record, settle the name, then announce
// it or hold it. The name must be set before the text of a too large message is made, since that
// text reads it.
void KXAppEventRouter::announceMessage(const std::shared_ptr<ChatMessage>& message, std::uint64_t chatType) {
    if (!message) return;
    const std::shared_ptr<KXMessageData> record =
        messageRecord(*message, chatType, GlobalConfig::instance().offlineFilePassword(), kxEventsNow());
    // Previews, banners, session rows and received files read the name: the
    // one a line carries stands only for a sender who is not a contact.
    record->setFromUsrName(senderName(*record));
    // A line dropped for its size: in its place, who it came from.
    if (record->messageType() == KXMessageData::TooLarge)
        record->setMsgContent(KXFormat::format(kxText("A message from %@ was too large to show and was dropped."),
                                               {kxEventsText(record->fromUsrName())}));
    // Holds the record by shared pointer, so it can wait in the queue after this call has
    // returned. A message with a file is announced twice, the file notice going first.
    auto announce = [record] {
        if (record->attObject()) platform::postOnMainThread(KXFileMessageDidArrive{record});
        platform::postOnMainThread(KXMessageDidArrive{record});
    };
    // The first sign-in runs: the main window, which stores received
    // messages, is still to be made.
    if ((m_env.mainWindowToBeMade && m_env.mainWindowToBeMade()) || !m_heldMessages.empty()) {
        m_heldMessages.push_back(std::move(announce));
        return;
    }
    announce();
}

// Releases the waiting messages, oldest first, once there is a main window to take them; without
// one they stay queued, so calling this too early loses nothing.
void KXAppEventRouter::announceHeldMessages() {
    if (!mainWindowController()) return;
    while (!m_heldMessages.empty()) {
        // Taken out of the queue before it runs, so a nested call cannot announce the same message
        // twice. The queue is tested again after each one, so messages added meanwhile go out in
        // the same pass.
        std::function<void()> announce = std::move(m_heldMessages.front());
        m_heldMessages.pop_front();
        announce();
    }
}

void KXAppEventRouter::OnMessageRecved(const std::shared_ptr<ChatMessage>& message) {
    announceMessage(message, KXMessageData::OneToOne);
}

void KXAppEventRouter::OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& message) {
    announceMessage(message, KXMessageData::Discussion);
}

void KXAppEventRouter::OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& message) {
    announceMessage(message, KXMessageData::Group);
}

// Absent texts become empty ones, and a mail with no details at all is still announced.
void KXAppEventRouter::OnMailRecved(const std::optional<std::string>& sender, const std::optional<std::string>& topic,
                                    const std::optional<std::string>& mailid) {
    platform::postOnMainThread(KXMailDidArrive{kxEventsText(sender), kxEventsText(topic), kxEventsText(mailid)});
}

void KXAppEventRouter::OnOfflinefileRecved(const std::optional<std::string>& jid,
                                           const std::optional<std::string>& fileName) {
    platform::postOnMainThread(KXOfflineFileDelivered{kxEventsText(jid), kxEventsText(fileName)});
}

// ---- pictures and vCards ----

void KXAppEventRouter::OnHeadPicDownload(const std::optional<std::string>& id, std::int64_t pictype) {
    switch (pictype) {
    case 0: platform::postOnMainThread(KXBigHeadPicDidDownload{kxEventsText(id)}); break;
    case 1: platform::postOnMainThread(KXHeadPicDidDownload{kxEventsText(id)}); break;
    case 2: platform::postOnMainThread(KXAppIconDidDownload{kxEventsText(id)}); break;
    case 3: platform::postOnMainThread(KXAppBigIconDidDownload{kxEventsText(id)}); break;
    default: break;
    }
}

// The code is passed on without being judged, so a receiver of the notice must look at it before
// using the picture.
void KXAppEventRouter::OnPicDownload(const std::optional<std::string>& picture, const std::optional<std::string>& type,
                                     std::int64_t code) {
    platform::postOnMainThread(KXChatImageDidDownload{kxEventsText(picture), kxEventsText(type), code});
}

// The node goes out as it came, null included; receivers must test it.
void KXAppEventRouter::OnVcard(const std::shared_ptr<BaseNode>& node) {
    platform::postOnMainThread(KXNodePresenceDidChange{node});
}

// ---- updates ----

void KXAppEventRouter::OnNeedUpdate(const std::optional<std::string>& address, bool force) {
    m_env.updateCheck->onNeedUpdate(address, force);
}

void KXAppEventRouter::OnNoNeedUpdate() { m_env.updateCheck->onNoNeedUpdate(); }
