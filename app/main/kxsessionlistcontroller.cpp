// The session list's rows, ordering, intake, loading, selection, removal and
// the unread total; the right-click menu is in kxsessionlistcontroller_menu.cpp,
// the place of lines the service held in kxsessionlistcontroller_order.cpp.
#include "app/main/kxsessionlistcontroller.h"

#include <QDateTime>
#include <QImage>

#include <algorithm>
#include <limits>
#include <utility>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxbiditext.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxsendername.h"
#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/main/kxmainnotices.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxcontactservice.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxmessagepage.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxsessiondbservice.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/utf8.h"

namespace {

// The most bytes of a message's text the session list keeps as its line.
constexpr std::size_t kxSessionTextBytes = 512;

// The front of a text the list shows on one line.
std::string kxSessionFront(const std::optional<std::string>& text) {
    return text ? std::string(platform::frontOfUtf8(*text, kxSessionTextBytes)) : std::string();
}
// Seconds from 1970-01-01 to the reference date 2001-01-01 (UTC).
constexpr double kxSessionReferenceEpoch = 978307200.0;

class KXSessionProxyCore final : public KXSessionCore {
public:
    void requestDiscussDetail(const std::string& id) override { XmppProxy::instance()->requestDiscussDetail(id); }
    void requestGroupConfig(const std::string& id) override { XmppProxy::instance()->requestGroupConfig(id); }
    void quitDiscussion(const std::string& id) override { XmppProxy::instance()->quitDiscussion(id); }
    void exitGroup(const std::string& id) override { XmppProxy::instance()->exitGroup(id); }
};

std::string kxSessionWithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// A one-to-one session's name taken apart, so that a stranger's mark is
// shown whole (kxsendername.h).
KXShownName kxSessionShownName(const KXSessionItem& session) {
    std::string name = session.nickName().value_or("");
    if (session.chatType() != KXMessageData::OneToOne) return KXShownName{std::move(name), {}};
    return kxShownName(name, session.jid().value_or(""));
}

void kxSessionReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::optional<std::string> KXSessionCore::groupRole(const platform::ObjectRef& detilNode) const {
    if (auto group = std::dynamic_pointer_cast<GroupNode>(detilNode)) return group->role();
    return std::nullopt;
}

KXSessionListController::KXSessionListController(QObject* parent) : KXSessionListController(Services{}, parent) {}

KXSessionListController::KXSessionListController(Services services, QObject* parent)
    : QAbstractListModel(parent), m_services(std::move(services)) {
    KXServiceCenter* center = nullptr;
    auto defaultCenter = [&center]() -> KXServiceCenter& {
        if (!center) center = &KXServiceCenter::defualtCenter();
        return *center;
    };
    if (!m_services.sessions) m_services.sessions = defaultCenter().getService<KXSessionDBService>();
    if (!m_services.messages) m_services.messages = defaultCenter().getService<KXMessageService>();
    if (!m_services.contacts && !m_services.contactRecord)
        m_services.contacts = defaultCenter().getService<KXContactService>();
    if (!m_services.core) m_services.core = std::make_shared<KXSessionProxyCore>();
    if (!m_services.contactRecord) {
        KXContactService* contacts = m_services.contacts;
        m_services.contactRecord = [contacts](const std::string& jid, std::uint64_t chatType) {
            return contacts->getContactWithJid(jid, chatType, std::nullopt, false);
        };
    }
    if (!m_services.currentkind) m_services.currentkind = [] { return KXServiceCenter::defualtCenter().currentkind(); };

    auto& notices = platform::NotificationCenter::defaultCenter();
    m_observers.push_back(platform::observe<KXSessionListDidLoad>(
        notices, [this](const KXSessionListDidLoad& notice) { handleRecentSessionInfoListLoaded(notice.items); }));
    m_observers.push_back(platform::observe<KXHeadPicDidDownload>(notices, [this](const KXHeadPicDidDownload& notice) {
        // The id as the picture worker names its file: a session's JID, or
        // an account name that normalises to one.
        std::string jid = notice.id;
        if (jid.empty()) return;
        if (!sessionWithJID(jid)) jid = KXHeadImageHelper::normalizedId(jid);
        auto session = sessionWithJID(jid);
        if (!session) return;
        session->setHeadImage(KXHeadImageHelper::getLocalHeadImageWithJID(jid, 1));
        reloadRow(jid);
    }));
    m_observers.push_back(platform::observe<KXHistoryPageDidLoad>(
        platform::NotificationCenter::defaultCenter(), [this](const KXHistoryPageDidLoad& notice) {
            const std::string& jid = notice.jid;
            const std::shared_ptr<const KXMessagePage>& page = notice.page;
            if (!page || page->messages().empty()) return;
            // The service's notices come in the order of the reads.
            if (auto own = m_ownPageNotices.find(jid); own != m_ownPageNotices.end()) {
                if (--own->second == 0) m_ownPageNotices.erase(own);
                return;
            }
            auto session = sessionWithJID(jid);
            if (!session || !m_messageCache.count(jid) || !session->messageArray().empty()) return;
            session->messageArray() = page->messages();
        }));
    m_observers.push_back(
        platform::observe<KXNodePresenceDidChange>(notices, [this](const KXNodePresenceDidChange& notice) {
            const std::shared_ptr<BaseNode>& node = notice.node;
            if (!node) return;
            const std::optional<std::string> jid = node->jid();
            auto session = jid ? sessionWithJID(*jid) : nullptr;
            if (!session) return;
            session->setStatus(node->presence());
            session->setNickName(node->showname());
            session->setSign(node->signature());
            reloadRow(*jid);
        }));
    m_observers.push_back(
        platform::observe<KXGroupMembersDidArrive>(notices, [this](const KXGroupMembersDidArrive& notice) {
            const std::shared_ptr<GroupNode>& group = notice.group;
            if (!group || !group->groupid()) return;
            if (auto session = sessionWithJID(*group->groupid())) session->setDetilNode(group);
        }));
    m_observers.push_back(
        platform::observe<KXDiscussMembersDidArrive>(notices, [this](const KXDiscussMembersDidArrive& notice) {
            const std::shared_ptr<DiscussNode>& discuss = notice.discuss;
            if (!discuss || !discuss->discussid()) return;
            if (auto session = sessionWithJID(*discuss->discussid())) session->setDetilNode(discuss);
        }));
    auto removeJidLater = [this](const std::string& jid) {
        if (jid.empty()) return;
        std::weak_ptr<bool> alive = m_alive;
        platform::MainLoop::instance().post([this, alive, jid] {
            if (alive.lock()) removeSessionWithJID(jid);
        });
    };
    m_observers.push_back(platform::observe<KXDiscussDidQuit>(
        notices, [removeJidLater](const KXDiscussDidQuit& notice) { removeJidLater(notice.discussId); }));
    m_observers.push_back(platform::observe<KXGroupDidQuit>(
        notices, [removeJidLater](const KXGroupDidQuit& notice) { removeJidLater(notice.groupId); }));
    m_observers.push_back(
        platform::observe<KXGroupItemNeedReflush>(notices, [this](const KXGroupItemNeedReflush& notice) {
            const std::string jid = notice.id.value_or(std::string());
            auto session = sessionWithJID(jid);
            if (!session) return;
            auto record = contactRecord(jid, session->chatType());
            session->setNickName(record ? record->nick() : std::optional<std::string>(""));
            session->setSign(record ? record->signContent() : std::optional<std::string>(""));
            std::weak_ptr<bool> alive = m_alive;
            platform::MainLoop::instance().post([this, alive, jid] {
                if (alive.lock()) reloadRow(jid);
            });
        }));
    m_observers.push_back(
        platform::observe<KXDidDisconnect>(platform::NotificationCenter::defaultCenter(),
                                           [this](const KXDidDisconnect&) { setLeaveItemsEnabled(false); }));
    m_observers.push_back(
        platform::observe<KXReconnectDidSucceed>(platform::NotificationCenter::defaultCenter(),
                                                 [this](const KXReconnectDidSucceed&) { setLeaveItemsEnabled(true); }));
}

KXSessionListController::~KXSessionListController() {
    *m_alive = false;
    for (auto token : m_observers) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void KXSessionListController::setDelegate(KXSessionControllerDelegate* delegate) { m_delegate = delegate; }

// ---- rows ----

int KXSessionListController::indexWithJID(const std::string& jid) const {
    for (std::size_t i = 0; i < m_sessionIDList.size(); ++i)
        if (m_sessionIDList[i]->jid().value_or("") == jid) return static_cast<int>(i);
    return -1;
}

std::shared_ptr<KXSessionItem> KXSessionListController::sessionWithJID(const std::string& jid) const {
    auto found = m_sessionsDic.find(jid);
    return found == m_sessionsDic.end() ? nullptr : found->second;
}

std::int64_t KXSessionListController::allunreadCount() const {
    // Saturated: stored counts come from a file and may be anything.
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t total = 0;
    for (const auto& session : m_sessionIDList) total = std::min(limit, total + std::min(limit, session->unreadnum()));
    return static_cast<std::int64_t>(total);
}

std::string KXSessionListController::badgeText(std::uint64_t count) {
    if (count == 0) return {};
    return count > 99 ? "99+" : std::to_string(count);
}

std::string KXSessionListController::stringFromDate(platform::Date date) {
    const auto seconds = static_cast<qint64>(date.secondsSinceReference + kxSessionReferenceEpoch);
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("HH:mm")).toStdString();
}

std::optional<std::string> KXSessionListController::sessionTextForMessage(const KXMessageData& message) {
    if (!message.msgContent() || message.msgContent()->empty()) return std::nullopt;
    // The list shows one line of it: the front is enough, and a long body is
    // never copied, searched or laid out whole for the list.
    std::string text(platform::frontOfUtf8(*message.msgContent(), kxSessionTextBytes));
    const std::string picture = kxText("[picture]");
    for (const std::string& id : message.piclist()) kxSessionReplaceAll(text, id, picture);
    // The row shows the front of this line: a stranger's mark goes before
    // the written name.
    if (message.chatType() != KXMessageData::OneToOne)
        text =
            kxMarkFirst(kxShownName(message.fromUsrName().value_or(""), message.senderjid().value_or(""))) + ":" + text;
    return text;
}

std::shared_ptr<KXContactData> KXSessionListController::contactRecord(const std::string& jid,
                                                                      std::uint64_t chatType) const {
    return m_services.contactRecord(jid, chatType);
}

std::optional<std::string> KXSessionListController::sessionName(const std::shared_ptr<KXContactData>& record,
                                                                const std::optional<std::string>& name) {
    return record && record->nick() ? record->nick() : name;
}

std::string KXSessionListController::sessionNameForMessage(const KXMessageData& message) const {
    const std::optional<std::string> sender =
        message.chatType() == KXMessageData::OneToOne ? message.fromUsrName() : std::nullopt;
    return sessionName(contactRecord(message.jid().value_or(""), message.chatType()), sender).value_or("");
}

void KXSessionListController::onSetItemHeadImage(KXSessionItem& session) const {
    if (session.chatType() == KXMessageData::Discussion || session.chatType() == KXMessageData::Group) {
        // Drawn stand-ins, by HeadImageNameRole.
        session.setHeadImage(QImage());
        return;
    }
    session.setHeadImage(KXHeadImageHelper::getLocalHeadImageWithJID(session.jid().value_or(""), 1));
}

void KXSessionListController::insertSessionToTop(const std::shared_ptr<KXSessionItem>& session) {
    const std::string jid = session->jid().value_or("");
    m_sessionsDic[jid] = session;
    beginInsertRows(QModelIndex(), 0, 0);
    m_sessionIDList.insert(m_sessionIDList.begin(), session);
    endInsertRows();
}

void KXSessionListController::jumpToTop(const std::shared_ptr<KXSessionItem>& session) {
    auto found = std::find(m_sessionIDList.begin(), m_sessionIDList.end(), session);
    if (found == m_sessionIDList.end() || found == m_sessionIDList.begin()) return;
    const int row = static_cast<int>(found - m_sessionIDList.begin());
    beginMoveRows(QModelIndex(), row, row, QModelIndex(), 0);
    std::rotate(m_sessionIDList.begin(), found, found + 1);
    endMoveRows();
}

void KXSessionListController::reloadRow(const std::string& jid) {
    const int row = indexWithJID(jid);
    if (row < 0) return;
    const QModelIndex at = index(row, 0);
    emit dataChanged(at, at);
}

void KXSessionListController::storeSession(const KXSessionItem& session) {
    if (!m_services.sessions) return;
    m_services.sessions->updateSessionWithJID(session.jid().value_or(""), session.chatType(),
                                              session.lastMessage().value_or(""), session.lastMsgdate(),
                                              session.unreadnum(), session.nickName().value_or(""));
}

void KXSessionListController::setUnreadnum(KXSessionItem& session, std::uint64_t value) {
    if (session.unreadnum() == value) return;
    session.setUnreadnum(value);
    postUnreadTotal();
}

void KXSessionListController::postUnreadTotal() {
    // One report per turn however many counts changed: it reads the total
    // when it runs.
    if (m_unreadTotalPosted) return;
    m_unreadTotalPosted = true;
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive] {
        if (!alive.lock()) return;
        m_unreadTotalPosted = false;
        const std::int64_t total = allunreadCount();
        if (m_delegate) m_delegate->onchangeUnreadstatus(total);
        emit unreadTotalChanged(total);
    });
}

// ---- intake ----

void KXSessionListController::addMessageToArray(const KXMessageData& message) {
    const std::string jid = message.jid().value_or("");
    if (jid.empty()) return;
    std::optional<std::string> name;
    switch (message.chatType()) {
    case KXMessageData::Discussion: m_services.core->requestDiscussDetail(jid); break;
    case KXMessageData::Group: m_services.core->requestGroupConfig(jid); break;
    case KXMessageData::OneToOne: name = message.fromUsrName(); break;
    default: break;
    }
    // A line the service held while kx was away came before the lines the
    // stream brought live: it is not the newest of its conversation when
    // one of those came to it (its row stays as it is), and else its row
    // goes below theirs.
    const bool held = message.isOffline();
    const bool newest = !held || !message.heldBefore();
    auto session = sessionWithJID(jid);
    if (!held || !session) {
        displaySessionWithJID(jid, name, false, message.chatType(), nullptr);
        session = sessionWithJID(jid);
    }
    if (!session) return;
    if (held && newest) placeHeldSession(session);

    if (m_selected && m_selected->jid().value_or("") == jid) {
        platform::post(platform::NotificationCenter::defaultCenter(), KXNewChatMessage{message});
    } else {
        if (m_messageCache.count(jid)) {
            auto& pending = session->messageArray();
            if (held)
                pending.insert(pending.begin() + static_cast<std::ptrdiff_t>(heldLinePlace(pending, message)), message);
            else
                pending.push_back(message);
            trimPending(*session);
        } else {
            requestFirstPage(session, message.chatType());
        }
        setUnreadnum(*session, session->unreadnum() + 1);
    }
    if (newest) {
        if (std::optional<std::string> text = sessionTextForMessage(message)) session->setLastMessage(std::move(text));
        session->setLastMsgdate(message.msgCreateTime());
    }
    storeSession(*session);
    reloadRow(jid);
}

void KXSessionListController::displaySessionWithJID(const std::string& jid, const std::optional<std::string>& name,
                                                    bool isScrollSelect, std::uint64_t chatType,
                                                    const platform::ObjectRef& detilNode) {
    if (jid.empty()) return;
    auto session = sessionWithJID(jid);
    if (!session) {
        session = std::make_shared<KXSessionItem>();
        auto record = contactRecord(jid, chatType);
        session->setJid(jid);
        session->setNickName(sessionName(record, name));
        session->setChatType(chatType);
        if (chatType != KXMessageData::OneToOne) {
            session->setStatus(1);
            session->setDetilNode(detilNode);
        } else {
            session->setStatus(record ? static_cast<std::int64_t>(record->status()) : 1);
        }
        onSetItemHeadImage(*session);
        insertSessionToTop(session);
        if (isScrollSelect) {
            // The chat view reads the page when it is told of the selection.
            session->setMessageArray(historyPage(jid, chatType));
            m_messageCache.insert(jid);
        }
    } else {
        jumpToTop(session);
    }
    if (isScrollSelect) {
        m_selected = nullptr;
        setSelectedRow(0);
    }
}

void KXSessionListController::addTipsMessage(const std::string& tip, const std::string& jid, std::int32_t chatType) {
    if (m_selected && m_selected->jid().value_or("") == jid) {
        platform::post(platform::NotificationCenter::defaultCenter(), KXNewChatTip{tip});
        return;
    }
    if (jid.empty()) return;
    auto session = sessionWithJID(jid);
    if (!session) {
        displaySessionWithJID(jid, std::string(), false, static_cast<std::uint64_t>(std::max(chatType, 0)), nullptr);
        session = sessionWithJID(jid);
    }
    if (!session) return;
    session->tipsMessage().push_back(platform::Value(tip));
    setUnreadnum(*session, session->unreadnum() + 1);
    reloadRow(jid);
}

// ---- loading ----

void KXSessionListController::handleRecentSessionInfoListLoaded(const std::vector<KXSessionItem>& items) {
    std::vector<std::shared_ptr<KXSessionItem>> rows;
    std::map<std::string, std::shared_ptr<KXSessionItem>> byJid;
    std::vector<std::string> personJids;
    std::vector<std::size_t> personRows;
    for (const KXSessionItem& stored : items) {
        const std::string jid = stored.jid().value_or("");
        if (jid.empty() || byJid.count(jid)) continue;
        auto record = contactRecord(jid, stored.chatType());
        if (!record || !record->nick()) {
            if (m_services.sessions) m_services.sessions->deleteSessionWithJID(jid);
            continue;
        }
        auto session = std::make_shared<KXSessionItem>(stored);
        session->setNickName(record->nick());
        session->setSign(record->signContent());
        session->setStatus(static_cast<std::int64_t>(record->status()));
        switch (session->chatType()) {
        case KXMessageData::Discussion:
            session->setStatus(1);
            m_services.core->requestDiscussDetail(jid);
            break;
        case KXMessageData::Group:
            session->setStatus(1);
            m_services.core->requestGroupConfig(jid);
            break;
        default: break;
        }
        if (session->chatType() <= KXMessageData::Group) {
            session->setMessageArray(historyPage(jid, session->chatType()));
            m_messageCache.insert(jid);
        }
        if (session->chatType() == KXMessageData::Discussion || session->chatType() == KXMessageData::Group) {
            session->setHeadImage(QImage());
        } else {
            personJids.push_back(jid);
            personRows.push_back(rows.size());
        }
        byJid[jid] = session;
        rows.push_back(std::move(session));
    }
    // Hundreds of small images: decoded together.
    const std::vector<QImage> heads = KXHeadImageHelper::getLocalHeadImagesWithJIDs(personJids, 1);
    for (std::size_t i = 0; i < personRows.size() && i < heads.size(); ++i) rows[personRows[i]]->setHeadImage(heads[i]);

    beginResetModel();
    m_sessionIDList = std::move(rows);
    m_sessionsDic = std::move(byJid);
    m_selected = nullptr;
    m_selectedJid.clear();
    endResetModel();
    emit selectionChanged(-1);
    postUnreadTotal();
}

// ---- selection ----

int KXSessionListController::selectedRow() const { return m_selectedJid.empty() ? -1 : indexWithJID(m_selectedJid); }

void KXSessionListController::setSelectedRow(int row) {
    m_selectedJid = row >= 0 && row < static_cast<int>(m_sessionIDList.size())
                        ? m_sessionIDList[static_cast<std::size_t>(row)]->jid().value_or("")
                        : std::string();
    emit selectionChanged(selectedRow());
    updateSelectedRow();
}

void KXSessionListController::tableSelectionDidChange(int row) {
    const int current = selectedRow();
    if (row == current) return;
    setSelectedRow(row);
}

void KXSessionListController::updateSelectedRow() {
    const int row = selectedRow();
    if (row < 0) {
        m_selected = nullptr;
        if (m_delegate) m_delegate->sessionDidSelect(nullptr);
        return;
    }
    auto session = m_sessionIDList[static_cast<std::size_t>(row)];
    if (m_selected && m_selected->jid() == session->jid()) return;
    m_selected = session;
    noteSelectedRowDidChange();
}

void KXSessionListController::noteSelectedRowDidChange() {
    if (!m_delegate || !m_delegate->respondsToSessionDidSelect() || !m_selected) return;
    auto session = m_selected;
    m_delegate->sessionDidSelect(session);
    setUnreadnum(*session, 0);
    reloadRow(session->jid().value_or(""));
    storeSession(*session);
}

// ---- removal ----

void KXSessionListController::removeRow(int row, bool reopen) {
    auto session = m_sessionIDList[static_cast<std::size_t>(row)];
    const std::string jid = session->jid().value_or("");
    if (m_services.messages) m_services.messages->resetMessageOffsetWithJID(jid);
    // Deselected first: whatever is selected afterwards is told anew.
    m_selected = nullptr;
    m_selectedJid.clear();
    beginRemoveRows(QModelIndex(), row, row);
    m_sessionIDList.erase(m_sessionIDList.begin() + row);
    m_sessionsDic.erase(jid);
    m_messageCache.erase(jid);
    m_firstPageAsked.erase(jid);
    endRemoveRows();
    if (session->unreadnum() != 0) postUnreadTotal();

    const int count = static_cast<int>(m_sessionIDList.size());
    if (reopen && count > 0)
        setSelectedRow(row < count ? row : count - 1);
    else
        setSelectedRow(-1);
}

void KXSessionListController::removeSessionWithJID(const std::string& jid) {
    const int row = indexWithJID(jid);
    if (row < 0) return;
    if (m_services.sessions) m_services.sessions->deleteSessionWithJID(jid);
    const std::int64_t status = m_delegate ? m_delegate->sessionListStatusType() : 0;
    removeRow(row, status == 1 || status == 3);
}

// ---- model ----

int KXSessionListController::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_sessionIDList.size());
}

QVariant KXSessionListController::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const KXSessionItem& session = *m_sessionIDList[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    // One line each: the front of a long name or text (a store written
    // before texts were cut may hold a whole 10 MB body), never laid out
    // whole on every paint; a sender's reordering characters shown.
    case NameRole: {
        // A stranger's mark whole, after the front of the written name.
        const KXShownName shown = kxSessionShownName(session);
        const std::string written = kxVisibleBidi(kxSessionWithoutCarriageReturns(kxSessionFront(shown.written)));
        return QString::fromStdString(shown.marked() ? written + " " + shown.mark() : written);
    }
    case WrittenNameRole:
        return QString::fromStdString(
            kxVisibleBidi(kxSessionWithoutCarriageReturns(kxSessionFront(kxSessionShownName(session).written))));
    case StrangerAccountRole: return QString::fromStdString(kxSessionShownName(session).account);
    case LastMessageRole: return QString::fromStdString(kxVisibleBidi(kxSessionFront(session.lastMessage())));
    case TimeRole:
        return session.lastMsgdate() ? QString::fromStdString(stringFromDate(*session.lastMsgdate())) : QString();
    case UnreadRole: return QVariant::fromValue<qulonglong>(session.unreadnum());
    case PresenceRole:
        return QVariant::fromValue<qlonglong>(session.chatType() != KXMessageData::OneToOne ? 1 : session.status());
    case HeadImageRole: return QVariant::fromValue(session.headImage());
    case HeadImageNameRole:
        switch (session.chatType()) {
        case KXMessageData::Discussion: return QStringLiteral("head_zu_big");
        case KXMessageData::Group: return QStringLiteral("head_qun_big");
        default: return QStringLiteral("head_geren_big");
        }
    case JidRole: return QString::fromStdString(session.jid().value_or(""));
    case ChatTypeRole: return QVariant::fromValue<qulonglong>(session.chatType());
    default: return {};
    }
}

QHash<int, QByteArray> KXSessionListController::roleNames() const {
    return {{NameRole, "name"},
            {LastMessageRole, "lastMessage"},
            {TimeRole, "time"},
            {UnreadRole, "unread"},
            {PresenceRole, "presence"},
            {HeadImageRole, "headImage"},
            {HeadImageNameRole, "headImageName"},
            {JidRole, "jid"},
            {ChatTypeRole, "chatType"},
            {WrittenNameRole, "writtenName"},
            {StrangerAccountRole, "strangerAccount"}};
}
