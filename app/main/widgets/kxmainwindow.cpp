// The main window's widgets: side bar, title bar with the search field, the
// split between the panes.
#include "app/main/widgets/kxmainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/common/kxguard.h"
#include "app/common/kxtext.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/common/widgets/kxmainwindowimages.h"
#include "app/common/widgets/kxroundedheadimage.h"
#include "app/common/widgets/nsimageextension.h"
#include "app/main/kxdocktile.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/widgets/kxmainleftview.h"
#include "app/main/widgets/kxmainrightviewwidget.h"
#include "app/main/widgets/kxx11urgency.h"

namespace {

// Builds the main window and carries out what its controller asks of it. The constructor lays out
// a side bar of picture buttons, a title bar with the search field, a splitter with the left and
// right panes, and two lines along the foot that stay hidden while they have no text. Clicks on
// the side bar go straight to the controller, and the window's setters change the images, badges,
// highlights and notices. The left pane has a fixed width, restored after each resize, divider
// move or pane switch. Closing, attention requests and the unread count in the title are handled
// here too.
constexpr int kKXSideBarWidth = 64;
constexpr int kKXSideBarIconSide = 40;
constexpr int kKXSpinnerSide = 16;
constexpr int kKXSessionDotSide = 9;

// The spinner over the presence button: an arc turning while shown.
class KXMainWindowStatusSpinner final : public QWidget {
public:
    explicit KXMainWindowStatusSpinner(QWidget* parent) : QWidget(parent) {
        // The spinner lies over the middle of the status button; clicks there must still reach the
        // button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(kKXSpinnerSide, kKXSpinnerSide);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // Each tick turns the arc by 30 degrees, so 12 ticks of 80 ms make one turn in 960 ms;
            // the modulo brings 330 back to 0.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }
    // The timer runs only while the spinner is shown, so a hidden one causes no wake-ups.
    void setRunning(bool running) {
        setVisible(running);
        if (running)
            m_timer.start();
        else
            m_timer.stop();
    }
    bool isRunning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255), 2.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise; the negated start makes
        // the arc turn clockwise. At angle 30 it starts at -480 and always spans 270 degrees. The
        // inset of 2 leaves room for half of the 2.5 wide pen.
        painter.drawArc(QRectF(2, 2, width() - 4, height() - 4), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

}  // namespace

KXMainWindow::KXMainWindow(KXMainWindowController& controller, QWidget* parent)
    : QMainWindow(parent), m_controller(controller) {
    setObjectName(QStringLiteral("KXMainWindow"));
    setWindowTitle(QStringLiteral("KX"));
    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // ---- side bar ----
    m_sideBarView = new QWidget(central);
    m_sideBarView->setObjectName(QStringLiteral("sideBarView"));
    m_sideBarView->setFixedWidth(kKXSideBarWidth);
    // A plain QWidget paints no background of its own; with this set it fills itself with the
    // palette's Window colour chosen below.
    m_sideBarView->setAutoFillBackground(true);
    QPalette sideBarPalette = m_sideBarView->palette();
    sideBarPalette.setColor(QPalette::Window, QColor(46, 50, 60));
    m_sideBarView->setPalette(sideBarPalette);
    auto* sideBar = new QVBoxLayout(m_sideBarView);
    // The side margins and the buttons fill the bar exactly: 12 + 40 + 12 = 64. A change to the
    // icon side or the bar width has to keep this sum.
    sideBar->setContentsMargins(12, 16, 12, 16);
    sideBar->setSpacing(14);
    // makeSideBarButton parents each button to m_sideBarView, so the bar must exist by now. The
    // order on screen comes from the addWidget calls below, not from the order of creation.
    m_userBtn = makeSideBarButton("userBtn", kKXSideBarIconSide);
    m_sessionBtn = makeSideBarButton("sessionBtn", kKXSideBarIconSide);
    m_organzationBtn = makeSideBarButton("organzationBtn", kKXSideBarIconSide);
    m_mailBtn = makeSideBarButton("mailBtn", kKXSideBarIconSide);
    m_settingBtn = makeSideBarButton("settingBtn", kKXSideBarIconSide);
    m_statusBtn = makeSideBarButton("statusBtn", kKXSideBarIconSide);
    sideBar->addWidget(m_userBtn);
    sideBar->addWidget(m_statusBtn);
    sideBar->addSpacing(12);
    sideBar->addWidget(m_sessionBtn);
    sideBar->addWidget(m_organzationBtn);
    sideBar->addWidget(m_mailBtn);
    // The stretch takes all spare height and so pushes the settings button to the foot of the bar.
    sideBar->addStretch();
    sideBar->addWidget(m_settingBtn);

    const qreal ratio = devicePixelRatioF();
    auto image = [ratio](const char* name) {
        return kxMainWindowImage(QString::fromLatin1(name), kKXSideBarIconSide, ratio);
    };
    m_organzationBtn->setDefaultImage(image("Chat_Grouplist_Btn_Dark"));
    m_organzationBtn->setPressedImage(image("Chat_Grouplist_Btn_Click"));
    m_organzationBtn->setHightlightImage(image("Chat_Grouplist_Btn_Normal"));
    m_organzationBtn->setTrackingEnabled(false);
    m_sessionBtn->setDefaultImage(image("Chat_Icon_Dark"));
    m_sessionBtn->setPressedImage(image("Chat_Icon_Click"));
    m_sessionBtn->setHightlightImage(image("Chat_Icon_Normal"));
    m_sessionBtn->setTrackingEnabled(false);
    // A red dot without a number in the upper right corner (the total is on
    // the rows, the tray and the launcher).
    m_sessionBtn->setBadgeImage(kxMainWindowImage(QStringLiteral("hongdian"), kKXSessionDotSide, ratio));
    // Gives x = 40 - 9 - 2 = 29 and y = 4, a 9 by 9 square that ends 2 pixels short of the
    // button's right edge.
    m_sessionBtn->setBadgeRect(
        QRect(kKXSideBarIconSide - kKXSessionDotSide - 2, 4, kKXSessionDotSide, kKXSessionDotSide));
    m_mailBtn->setDefaultImage(image("mail_icon"));
    m_mailBtn->setPressedImage(image("mail_icon_click"));
    m_mailBtn->setBadgeImage(kxMainWindowImage(QStringLiteral("hongdian"), 18, ratio));
    // Larger than the session dot because this badge is given a number; x = 40 - 18 = 22 puts it
    // flush in the upper right corner.
    m_mailBtn->setBadgeRect(QRect(kKXSideBarIconSide - 18, 0, 18, 18));
    m_settingBtn->setDefaultImage(image("setup_icon"));
    m_settingBtn->setPressedImage(image("setup_icon_Click"));
    // The buttons show pictures only: their texts go to screen readers and
    // tool tips.
    kxSetIconButtonText(m_userBtn, kxText("My Profile"));
    kxSetIconButtonText(m_statusBtn, kxText("Status"));
    kxSetIconButtonText(m_sessionBtn, kxText("Conversations"));
    kxSetIconButtonText(m_organzationBtn, kxText("Contacts"));
    kxSetIconButtonText(m_mailBtn, kxText("Mail"));
    kxSetIconButtonText(m_settingBtn, kxText("setting"));
    m_statusBtnIndicator = new KXMainWindowStatusSpinner(m_statusBtn);
    // Centres the spinner by hand, as the button has no layout: (40 - 16) / 2 = 12 on both axes.
    m_statusBtnIndicator->move((kKXSideBarIconSide - kKXSpinnerSide) / 2, (kKXSideBarIconSide - kKXSpinnerSide) / 2);
    // Without an explicit hide the child would appear together with the window, before
    // setStatusIndicatorRunning asks for it.
    m_statusBtnIndicator->hide();

    // The click handlers change nothing in the window themselves. Which button is highlighted and
    // which pane shows is set through setSessionTabHighlighted and showLeftPane.
    connect(m_sessionBtn, &QPushButton::clicked, this, [this] { m_controller.onShowSessionList(); });
    connect(m_organzationBtn, &QPushButton::clicked, this, [this] { m_controller.onShowOrganzationList(); });
    connect(m_mailBtn, &QPushButton::clicked, this, [this] { m_controller.openSelfMail(); });
    connect(m_settingBtn, &QPushButton::clicked, this, [this] { m_controller.onSetting(); });
    connect(m_userBtn, &QPushButton::clicked, this, [this] { m_controller.showUserInfo(); });
    connect(m_statusBtn, &QPushButton::clicked, this, [this] { m_controller.showStatusMenu(); });
    row->addWidget(m_sideBarView);

    // ---- title bar and panes ----
    auto* content = new QWidget(central);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_titleBar = new QWidget(content);
    m_titleBar->setObjectName(QStringLiteral("titleBarView"));
    m_titleBar->setFixedHeight(KXMainWindowController::kTitleBarHeight);
    m_searchField = new QLineEdit(m_titleBar);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QString::fromStdString(kxText("search")));
    // Named for a screen reader as it reads: the text it shows while empty.
    m_searchField->setAccessibleName(m_searchField->placeholderText());
    m_searchField->setClearButtonEnabled(true);
    // The title bar has no layout, so the field stays where it is put here: over the left pane and
    // as wide. Later only setSearchFieldWidth changes its width.
    m_searchField->setGeometry(0, KXMainWindowController::kSearchFieldY, KXMainWindowController::kLeftPaneWidth,
                               KXMainWindowController::kSearchFieldHeight);
    column->addWidget(m_titleBar);

    m_splitView = new QSplitter(Qt::Horizontal, content);
    m_splitView->setObjectName(QStringLiteral("vertDividerSplitView"));
    m_splitView->setHandleWidth(KXMainWindowController::kDividerWidth);
    m_splitView->setChildrenCollapsible(false);
    m_mainLeftView = new KXMainLeftView(m_splitView);
    // Equal minimum and maximum widths pin the left pane, whatever sizes the splitter is given.
    m_mainLeftView->setMinimumWidth(KXMainWindowController::kLeftPaneWidth);
    m_mainLeftView->setMaximumWidth(KXMainWindowController::kLeftPaneWidth);
    m_mainRightView = new KXMainRightViewWidget(m_splitView);
    m_mainRightView->setMinimumWidth(KXMainWindowController::kRightPaneMinWidth);
    // Fixes the order of the panes, on which the stretch factors below depend: index 0, the left
    // pane, does not grow, and index 1, the right pane, takes the extra width.
    m_splitView->addWidget(m_mainLeftView);
    m_splitView->addWidget(m_mainRightView);
    m_splitView->setStretchFactor(0, 0);
    m_splitView->setStretchFactor(1, 1);
    // Dragging the divider never keeps the left pane off its width.
    connect(m_splitView, &QSplitter::splitterMoved, this, [this] { keepPaneWidths(); });
    column->addWidget(m_splitView, 1);

    // ---- along the foot: the connection's notice while kx connects again
    // after a fault, the stores' warning while messages are not saved ----
    m_connectionNotice = addFootLine(content, column, "connectionNotice", QColor(225, 236, 250), QColor(24, 54, 96),
                                     QStyle::SP_MessageBoxInformation);
    m_storeWarning = addFootLine(content, column, "storeWarning", QColor(255, 240, 196), QColor(92, 64, 0),
                                 QStyle::SP_MessageBoxWarning);
    row->addWidget(content, 1);
    setCentralWidget(central);

    // The sum of the fixed parts and the right pane's minimum, so that the window cannot be made
    // too narrow for its panes.
    setMinimumWidth(kKXSideBarWidth + KXMainWindowController::kLeftPaneWidth + KXMainWindowController::kDividerWidth +
                    KXMainWindowController::kRightPaneMinWidth);
    resize(1000, 680);
}

KXMainWindow::~KXMainWindow() = default;

// Builds one line with a sign and a text, adds it at the end of the column and leaves it hidden
// until setFootLineText gives it a text. The returned pointers are for access only: content owns
// the line, and the line owns its labels.
KXMainWindow::FootLine KXMainWindow::addFootLine(QWidget* content, QVBoxLayout* column, const char* name,
                                                 const QColor& background, const QColor& ink,
                                                 QStyle::StandardPixmap sign) {
    auto* line = new QWidget(content);
    line->setObjectName(QString::fromLatin1(name) + QStringLiteral("Line"));
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, ink);
    line->setPalette(palette);
    auto* lineRow = new QHBoxLayout(line);
    lineRow->setContentsMargins(8, 3, 8, 3);
    lineRow->setSpacing(6);
    auto* signLabel = new QLabel(line);
    const int signSide = style()->pixelMetric(QStyle::PM_SmallIconSize);
    signLabel->setPixmap(style()->standardIcon(sign).pixmap(signSide, signSide));
    auto* text = new QLabel(line);
    text->setObjectName(QString::fromLatin1(name) + QStringLiteral("Text"));
    // Keeps a text that happens to contain markup from being read as rich text; it is shown
    // character by character.
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lineRow->addWidget(signLabel);
    lineRow->addWidget(text, 1);
    line->hide();
    column->addWidget(line);
    return FootLine{line, text};
}

// An empty text hides the line, and the layout then gives its height back to the panes. The
// accessible name goes on the line, so a screen reader gets the message from there as well.
void KXMainWindow::setFootLineText(const FootLine& line, const std::string& text) {
    const QString shown = QString::fromStdString(text);
    line.text->setText(shown);
    line.text->setToolTip(shown);
    line.line->setAccessibleName(shown);
    line.line->setVisible(!text.empty());
}

KXHoverImageButton* KXMainWindow::makeSideBarButton(const char* objectName, int side) {
    auto* button = new KXHoverImageButton(m_sideBarView);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setFixedSize(side, side);
    button->setFlat(true);
    // A click on the side bar leaves the keyboard focus where it was, for example in the search
    // field.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Divides the splitter's present width as the controller computes it. QSplitter does not emit
// splitterMoved for setSizes, so calling this from that signal's handler does not loop.
void KXMainWindow::keepPaneWidths() {
    const auto [left, right] = KXMainWindowController::splitViewDidResizeSubviews(m_splitView->width());
    m_splitView->setSizes({left, right});
}

void KXMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    keepPaneWidths();
}

// Three cases: a close made by the application is accepted; a close from the desktop is accepted
// while m_trayShown is set and answers true; otherwise the window is minimised. An unset
// m_trayShown counts as no tray.
void KXMainWindow::closeEvent(QCloseEvent* event) {
    // Closing never ends the program (its menu's "Quit" does). Only the
    // desktop's close (the frame's button, Alt+F4) is spontaneous; the
    // application's own closing of every window when it quits is not, and
    // refusing that would refuse the quit.
    if (!event->spontaneous() || (m_trayShown && m_trayShown())) {
        event->accept();
        return;
    }
    // With no tray icon to bring a closed window back, it is minimised so that the user can still
    // reach it.
    event->ignore();
    showMinimized();
}

// The function is kept and asked again at each title update. A change in its answer alone does not
// refresh the title; that waits for the next setDockBadgeLabel or another call here.
void KXMainWindow::setUnreadShownBeside(std::function<bool()> shownBeside) {
    m_unreadShownBeside = std::move(shownBeside);
    updateTitle();
}

void KXMainWindow::setStoreWarning(const std::string& text) { setFootLineText(m_storeWarning, text); }

void KXMainWindow::setConnectionNotice(const std::string& text) { setFootLineText(m_connectionNotice, text); }

void KXMainWindow::setDockBadgeLabel(const std::string& label) {
    m_dockBadgeLabel = label;
    updateTitle();
}

void KXMainWindow::updateTitle() {
    // An unset function counts as false, so the title can be built before setUnreadShownBeside is
    // called.
    const bool shownBeside = m_unreadShownBeside && m_unreadShownBeside();
    setWindowTitle(QString::fromStdString(KXDockTile::windowTitle("KX", m_dockBadgeLabel, shownBeside)));
}

// ---- KXMainWindowView ----

void KXMainWindow::showWindow() {
    // A minimised window comes back as it was (maximised stays maximised).
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    // show does not bring forward a window that is already visible but covered. raise puts it on
    // top and activateWindow asks for the keyboard focus, which the window manager may refuse.
    show();
    raise();
    activateWindow();
}

// Does nothing while the window is active, as the user is already looking at it. Otherwise both
// the alert and the X11 hint are raised; changeEvent takes the hint back once the window becomes
// active.
void KXMainWindow::requestAttention() {
    if (isActiveWindow()) return;
    QApplication::alert(this);
    kxSetX11UrgencyHint(this, true);
}

// ActivationChange arrives on losing activation as well as on gaining it, so isActiveWindow picks
// out the gain. The base class gets the event in either case.
void KXMainWindow::changeEvent(QEvent* event) {
    // In front again: the user has seen it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) kxSetX11UrgencyHint(this, false);
    QMainWindow::changeEvent(event);
}

bool KXMainWindow::isKeyWindow() const { return isActiveWindow(); }

KXMainRightViewDisplay* KXMainWindow::rightPaneDisplay() { return m_mainRightView; }

// The same picture serves as default and pressed image, so pressing the button does not bring back
// the picture of an earlier status.
void KXMainWindow::setStatusButtonImage(const std::string& imageName) {
    const QPixmap image = kxMainWindowImage(QString::fromStdString(imageName), kKXSideBarIconSide, devicePixelRatioF());
    m_statusBtn->setDefaultImage(image);
    m_statusBtn->setPressedImage(image);
    m_statusBtn->update();
}

// Uses the head picture if there is one, else the named image. The grey flag affects only the
// head; for the fallback the caller chooses the look through the name.
void KXMainWindow::setUserButtonImage(const QImage& head, bool grey, const std::string& fallbackName) {
    QPixmap image;
    if (!head.isNull()) {
        // A disc with a thin dark border, greyed while offline.
        const qreal ratio = KXGuard::devicePixelRatio(devicePixelRatioF());
        const int pixels = KXGuard::pixels(kKXSideBarIconSide * ratio, 1);
        // Scaled in device pixels, so a ratio of 2 asks for 40 * 2 = 80 on a side. The aspect
        // ratio is ignored: a head that is not square is squeezed rather than cropped.
        QImage square = head.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (grey) {
            const QImage greyed = NSImageExtension::grayImage(square);
            // If greying yields no image, the coloured head is kept rather than lost.
            if (!greyed.isNull()) square = greyed;
        }
        image = QPixmap::fromImage(KXRoundedHeadImage::createRoundedRectImage(square));
        // Marks the pixmap as high resolution, so that 80 pixels at a ratio of 2 are drawn 40 wide
        // and not twice the button's size.
        image.setDevicePixelRatio(ratio);
    }
    // Reached with a null image when there was no head, and also when rounding or converting it
    // gave nothing.
    if (image.isNull())
        image = kxMainWindowImage(QString::fromStdString(fallbackName), kKXSideBarIconSide, devicePixelRatioF());
    m_userBtn->setDefaultImage(image);
    m_userBtn->update();
}

// Sets both buttons together, so exactly one of them is highlighted after each call.
void KXMainWindow::setSessionTabHighlighted(bool sessions) {
    m_sessionBtn->setHighlighted(sessions);
    m_organzationBtn->setHighlighted(!sessions);
}

// The count is ignored, since the session badge is a plain dot.
void KXMainWindow::setSessionBadge(bool shown, std::int64_t) {
    m_sessionBtn->setShowBadge(shown);
    m_sessionBtn->update();
}

void KXMainWindow::setMailBadge(bool shown, std::int64_t count) {
    m_mailBtn->setShowBadge(shown);
    // Clamped before the narrowing cast, so a huge count cannot overflow 32 bits: 5000 becomes
    // 1000 and -3 becomes 0.
    m_mailBtn->setBadgenum(static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, 1000)));
    m_mailBtn->update();
}

void KXMainWindow::setStatusIndicatorRunning(bool running) {
    // The constructor stores a KXMainWindowStatusSpinner in this member, which is what the
    // unchecked cast relies on; anything else put there would break it.
    static_cast<KXMainWindowStatusSpinner*>(m_statusBtnIndicator)->setRunning(running);
}

// The widths are set again after the switch, so that both pages appear at the same left width.
void KXMainWindow::showLeftPane(LeftPane pane) {
    m_mainLeftView->showPane(pane);
    keepPaneWidths();
}

int KXMainWindow::leftPaneWidth() const {
    // Before the first layout the pane has no width of its own yet.
    return m_mainLeftView->isVisible() ? m_mainLeftView->width() : KXMainWindowController::kLeftPaneWidth;
}

void KXMainWindow::setSearchFieldWidth(int width) {
    // Only the size changes; the position given in the constructor stays.
    m_searchField->resize(width, KXMainWindowController::kSearchFieldHeight);
}
