/*
 * Keeps the rows of a conversation in one vector and decides where each new row goes. A message is
 * first looked up by its id and then either replaces its row or goes in before the last one, which
 * relies on the space row having been appended already. Time rows depend on two remembered times,
 * one for the top of the list and one for its end, each moved on when its time row is inserted.
 * The delegate and the cell factory may be absent, while the service callbacks are filled in by
 * the constructor.
 */
#include "app/chat/kxbasemessagelogiccontroller.h"

#include <algorithm>
#include <cmath>

#include "app/chat/kxsmallchatcontrollers.h"
#include "app/storage/services/kxservicecenter.h"

namespace {

// Seconds from the Unix epoch to the reference date of platform::Date.
constexpr double kKXMessageListReferenceOffset = 978307200.0;

// A marker is a dictionary with a single key, and the key alone tells its kind; isTimeRow relies
// on that.
platform::Dictionary kxMessageListMarker(const char* key, std::int64_t value) {
    return platform::Dictionary{{key, platform::Value(value)}};
}

}  // namespace

KXBaseMessageLogicController::KXBaseMessageLogicController() : KXBaseMessageLogicController(Services{}) {}

KXBaseMessageLogicController::KXBaseMessageLogicController(Services services) : m_services(std::move(services)) {
    // Calling an empty std::function throws, so the gaps are filled here and the methods call the
    // services without a test. The default asks the service centre at each call, so it follows a
    // change of user.
    if (!m_services.currentLoginUserName)
        m_services.currentLoginUserName = [] { return KXServiceCenter::defualtCenter().currentLoginUserName(); };
    if (!m_services.unreadCount) m_services.unreadCount = [](const std::string&) { return std::int64_t{0}; };
}

// Defined here because the header only forward-declares KXImageViewWindowController, and its
// unique_ptr needs the full type to delete it. The setter above is here for the same reason.
KXBaseMessageLogicController::~KXBaseMessageLogicController() = default;

void KXBaseMessageLogicController::setImageViewWindowController(
    std::unique_ptr<KXImageViewWindowController> controller) {
    m_imageViewWindowController = std::move(controller);
}

void KXBaseMessageLogicController::insertIndicator() {
    // Moves every row down by one, so an index taken earlier no longer fits.
    m_msgList.insert(m_msgList.begin(), kxMessageListMarker("Indicator", kIndicatorValue));
}

void KXBaseMessageLogicController::insertSapceMsgRow() {
    m_msgList.push_back(kxMessageListMarker("SpaceRow", kSpaceRowValue));
}

void KXBaseMessageLogicController::insertTimeData(std::uint32_t time, std::int64_t index) {
    // An index of -5 becomes 0, and one past the end appends.
    const std::int64_t at = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(m_msgList.size()));
    m_msgList.insert(m_msgList.begin() + at, kxMessageListMarker("TimeRow", time));
}

// With five rows this is 4: inserting there puts the new row fifth and keeps the old last row
// last.
std::int64_t KXBaseMessageLogicController::beforeLastRow() const {
    // An empty list takes the row at its end.
    return m_msgList.empty() ? 0 : static_cast<std::int64_t>(m_msgList.size()) - 1;
}

std::int64_t KXBaseMessageLogicController::findMsgIndexWithMessage(const KXMessageData& message) const {
    if (!message.msgID()) return kNotFound;
    for (std::size_t i = 0; i < m_msgList.size(); ++i) {
        const auto* row = std::get_if<KXMessageData>(&m_msgList[i]);
        if (row && row->msgID() == message.msgID()) return static_cast<std::int64_t>(i);
    }
    return kNotFound;
}

void KXBaseMessageLogicController::handleMsgContentUpdateWithMessageData(const KXMessageData& message) {
    const std::int64_t found = findMsgIndexWithMessage(message);
    if (found != kNotFound) {
        m_msgList[static_cast<std::size_t>(found)] = message;
        return;
    }
    m_msgList.insert(m_msgList.begin() + beforeLastRow(), message);
    if (m_delegate) m_delegate->updateContentWithMsg(message);
}

// The pointer leads into the vector, so it is valid only until rows are inserted or the list is
// replaced.
const KXMessageRow* KXBaseMessageLogicController::getMsgDataWithIndex(std::int64_t index) const {
    if (index < 0 || index >= static_cast<std::int64_t>(m_msgList.size())) return nullptr;
    return &m_msgList[static_cast<std::size_t>(index)];
}

std::uint32_t KXBaseMessageLogicController::createTimeSeconds(const KXMessageData& message) {
    if (!message.msgCreateTime()) return 0;
    const double unix = std::floor(message.msgCreateTime()->secondsSinceReference + kKXMessageListReferenceOffset);
    // Written as a negation so that NaN also ends here. Both range checks must come before the
    // cast, which is undefined for a double that does not fit.
    if (!(unix >= 0)) return 0;
    if (unix >= 4294967296.0) return UINT32_MAX;
    return static_cast<std::uint32_t>(unix);
}

bool KXBaseMessageLogicController::isTimeRow(const KXMessageRow& row) {
    const auto* marker = std::get_if<platform::Dictionary>(&row);
    return marker && marker->count("TimeRow") != 0;
}

// With isNeedMinus1 the time row goes to the top, is measured against m_lastCreateTime, and the
// delegate hears of it only on isNeedUpdate. Otherwise it goes to the end, or before the last row
// with isOrder, is measured against m_preMsgCreateTime, and isNeedUpdate plays no part.
void KXBaseMessageLogicController::handleTimeInsert(const KXMessageData& message, bool isNeedUpdate, bool isOrder,
                                                    bool isNeedMinus1) {
    const std::uint32_t t = createTimeSeconds(message);
    // Unsigned differences: an earlier time counts as far apart.
    if (isNeedMinus1) {
        // After 1000, a time of 900 gives 4294967196 and so gets a row.
        if (static_cast<std::uint32_t>(t - m_lastCreateTime) < kTimeRowGap) return;
        insertTimeData(t, 0);
        m_lastCreateTime = t;
        if (isNeedUpdate && m_delegate) m_delegate->updateContentWithMsg(message);
        return;
    }
    if (static_cast<std::uint32_t>(t - m_preMsgCreateTime) < kTimeRowGap) return;
    insertTimeData(t, isOrder ? beforeLastRow() : static_cast<std::int64_t>(m_msgList.size()));
    // Moved only along with a new time row, so gaps count from the last time row, not the last
    // message. From 1000, a message at 1200 gets none, and one at 1301 does.
    m_preMsgCreateTime = t;
    if (m_delegate) m_delegate->updateContentWithMsg(message);
}

std::int64_t KXBaseMessageLogicController::getSessionUnreadCount() const {
    return m_services.unreadCount(m_currentUserName);
}

std::unique_ptr<KXMessageNodeViewBase> KXBaseMessageLogicController::makeCell(
    QWidget* tableView, const KXMessageData& msgData, const std::shared_ptr<KXContactData>& contact,
    bool isNeedHeadImg) {
    if (!m_cellFactory) return nullptr;
    // Passes itself as the cells' delegate, so it must outlive any view that keeps the pointer.
    return m_cellFactory->makeCellFromMessageData(msgData, contact, tableView, isNeedHeadImg, this);
}

std::unique_ptr<KXMessageNodeViewBase> KXBaseMessageLogicController::makeCellFromDataType(
    std::int32_t type, QWidget* tableview, const platform::Dictionary& dicInfo) {
    if (!m_cellFactory) return nullptr;
    return m_cellFactory->makeCellFromDataType(type, tableview, dicInfo);
}

bool KXBaseMessageLogicController::isSenderFromMessageData(const KXMessageData& message, const platform::ObjectRef&) {
    // A message without a sender name is never the user's own.
    return message.fromUsrName() && *message.fromUsrName() == m_services.currentLoginUserName();
}
