/*
 * Shows the chat header: picture, name and signature from the controller's state, beside a box of
 * action buttons. The state is not copied; toolBarDidUpdate() and fitTexts() read it from the
 * controller each time they run. itemImage() dresses a button of the box by its index and connects
 * its click, which leads to the controller or to the file menu. Choosing files runs in a dialog
 * that does not block, and its result goes to the controller when it finishes.
 */
#include "app/chat/widgets/kxtoolbar.h"

#include <QAbstractButton>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/chat/widgets/kxchatheaderimages.h"
#include "app/chat/widgets/kxfilechooser.h"
#include "app/common/kxtext.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/common/widgets/kxnameline.h"
#include "app/common/widgets/nsimageextension.h"
#include "app/contacts/kxcontactinfowindowcontroller.h"
#include "app/contacts/widgets/kxcellpainting.h"

namespace {

constexpr int kKXToolBarHeadSide = 40;
constexpr int kKXToolBarButtonSide = 28;
// Names of the dynamic properties in which a button keeps its pressed and its normal picture.
const char* const kKXToolBarAlternate = "kxAlternateImage";
const char* const kKXToolBarNormal = "kxNormalImage";

}  // namespace

KXToolBar::KXToolBar(KXToolBarController& controller, QWidget* parent) : QWidget(parent), m_controller(controller) {
    setFixedHeight(60);
    m_userHeadbtn = new KXHoverImageButton(this);
    m_userHeadbtn->setFixedSize(kKXToolBarHeadSide, kKXToolBarHeadSide);
    // An 8 by 8 badge in the bottom-right corner: in a picture of side 40 it starts at (32, 32).
    m_userHeadbtn->setBadgeRect(QRect(kKXToolBarHeadSide - 8, kKXToolBarHeadSide - 8, 8, 8));
    kxSetIconButtonText(m_userHeadbtn, kxText("Contact Card"));
    m_userNickLabel = new QLabel(this);
    m_usersignLabel = new QLabel(this);
    // Names and signatures are the peers' own texts: never markup.
    m_userNickLabel->setTextFormat(Qt::PlainText);
    m_usersignLabel->setTextFormat(Qt::PlainText);
    QFont nickFont = m_userNickLabel->font();
    nickFont.setBold(true);
    m_userNickLabel->setFont(nickFont);
    m_usersignLabel->setStyleSheet(QStringLiteral("color: rgb(128, 128, 128);"));
    // A long name or signature is shortened to the width given, never
    // widening the header (fitTexts).
    for (QLabel* label : {m_userNickLabel, m_usersignLabel}) {
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->installEventFilter(this);
    }
    m_toolBox = new KXBuddyToolBox(this);
    // The box's own send button stays hidden; here files are sent from the menu built below.
    m_toolBox->btnSendFiles()->hide();
    m_toolBox->setDelegate(this);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_userNickLabel);
    texts->addWidget(m_usersignLabel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->addWidget(m_userHeadbtn);
    // The stretch of 1 gives the texts the width that the picture and the buttons leave over.
    layout->addLayout(texts, 1);
    layout->addWidget(m_toolBox);

    m_menu = new QMenu(this);
    m_menu->addAction(QString::fromStdString(kxText("Send File")), this, [this] { sendFile(); });
    m_menu->addAction(QString::fromStdString(kxText("open File Transfer Box")), this,
                      [this] { m_controller.showfileTransferWindow(); });
    connect(m_userHeadbtn, &QAbstractButton::clicked, this, [this] { showcontactInfo(); });

    // The controller gets its view after the labels, picture button and menu exist, because an
    // update it sends uses them.
    m_controller.setView(this);
    // Before any session the buttons are as for a one-to-one chat.
    m_toolBox->reload();
    toolBarDidUpdate();
}

// The controller is held by reference and told to forget this view, so it must live longer than
// the toolbar.
KXToolBar::~KXToolBar() { m_controller.setView(nullptr); }

// Without an item the last texts and picture stay as they are, and just the background and
// separator are repainted.
void KXToolBar::toolBarDidUpdate() {
    const KXToolBarState& state = m_controller.state();
    if (state.hasItem) {
        // The labels may show shortened texts, so the full ones are given to screen readers here.
        m_userNickLabel->setAccessibleName(QString::fromStdString(state.nick));
        m_usersignLabel->setAccessibleName(QString::fromStdString(state.sign));
        fitTexts();
        const qreal ratio = devicePixelRatioF();
        QPixmap pixmap;
        if (!state.picture.isNull()) {
            const QImage picture = state.grey ? NSImageExtension::grayImage(state.picture) : state.picture;
            pixmap = kxCellRoundedPicture(picture, kKXToolBarHeadSide, ratio);
        } else if (!state.pictureName.empty()) {
            const QString name = QString::fromStdString(state.pictureName);
            // Stand-ins keep their transparent corners when grey.
            pixmap = state.grey ? kxCellGreyNamedPicture(name, kKXToolBarHeadSide, ratio)
                                : kxCellNamedPicture(name, kKXToolBarHeadSide, ratio);
        }
        m_userHeadbtn->setDefaultImage(pixmap);
        m_userHeadbtn->setShowBadge(!state.badge.empty());
        m_userHeadbtn->setBadgeImage(
            state.badge.empty() ? QPixmap() : kxChatHeaderImage(QString::fromStdString(state.badge), 8, ratio));
        m_userHeadbtn->update();
    }
    update();
}

// Can run again for the same button. A highlight-only config leaves the button untouched, and one
// without a normal picture changes just its visibility, keeping earlier pictures and connections.
void KXToolBar::itemImage(std::int64_t index, QAbstractButton* item) {
    if (!item) return;
    const KXToolButtonConfig config = m_controller.itemImage(index);
    if (config.highlightOnly) return;
    item->setVisible(!config.hidden);
    if (config.normalImage.empty()) return;
    const qreal ratio = devicePixelRatioF();
    const QPixmap normal = kxChatHeaderImage(QString::fromStdString(config.normalImage), kKXToolBarButtonSide, ratio);
    const QPixmap pressed =
        kxChatHeaderImage(QString::fromStdString(config.alternateImage), kKXToolBarButtonSide, ratio);
    item->setIcon(normal);
    item->setIconSize(QSize(kKXToolBarButtonSide, kKXToolBarButtonSide));
    // The pictures are stored on the button and looked up at each press and release, so the
    // handlers need no copies of their own.
    item->setProperty(kKXToolBarNormal, normal);
    item->setProperty(kKXToolBarAlternate, pressed);
    item->setObjectName(QString::fromStdString(config.normalImage));
    // Drops the connections made by an earlier run; without this, a button dressed twice would
    // carry out its action twice for one click.
    disconnect(item, nullptr, this, nullptr);
    connect(item, &QAbstractButton::pressed, this,
            [item] { item->setIcon(item->property(kKXToolBarAlternate).value<QPixmap>()); });
    connect(item, &QAbstractButton::released, this,
            [item] { item->setIcon(item->property(kKXToolBarNormal).value<QPixmap>()); });
    using Action = KXToolButtonConfig::Action;
    // The last text also covers a config without an action.
    kxSetIconButtonText(item, kxText(config.action == Action::AddMember      ? "Add Member"
                                     : config.action == Action::OpenMail     ? "Mail"
                                     : config.action == Action::FileTransfer ? "File Transfer"
                                                                             : "setting"));
    switch (config.action) {
    case Action::OpenMail: connect(item, &QAbstractButton::clicked, this, [this] { m_controller.openmail(); }); break;
    case Action::FileTransfer: connect(item, &QAbstractButton::clicked, this, [this] { fileTransferAction(); }); break;
    case Action::AddMember:
    case Action::None: break;
    }
}

void KXToolBar::fileTransferAction() {
    // A click opens the menu at the pointer. Pressed from the keyboard (Space
    // on the focused button), the pointer may be anywhere on the screen: the
    // menu opens under the button instead.
    const QAbstractButton* button = m_toolBox->btnthird();
    const QPoint pointer = QCursor::pos();
    // The pointer is tested in the button's own coordinates. The menu's corner then goes to (0,
    // button height), just below the button's left edge. If this button is not visible, the
    // pointer position is used.
    if (button->isVisible() && !button->rect().contains(button->mapFromGlobal(pointer))) {
        m_menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        return;
    }
    m_menu->popup(pointer);
}

void KXToolBar::sendFile() {
    // One chooser at a time: asking again brings the open one to the front.
    if (m_chooser) {
        m_chooser->raise();
        return;
    }
    auto* chooser = new KXFileChooser(KXFileChooser::defaultFolder(), this);
    m_chooser = chooser;
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // Done with as soon as it closes (it is deleted later): "Send File"
    // then opens a new one.
    connect(chooser, &QDialog::finished, this, [this, chooser](int result) {
        if (m_chooser == chooser) m_chooser = nullptr;
        if (result != QDialog::Accepted) return;
        std::vector<std::string> paths;
        // The chooser can still be read here, since its deletion on close is deferred until
        // control returns to the event loop.
        for (const QString& path : chooser->chosenPaths()) paths.push_back(path.toStdString());
        m_controller.sendFile(paths);
    });
    // Covers a chooser destroyed without finishing. A finished one is destroyed later, when a new
    // chooser may already be open; the comparison keeps that one from being forgotten. The old
    // pointer is compared, not used.
    connect(chooser, &QObject::destroyed, this, [this, chooser] {
        if (m_chooser == chooser) m_chooser = nullptr;
    });
    // Returns at once; the answer comes through finished().
    chooser->open();
}

void KXToolBar::showcontactInfo() {
    const std::shared_ptr<KXContactData>& contact = m_controller.contact();
    // A handler set in m_openCard takes the place of the standard card and is called even when the
    // contact is null. The standard card needs a contact.
    if (m_openCard) {
        m_openCard(contact);
    } else if (contact) {
        KXContactInfoWindowController::showCard(contact);
    }
}

// Starts from the full texts in the state, not from what the labels show, so a header made wider
// gets its cut letters back. simplified() turns line breaks and runs of spaces into single spaces,
// which keeps a signature on one line.
void KXToolBar::fitTexts() {
    const KXToolBarState& state = m_controller.state();
    if (!state.hasItem) return;
    m_userNickLabel->setText(
        kxFittedName(m_userNickLabel->fontMetrics(), state.nickParts, m_userNickLabel->contentsRect().width()));
    m_usersignLabel->setText(m_usersignLabel->fontMetrics().elidedText(
        QString::fromStdString(state.sign).simplified(), Qt::ElideRight, m_usersignLabel->contentsRect().width()));
}

bool KXToolBar::eventFilter(QObject* watched, QEvent* event) {
    // The width available is known just after the layout has sized a label, so the texts are
    // fitted again on each such resize. The event is passed on, and the label still handles it.
    if (event->type() == QEvent::Resize && (watched == m_userNickLabel || watched == m_usersignLabel)) fitTexts();
    return QWidget::eventFilter(watched, event);
}

void KXToolBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(250, 250, 250));
    if (m_controller.state().separator) {
        painter.setPen(QColor(232, 238, 239));
        // Half a pixel above the bottom edge is the middle of the last pixel row: 59.5 at the
        // fixed height of 60.
        painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    }
}
