#pragma once
// A list model of one conversation for a table-based chat log: message rows
// and marker rows (the indicator at the top, the space row at the end, time
// rows between messages), the node views of its rows made by a factory.
// Nothing in the running client creates it; the text-view log is the chat
// log shown. Main thread only.
//
// Rows are messages (KXMessageData) or marker dictionaries:
//   {"Indicator": 123}     the indicator, always the first row
//   {"SpaceRow": 123123}   the space row, always the last
//   {"TimeRow": seconds}   a time row (Unix seconds, unsigned 32-bit)
// New rows go before the space row; a list without rows takes them at its
// end.
#include <QRectF>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/chat/kxmessagenodeviewdelegate.h"
#include "app/storage/kxmessagedata.h"
#include "platform/value.h"

class KXContactData;
class KXImageViewWindowController;
class QWidget;

using KXMessageRow = std::variant<KXMessageData, platform::Dictionary>;

// A node view: builds the table cell of one row (widgets implement it).
class KXMessageNodeViewBase {
public:
    virtual ~KXMessageNodeViewBase() = default;
};

// Makes node views; the widgets' KXMessageNodeViewFactory.
class KXMessageNodeViewMaker {
public:
    virtual ~KXMessageNodeViewMaker() = default;
    // By the message's type: 0 text, 1 picture, any other none.
    virtual std::unique_ptr<KXMessageNodeViewBase> makeCellFromMessageData(
        const KXMessageData& message, const std::shared_ptr<KXContactData>& contact, QWidget* tableView,
        bool isNeedHeadImg, KXMessageNodeViewDelegate* cellLogicDelegate) = 0;
    // Type 0 a space row's view, any other none.
    virtual std::unique_ptr<KXMessageNodeViewBase> makeCellFromDataType(std::int32_t type, QWidget* tableview,
                                                                        const platform::Dictionary& dicInfo) = 0;
};

class KXBaseMessageLogicControllerDelegate {
public:
    virtual ~KXBaseMessageLogicControllerDelegate() = default;
    virtual bool isNeedCleanUnread() { return false; }
    virtual void onFileSizeBiggerThanLimit(const platform::ObjectRef& object) { (void)object; }
    virtual void onModifyHasMoreMsg(bool hasMore) { (void)hasMore; }
    virtual platform::ObjectRef getViewConreollerWindow() { return nullptr; }
    virtual QRectF getViewControllerBaseScreenFrame() { return {}; }
    virtual void onHistoryMsgListLoadWithPreIndex(std::int64_t index) { (void)index; }
    virtual void updateContentWithMsg(const KXMessageData& message) { (void)message; }
};

class KXBaseMessageLogicController : public KXMessageNodeViewDelegate {
public:
    static constexpr std::int64_t kNotFound = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int64_t kIndicatorValue = 123;
    static constexpr std::int64_t kSpaceRowValue = 123123;
    // Rows closer in time than this many seconds get no time row between them.
    static constexpr std::uint32_t kTimeRowGap = 301;

    struct Services {
        // The signed-in user's name; defaults to the service centre's.
        std::function<std::string()> currentLoginUserName;
        // Unread messages of a conversation; defaults to none.
        std::function<std::int64_t(const std::string& userName)> unreadCount;
    };

    KXBaseMessageLogicController();
    explicit KXBaseMessageLogicController(Services services);
    ~KXBaseMessageLogicController() override;

    std::uint32_t lastCreateTime() const { return m_lastCreateTime; }
    void setLastCreateTime(std::uint32_t value) { m_lastCreateTime = value; }
    std::uint32_t preMsgCreateTime() const { return m_preMsgCreateTime; }
    void setPreMsgCreateTime(std::uint32_t value) { m_preMsgCreateTime = value; }
    std::uint32_t lastMsgCreateTime() const { return m_lastMsgCreateTime; }
    void setLastMsgCreateTime(std::uint32_t value) { m_lastMsgCreateTime = value; }
    std::uint32_t lastMsgLocalId() const { return m_lastMsgLocalId; }
    void setLastMsgLocalId(std::uint32_t value) { m_lastMsgLocalId = value; }
    KXMessageNodeViewMaker* cellFactory() const { return m_cellFactory.get(); }
    void setCellFactory(std::unique_ptr<KXMessageNodeViewMaker> factory) { m_cellFactory = std::move(factory); }
    KXBaseMessageLogicControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(KXBaseMessageLogicControllerDelegate* delegate) { m_delegate = delegate; }
    const std::vector<KXMessageRow>& msgList() const { return m_msgList; }
    void setMsgList(std::vector<KXMessageRow> rows) { m_msgList = std::move(rows); }
    const std::string& currentUserName() const { return m_currentUserName; }
    void setCurrentUserName(std::string name) { m_currentUserName = std::move(name); }
    KXImageViewWindowController* imageViewWindowController() const { return m_imageViewWindowController.get(); }
    void setImageViewWindowController(std::unique_ptr<KXImageViewWindowController> controller);

    void insertIndicator();
    void insertSapceMsgRow();
    // A time row for `time` at `index` (clamped to the list).
    void insertTimeData(std::uint32_t time, std::int64_t index);
    // The first row from the top holding a message with the same id text;
    // kNotFound when none does (a message without id is never found).
    std::int64_t findMsgIndexWithMessage(const KXMessageData& message) const;
    // A known message replaces its row silently; a new one goes before the
    // last row and the delegate hears of it.
    void handleMsgContentUpdateWithMessageData(const KXMessageData& message);
    std::uint64_t getMsgListCount() const { return m_msgList.size(); }
    // Null for an index outside the list.
    const KXMessageRow* getMsgDataWithIndex(std::int64_t index) const;
    void handleTimeInsert(const KXMessageData& message, bool isNeedUpdate, bool isOrder, bool isNeedMinus1);
    std::int64_t getSessionUnreadCount() const;

    std::unique_ptr<KXMessageNodeViewBase> makeCell(QWidget* tableView, const KXMessageData& msgData,
                                                    const std::shared_ptr<KXContactData>& contact, bool isNeedHeadImg);
    std::unique_ptr<KXMessageNodeViewBase> makeCellFromDataType(std::int32_t type, QWidget* tableview,
                                                                const platform::Dictionary& dicInfo);
    void sendTextMsgWithContent(const std::string& content) { (void)content; }
    void sendImageMsgWithImage(const platform::ObjectRef& image) { (void)image; }

    // KXMessageNodeViewDelegate
    bool isSenderFromMessageData(const KXMessageData& message, const platform::ObjectRef& nodeView) override;

    // A message's creation time as Unix seconds, unsigned 32-bit (0 without one).
    static std::uint32_t createTimeSeconds(const KXMessageData& message);
    static bool isTimeRow(const KXMessageRow& row);

private:
    std::int64_t beforeLastRow() const;

    std::uint32_t m_lastCreateTime = 0;
    std::uint32_t m_preMsgCreateTime = 0;
    std::uint32_t m_lastMsgCreateTime = 0;
    std::uint32_t m_lastMsgLocalId = 0;
    std::unique_ptr<KXMessageNodeViewMaker> m_cellFactory;
    KXBaseMessageLogicControllerDelegate* m_delegate = nullptr;
    std::vector<KXMessageRow> m_msgList;
    std::string m_currentUserName;
    std::unique_ptr<KXImageViewWindowController> m_imageViewWindowController;
    Services m_services;
};
