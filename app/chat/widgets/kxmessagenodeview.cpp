/*
 * Builds the widgets of one message list row and lays them out in a cell. The factory picks a node
 * class by type; its constructor creates the cell and the parts as separate widgets without
 * parents, makeMsgContentView() fills and sizes the content, and a relayout method then moves the
 * parts into the cell. That order matters, because the layout reads the widths the earlier steps
 * have set. Pictures come from a lookup function shared by all nodes, so it has to be set before
 * the nodes that need it are built.
 */
#include "app/chat/widgets/kxmessagenodeview.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include "app/common/widgets/nsimageextension.h"
#include "app/contacts/widgets/kxcontactimages.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxheadimagehelper.h"

namespace {

constexpr int kKXNodeHeadSide = 36;
constexpr int kKXNodeGap = 8;

// Kept as a function-local static, so it exists from the first call on, whichever of the setter or
// image() runs first.
KXBaseMessageNodeView::ImageLookup& kxNodeImageLookup() {
    static KXBaseMessageNodeView::ImageLookup lookup;
    return lookup;
}

}  // namespace

void KXBaseMessageNodeView::setImageLookup(ImageLookup lookup) { kxNodeImageLookup() = std::move(lookup); }

QImage KXBaseMessageNodeView::image(const QString& name) {
    return kxNodeImageLookup() ? kxNodeImageLookup()(name) : QImage();
}

KXBaseMessageNodeView::KXBaseMessageNodeView(const KXMessageData& messageData, std::shared_ptr<KXContactData> contact,
                                             QWidget* tableView, bool isNeedHeaderImage,
                                             KXMessageNodeViewDelegate* delegate)
    : m_isNeedHeadImage(isNeedHeaderImage),
      m_currentContact(std::move(contact)),
      m_tableView(tableView),
      m_messageData(messageData),
      m_delegate(delegate) {
    // Without a delegate the row counts as someone else's message and is laid out from the left.
    m_isFromSender = m_delegate && m_delegate->isSenderFromMessageData(m_messageData, nullptr);
    // The cell of a message row is ours to make: the rows are laid out in it.
    initTableCellView();
    initHeaderImgView();
    initMsgContentView();
    initStatusIndicator();
    initSendFailBtn();
}

// Creates only the cell and the content. The head picture, indicator and button pointers stay
// null, which the destructor and the layout allow for.
KXBaseMessageNodeView::KXBaseMessageNodeView(QWidget* tableView, platform::Dictionary dicInfo)
    : m_dicInfo(std::move(dicInfo)), m_tableView(tableView) {
    initTableCellView();
    initMsgContentView();
}

KXBaseMessageNodeView::~KXBaseMessageNodeView() {
    // The cell owns the views put into it; those never put there go here.
    for (QWidget* view : {static_cast<QWidget*>(m_headerImgView), static_cast<QWidget*>(m_msgContentView),
                          static_cast<QWidget*>(m_statusIndicator), static_cast<QWidget*>(m_sendFailBtn)}) {
        // These are QPointers, so a view already destroyed along with its parent reads as null and
        // isn't deleted twice. The resend button isn't placed by the layout methods, so it is
        // deleted here unless a caller has given it a parent.
        if (view && !view->parentWidget()) delete view;
    }
    // A cell that was put into another widget is left to that widget.
    if (m_tableCellView && !m_tableCellView->parentWidget()) delete m_tableCellView;
}

void KXBaseMessageNodeView::initTableCellView() {
    m_tableCellView = new KXBaseMessageCellView;
    m_tableCellView->setObjectName(QStringLiteral("Messagecell"));
    // relayoutSubViews() measures from this width, and own messages start at its right edge.
    if (m_tableView) m_tableCellView->resize(m_tableView->size());
    m_tableCellView->setDelegate(this);
}

void KXBaseMessageNodeView::initHeaderImgView() {
    // The pointer stays null, so the layout skips the picture and its gap and the content starts
    // at the cell's edge.
    if (!m_isNeedHeadImage) return;
    m_headerImgView = new QLabel;
    m_headerImgView->setFixedSize(kKXNodeHeadSide, kKXNodeHeadSide);
    QImage head;
    if (m_currentContact && m_currentContact->jid())
        head = KXHeadImageHelper::getLocalHeadImageWithJID(*m_currentContact->jid(), 1);
    // The stock picture stands in when there is no contact, no jid or no local picture. Scaling
    // keeps the proportions: a 100x50 picture becomes 36x18 inside the 36x36 label.
    m_headerImgView->setPixmap(head.isNull()
                                   ? kxContactImage(QStringLiteral("head_geren_big"), kKXNodeHeadSide)
                                   : QPixmap::fromImage(head.scaled(kKXNodeHeadSide, kKXNodeHeadSide,
                                                                    Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void KXBaseMessageNodeView::initMsgContentView() {
    m_msgContentView = new KXMessageContentView;
    // A starting size only; a text node shrinks it to its text later.
    if (m_tableView) m_msgContentView->resize(m_tableView->size());
}

void KXBaseMessageNodeView::initStatusIndicator() {
    m_statusIndicator = new QProgressBar;
    // A range of nothing: the busy indicator, running at once.
    m_statusIndicator->setRange(0, 0);
    m_statusIndicator->setGeometry(0, 0, 30, 40);
    m_statusIndicator->setTextVisible(false);
}

void KXBaseMessageNodeView::initSendFailBtn() {
    m_sendFailBtn = new QPushButton;
    m_sendFailBtn->setGeometry(0, 0, 38, 40);
    m_sendFailBtn->setFlat(true);
    QIcon icon(QPixmap::fromImage(image(QStringLiteral("Chat_Resend_Btn"))));
    icon.addPixmap(QPixmap::fromImage(image(QStringLiteral("Chat_Resend_Btn_Click"))), QIcon::Active);
    m_sendFailBtn->setIcon(icon);
    QObject::connect(m_sendFailBtn, &QPushButton::clicked, [this] {
        if (m_delegate) m_delegate->reSendMsg(nullptr);
    });
}

void KXBaseMessageNodeView::relayoutSubViews() {
    // Stays 0 when the special layout is used or the cell is gone.
    m_currentWidth = 0;
    if (isNodeViewNeedCenterLayout()) {
        relayoutSpecialSubViews();
        return;
    }
    if (!m_tableCellView) return;
    const int width = m_tableCellView->width();
    // The running edge, moving inwards from the sender's side. With a 600 wide cell, a 36 head,
    // 200 content and a 30 indicator, own parts land at x 564, 356 and 318, others' at 0, 44 and
    // 252.
    int x = m_isFromSender ? width : 0;
    const auto place = [&](QWidget* view) {
        if (!view) return;
        // Hands ownership to the cell. Changing the parent also hides the widget and resets its
        // position, so move() and show() have to follow.
        view->setParent(m_tableCellView);
        const int w = view->width();
        if (m_isFromSender) {
            x -= w;
            view->move(x, 0);
            x -= kKXNodeGap;
        } else {
            view->move(x, 0);
            x += w + kKXNodeGap;
        }
        view->show();
    };
    place(m_headerImgView);
    place(m_msgContentView);
    place(m_statusIndicator);
    m_currentWidth = width;
}

void KXBaseMessageNodeView::relayoutSpecialSubViews() {
    if (!m_tableCellView || !m_msgContentView) return;
    m_msgContentView->setParent(m_tableCellView);
    m_msgContentView->move(0, 0);
    m_msgContentView->show();
}

void KXTextMessageView::makeMsgContentView() {
    m_textView = new QTextEdit;
    m_textView->setGeometry(0, 0, 400, 80);
    m_textView->setReadOnly(true);
    m_textView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_textView->setAlignment(Qt::AlignLeft);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setStyleSheet(QStringLiteral("background: transparent;"));
    m_textView->viewport()->setAutoFillBackground(false);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_contentBgImgView = new QLabel;
    m_contentBgImgView->setAlignment(Qt::AlignLeft);
    // Plain text: the body shows as the characters it holds.
    m_textView->setPlainText(QString::fromStdString(m_messageData.msgContent().value_or(std::string())));
    // The fitting size without a width limit.
    QTextDocument* document = m_textView->document();
    // With -1 nothing wraps, so only the body's own line breaks start new lines and the longest
    // line sets the width.
    document->setTextWidth(-1);
    const QSize fit = document->size().toSize();
    const QImage bubble = image(QStringLiteral("Chat_Bubble_Friend"));
    // With no picture or nothing to cover, the label stays empty and the text stands without a
    // bubble.
    if (!bubble.isNull() && !fit.isEmpty())
        m_contentBgImgView->setPixmap(
            QPixmap::fromImage(NSImageExtension::stretchableImageWithSize(bubble, fit, QMargins(3, 3, 3, 3))));
    if (!m_msgContentView) return;
    // relayoutSubViews() places the neighbours by this width, so it must be set before that call.
    m_msgContentView->resize(fit);
    // The background goes in before the text, since later siblings are stacked on top. Neither
    // needs show(): both appear when the layout shows the content view.
    m_contentBgImgView->setParent(m_msgContentView);
    m_contentBgImgView->setGeometry(QRect(QPoint(0, 0), fit));
    m_textView->setParent(m_msgContentView);
    m_textView->setGeometry(QRect(QPoint(0, 0), fit));
}

std::unique_ptr<KXMessageNodeViewBase> KXMessageNodeViewFactory::makeCellFromMessageData(
    const KXMessageData& message, const std::shared_ptr<KXContactData>& contact, QWidget* tableView, bool isNeedHeadImg,
    KXMessageNodeViewDelegate* cellLogicDelegate) {
    std::unique_ptr<KXBaseMessageNodeView> view;
    switch (message.messageType()) {
    case 0:
        view = std::make_unique<KXTextMessageView>(message, contact, tableView, isNeedHeadImg, cellLogicDelegate);
        break;
    case 1:
        view = std::make_unique<KXImageMessageView>(message, contact, tableView, isNeedHeadImg, cellLogicDelegate);
        break;
    // Other message types get no cell, so callers must expect null.
    default: return nullptr;
    }
    // Called here and not in the constructor, where a virtual call would reach the base class's
    // empty version.
    view->makeMsgContentView();
    view->relayoutSubViews();
    return view;
}

std::unique_ptr<KXMessageNodeViewBase> KXMessageNodeViewFactory::makeCellFromDataType(
    std::int32_t type, QWidget* tableview, const platform::Dictionary& dicInfo) {
    if (type != 0) return nullptr;
    auto view = std::make_unique<KXSpaceNodeView>(tableview, dicInfo);
    view->makeMsgContentView();
    // Called directly, so a marker row takes the special layout whatever
    // isNodeViewNeedCenterLayout() returns.
    view->relayoutSpecialSubViews();
    return view;
}
