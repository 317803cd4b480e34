#pragma once
// The node views of the table-based message list: each builds the table
// cell of one row. KXMessageNodeViewFactory makes them: message type 0 a
// text node view, 1 a picture node view, marker type 0 a space node view.
// A text node shows the body as plain text on a stretched
// "Chat_Bubble_Friend" background; own messages sit at the cell's right
// edge, others' at its left after the head picture.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/chat/kxbasemessagelogiccontroller.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

class KXBaseMessageCellViewDelegate {
public:
    virtual ~KXBaseMessageCellViewDelegate() = default;
    virtual void nodeViewDidRemoveFromSuperView() {}
    virtual void nodeViewNeedsRelayout() {}
};

// The cell shown in the table ("Messagecell").
class KXBaseMessageCellView : public QWidget {
    Q_OBJECT
public:
    explicit KXBaseMessageCellView(QWidget* parent = nullptr) : QWidget(parent) {}
    KXBaseMessageCellViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(KXBaseMessageCellViewDelegate* delegate) { m_delegate = delegate; }

private:
    KXBaseMessageCellViewDelegate* m_delegate = nullptr;
};

// The bubble's container in a row.
class KXMessageContentView : public QWidget {
    Q_OBJECT
public:
    explicit KXMessageContentView(QWidget* parent = nullptr) : QWidget(parent) {}
};

class KXBaseMessageNodeView : public KXMessageNodeViewBase, public KXBaseMessageCellViewDelegate {
public:
    // A message row.
    KXBaseMessageNodeView(const KXMessageData& messageData, std::shared_ptr<KXContactData> contact, QWidget* tableView,
                          bool isNeedHeaderImage, KXMessageNodeViewDelegate* delegate);
    // A marker row.
    KXBaseMessageNodeView(QWidget* tableView, platform::Dictionary dicInfo);
    ~KXBaseMessageNodeView() override;

    virtual void makeMsgContentView() {}
    // Puts the head picture, the content and the status indicator into the
    // cell (the special layout: the content alone).
    void relayoutSubViews();
    void relayoutSpecialSubViews();
    virtual bool isNodeViewNeedCenterLayout() const { return false; }

    bool isFromSender() const { return m_isFromSender; }
    bool isNeedHeadImage() const { return m_isNeedHeadImage; }
    double currentWidth() const { return m_currentWidth; }
    KXBaseMessageCellView* tableCellView() const { return m_tableCellView; }
    KXMessageContentView* msgContentView() const { return m_msgContentView; }
    const std::shared_ptr<KXContactData>& currentContact() const { return m_currentContact; }
    QLabel* headerImgView() const { return m_headerImgView; }
    QProgressBar* statusIndicator() const { return m_statusIndicator; }
    QPushButton* sendFailBtn() const { return m_sendFailBtn; }
    const platform::Dictionary& dicInfo() const { return m_dicInfo; }
    QWidget* tableView() const { return m_tableView; }
    const KXMessageData& messageData() const { return m_messageData; }
    KXMessageNodeViewDelegate* delegate() const { return m_delegate; }

    // The list's pictures by name ("Chat_Bubble_Friend", "Chat_Resend_Btn",
    // "Chat_Resend_Btn_Click"); null until set.
    using ImageLookup = std::function<QImage(const QString& name)>;
    static void setImageLookup(ImageLookup lookup);
    static QImage image(const QString& name);

protected:
    void initTableCellView();
    void initHeaderImgView();
    void initMsgContentView();
    void initStatusIndicator();
    void initSendFailBtn();

    bool m_isFromSender = false;
    bool m_isNeedHeadImage = false;
    double m_currentWidth = 0;
    QPointer<KXBaseMessageCellView> m_tableCellView;
    QPointer<KXMessageContentView> m_msgContentView;
    std::shared_ptr<KXContactData> m_currentContact;
    QPointer<QLabel> m_headerImgView;
    QPointer<QProgressBar> m_statusIndicator;
    QPointer<QPushButton> m_sendFailBtn;
    platform::Dictionary m_dicInfo;
    QWidget* m_tableView = nullptr;
    KXMessageData m_messageData;
    KXMessageNodeViewDelegate* m_delegate = nullptr;
};

class KXTextMessageView : public KXBaseMessageNodeView {
public:
    using KXBaseMessageNodeView::KXBaseMessageNodeView;
    void makeMsgContentView() override;
    QTextEdit* textView() const { return m_textView; }
    QLabel* contentBgImgView() const { return m_contentBgImgView; }

private:
    QPointer<QTextEdit> m_textView;
    QPointer<QLabel> m_contentBgImgView;
};

class KXImageMessageView : public KXBaseMessageNodeView {
public:
    using KXBaseMessageNodeView::KXBaseMessageNodeView;
};

class KXSpaceNodeView : public KXBaseMessageNodeView {
public:
    using KXBaseMessageNodeView::KXBaseMessageNodeView;
};

class KXMessageNodeViewFactory : public KXMessageNodeViewMaker {
public:
    std::unique_ptr<KXMessageNodeViewBase> makeCellFromMessageData(
        const KXMessageData& message, const std::shared_ptr<KXContactData>& contact, QWidget* tableView,
        bool isNeedHeadImg, KXMessageNodeViewDelegate* cellLogicDelegate) override;
    std::unique_ptr<KXMessageNodeViewBase> makeCellFromDataType(std::int32_t type, QWidget* tableview,
                                                                const platform::Dictionary& dicInfo) override;
};
