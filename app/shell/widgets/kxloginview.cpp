// The login panel widget.
#include "app/shell/widgets/kxloginview.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

#include "app/common/kxguard.h"
#include "app/common/kxtext.h"
#include "app/common/widgets/kxbaseview.h"
#include "app/common/widgets/kxroundedheadimage.h"
#include "app/common/widgets/kxwindowclosebutton.h"
#include "app/common/widgets/kxwindowplacement.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/widgets/kxaccountlistviewwidget.h"
#include "app/shell/widgets/kxloginanimationview.h"
#include "app/shell/widgets/kxlogintoolbarview.h"
#include "app/shell/widgets/kxsettingwindowwidget.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "core/bridge/globalconfig.h"
#include "platform/mainloop.h"

namespace {

constexpr int kKXLoginWidth = 360;
// Room above the photo for the close button (its foot 24 down).
constexpr int kKXLoginPhotoTop = 37;
// shake() turns this into 0.016 s and counts its time in such steps, not by a clock.
constexpr std::chrono::milliseconds kKXShakeTick{16};

QString kxLoginQText(const std::string& key) { return QString::fromStdString(kxText(key)); }

// A click on one of these buttons leaves the focus in the field being edited. With a focus policy
// the click would end that editing, firing editingFinished and bringing the hint back.
QToolButton* kxLoginSmallButton(const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

// The controller is used without a null check here and in the destructor, so it must be valid and
// outlive the view.
KXloginView::KXloginView(KXLoginWindow* controller, HeadImageLookup lookup, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_controller(controller), m_lookup(std::move(lookup)) {
    // From here on m_lookup is callable; setPhoto and the picker call it without testing it.
    if (!m_lookup)
        m_lookup = [](const std::string& jid) { return KXHeadImageHelper::getLocalHeadImageWithJID(jid, 0); };
    // The network button opens the settings window.
    kxInstallSettingWindowWidget();
    // The corners outside the rounded rectangle drawn by paintEvent stay clear.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("KX"));
    buildPanel();
    // Every new set of saved accounts asks for their head images again; the
    // lookup also has the picture service fetch a newer copy.
    m_controller->accountlistCtrl().setHeadImageRequest(
        [this](const std::string& account) { m_lookup(GlobalConfig::userToJid(account)); });
}

// The shake timer and the head image request both hold callbacks that capture this view, so they
// are withdrawn along with the field signals.
KXloginView::~KXloginView() {
    // Closing the widget takes the focus from a field, which ends its editing;
    // that must not reach the controller, which would call back into this
    // half-destroyed view.
    m_userField->disconnect(this);
    m_passWordField->disconnect(this);
    if (m_shakeTimer) platform::MainLoop::instance().cancelTimer(m_shakeTimer);
    m_controller->accountlistCtrl().setHeadImageRequest({});
}

// Runs once, from the constructor, before anything else can touch the widgets. They all hang below
// this view in Qt's parent tree, which deletes them.
void KXloginView::buildPanel() {
    setFixedWidth(kKXLoginWidth);
    // The content with its margins, then the tool bar's band along the
    // whole foot.
    auto* column = new QVBoxLayout(this);
    // The outer column has no margins, so the tool bar reaches both side edges; the inner layout
    // brings its own 12 for the rest.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(12, kKXLoginPhotoTop, 12, 0);
    layout->setSpacing(8);
    column->addLayout(layout);

    auto* photoRow = new QHBoxLayout();
    photoRow->addStretch();
    // The frame is 96 + 16 = 112 wide. The photo starts at 8, which leaves 8 free on each side,
    // and the animation covers the full 112.
    auto* photoFrame = new QWidget(this);
    photoFrame->setFixedSize(kPhotoSide + 16, kPhotoSide + 16);
    m_userPhoto = new QLabel(photoFrame);
    m_userPhoto->setGeometry(8, 8, kPhotoSide, kPhotoSide);
    m_loginAnimationView = new KXLoginAnimationView(photoFrame);
    m_loginAnimationView->setGeometry(0, 0, kPhotoSide + 16, kPhotoSide + 16);
    // Made after the animation view, so it lies above it and gets the clicks. It runs from 88 to
    // 110 and so stays inside the 112 frame.
    m_visiableStatusBtn = kxLoginSmallButton(QString(), photoFrame);
    m_visiableStatusBtn->setGeometry(kPhotoSide - 8, kPhotoSide - 8, 22, 22);
    connect(m_visiableStatusBtn, &QToolButton::clicked, this, [this] { m_controller->changeStatus(); });
    photoRow->addWidget(photoFrame);
    photoRow->addStretch();
    layout->addLayout(photoRow);

    // Both fields and their buttons sit in one container, so setLoggingInLayout can hide them
    // together and measure their height.
    m_inputBoxView = new QWidget(this);
    auto* box = new QVBoxLayout(m_inputBoxView);
    box->setContentsMargins(0, 0, 0, 0);
    auto* accountRow = new QHBoxLayout();
    m_userField = new QLineEdit(m_inputBoxView);
    m_userField->setPlaceholderText(kxLoginQText("input user"));
    // The placeholder goes while the field is edited; a screen reader keeps
    // the name.
    m_userField->setAccessibleName(kxLoginQText("input user"));
    m_hoverCancelBtn = kxLoginSmallButton(QStringLiteral("✕"), m_inputBoxView);
    m_pickerBtn = kxLoginSmallButton(QStringLiteral("▾"), m_inputBoxView);
    accountRow->addWidget(m_userField);
    accountRow->addWidget(m_hoverCancelBtn);
    accountRow->addWidget(m_pickerBtn);
    auto* passwordRow = new QHBoxLayout();
    m_passWordField = new QLineEdit(m_inputBoxView);
    m_passWordField->setEchoMode(QLineEdit::Password);
    m_passWordField->setPlaceholderText(kxLoginQText("input password"));
    m_passWordField->setAccessibleName(kxLoginQText("input password"));
    m_hoverLoginBtn = kxLoginSmallButton(QStringLiteral("→"), m_inputBoxView);
    passwordRow->addWidget(m_passWordField);
    passwordRow->addWidget(m_hoverLoginBtn);
    box->addLayout(accountRow);
    box->addLayout(passwordRow);
    layout->addWidget(m_inputBoxView);

    // Plain text shows any markup in a message literally. The label is hidden while it has no
    // text, so the layout reserves no line for it.
    m_statusText = new QLabel(this);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_statusText->setTextFormat(Qt::PlainText);
    m_statusText->setWordWrap(true);
    m_statusText->setAlignment(Qt::AlignCenter);
    m_statusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statusText->hide();
    layout->addWidget(m_statusText);

    m_cancelBtn = new QPushButton(kxLoginQText("Cancel"), this);
    m_cancelBtn->hide();
    layout->addWidget(m_cancelBtn);

    m_toolBar = new KXLoginToolBarView(this);
    // These three belong to the tool bar; the view keeps their pointers to connect them and to set
    // the check marks.
    m_remeberbtn = m_toolBar->remeberbtn();
    m_autologinbtn = m_toolBar->autologinbtn();
    m_networkSetting = m_toolBar->networkSetting();
    column->addWidget(m_toolBar);

    // Over the panel's top left corner, closing the window at once.
    m_closeButton = new KXWindowCloseButton(this);
    // The button stands outside the layouts. Without focus it does not end a field's editing when
    // pressed, and close() leads on to closeEvent, which tells the controller.
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    connect(m_closeButton, &QPushButton::clicked, this, [this] { close(); });

    for (QLineEdit* field : {m_userField, m_passWordField}) field->installEventFilter(this);
    // textEdited comes from the user's typing, not from setText, so the text the controller sets
    // through this view does not come back to it as an edit.
    connect(m_userField, &QLineEdit::textEdited, this, [this] { m_controller->controlTextDidChange(true); });
    connect(m_passWordField, &QLineEdit::textEdited, this, [this] { m_controller->controlTextDidChange(false); });
    // This comes from the field losing the focus: Return, the other source of the signal, is taken
    // by eventFilter before the field sees it.
    connect(m_userField, &QLineEdit::editingFinished, this, [this] { m_controller->controlTextDidEndEditing(true); });
    connect(m_hoverCancelBtn, &QToolButton::clicked, this, [this] { m_controller->cleanAccount(); });
    connect(m_hoverLoginBtn, &QToolButton::clicked, this, [this] { m_controller->onSignin(); });
    connect(m_pickerBtn, &QToolButton::clicked, this, [this] { m_controller->showAccountList(); });
    connect(m_cancelBtn, &QPushButton::clicked, this, [this] { m_controller->cancelLogin(); });
    // clicked, unlike toggled, stays silent on setChecked, so setRememberChecked and
    // setAutoLoginChecked do not echo to the controller.
    connect(m_remeberbtn, &QCheckBox::clicked, this, [this](bool on) { m_controller->rememberPwdClick(on); });
    connect(m_autologinbtn, &QCheckBox::clicked, this, [this](bool on) { m_controller->autoLoginClick(on); });
    connect(m_networkSetting, &QPushButton::clicked, this, [this] { m_controller->showNetworkSetting(); });
    adjustSize();
}

std::string KXloginView::accountText() const { return m_userField->text().toStdString(); }

void KXloginView::setAccountText(const std::string& text) { m_userField->setText(QString::fromStdString(text)); }

// Fills in the whole account and selects the part the user has not typed, so the next key replaces
// it. With "al" typed and "alice" found, the selection starts at 2 and covers 3 characters, "ice";
// with nothing left to select the cursor goes to the end.
void KXloginView::completeAccount(const std::string& typed, const std::string& account) {
    const QString full = QString::fromStdString(account);
    // Counted on the QString, not on the std::string: the selection works in QString units, and a
    // letter such as "é" takes two bytes in UTF-8 but one unit here.
    const int start = static_cast<int>(QString::fromStdString(typed).size());
    m_userField->setText(full);
    if (start < full.size())
        m_userField->setSelection(start, static_cast<int>(full.size()) - start);
    else
        m_userField->setCursorPosition(static_cast<int>(full.size()));
}

std::string KXloginView::passwordText() const { return m_passWordField->text().toStdString(); }

void KXloginView::setPasswordText(const std::string& text) { m_passWordField->setText(QString::fromStdString(text)); }

void KXloginView::setRememberChecked(bool on) { m_remeberbtn->setChecked(on); }

void KXloginView::setAutoLoginChecked(bool on) { m_autologinbtn->setChecked(on); }

void KXloginView::setHoverLoginVisible(bool visible) { m_hoverLoginBtn->setVisible(visible); }

void KXloginView::setHoverCancelVisible(bool visible) { m_hoverCancelBtn->setVisible(visible); }

void KXloginView::setCancelEnabled(bool enabled) { m_cancelBtn->setEnabled(enabled); }

// 4 shows as busy and 255 as invisible; any other value falls back to the green online dot.
void KXloginView::setPresenceKind(std::int32_t kind) {
    QColor colour(76, 175, 80);
    std::string key = "online";
    if (kind == 4) {
        colour = QColor(229, 57, 53);
        key = "busy";
    } else if (kind == 255) {
        colour = QColor(158, 158, 158);
        key = "invisible";
    }
    QPixmap dot(16, 16);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(colour);
    // The pen is 2 wide and centred on the outline, so a circle from 1 to 15 paints from 0 to 16
    // and just fits the pixmap.
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    m_visiableStatusBtn->setIcon(QIcon(dot));
    m_visiableStatusBtn->setToolTip(kxLoginQText(key));
    // A dot of colour alone: the presence it shows is its name.
    m_visiableStatusBtn->setAccessibleName(kxLoginQText(key));
}

// An empty jid skips the lookup and hands on a null image. The device pixel ratio is passed so the
// disc can be drawn for the screen's density.
void KXloginView::setPhoto(const std::string& jid) {
    const QImage image = jid.empty() ? QImage() : m_lookup(jid);
    m_userPhoto->setPixmap(KXRoundedHeadImage::discOrPlaceholder(image, QString(), kPhotoSide, devicePixelRatioF()));
}

void KXloginView::setLoggingInLayout(bool loggingIn) {
    // A repeated call must not get through, or the height would be changed a second time for the
    // same state.
    if (loggingIn == m_loggingIn) return;
    m_loggingIn = loggingIn;
    const int h = m_inputBoxView->height();
    if (loggingIn) {
        m_loginAnimationView->startAnimation();
        m_inputBoxView->hide();
        // A setCancelEnabled(false) from an earlier login must not carry over into this one.
        m_cancelBtn->setEnabled(true);
        m_cancelBtn->show();
    } else {
        m_loginAnimationView->stopAnimation();
        m_cancelBtn->hide();
        m_inputBoxView->show();
    }
    // The top edge stays; the bottom edge moves by the input box's height.
    const int target = loggingIn ? height() - h : height() + h;
    // resize() keeps to the minimum height, so one left standing could stop the panel from
    // shrinking.
    setMinimumHeight(0);
    // With a panel 400 high and a box of 70, the target is 330 on the way in and 70 more than the
    // current height on the way back. adjustSize() then settles the final height from the layout,
    // which also counts the cancel button.
    resize(width(), target);
    adjustSize();
}

void KXloginView::setStatusText(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    m_statusText->setText(shown);
    m_statusText->setAccessibleName(shown);
    m_statusText->setVisible(!shown.isEmpty());
    // The panel grows or shrinks by the line; its top edge stays.
    adjustSize();
}

void KXloginView::focusAccountField() { m_userField->setFocus(); }

void KXloginView::focusPasswordField() { m_passWordField->setFocus(); }

// The picker is made on the first showing and then kept, so hiding it before that does nothing.
void KXloginView::showAccountPicker(bool shown) {
    if (shown) {
        if (!m_picker) {
            m_picker = new KXAccountListViewWidget(&m_controller->accountlistCtrl(), this);
            m_picker->setHeadImageProvider(
                [this](const std::string& account) { return m_lookup(GlobalConfig::userToJid(account)); });
        } else {
            // Pictures that arrived since it was last open.
            m_picker->reloadItems();
        }
        // It lies over the panel from the top left corner, outside the layouts, and has to be
        // raised above the widgets it covers.
        m_picker->move(0, 0);
        m_picker->show();
        m_picker->raise();
    } else if (m_picker) {
        m_picker->hide();
    }
}

// A second call during a shake is dropped. Otherwise the origin would be read from a shifted
// position and the window would come to rest beside its place.
void KXloginView::shake() {
    if (m_shakeTimer) return;  // the running shake ends in place anyway
    m_shakeOrigin = pos();
    m_shakeElapsed = 0.0;
    // Dividing by 1000.0 keeps the fraction; whole numbers would give 0 and the shake would never
    // end.
    const double tick = kKXShakeTick.count() / 1000.0;
    m_shakeTimer = platform::MainLoop::instance().addTimer(kKXShakeTick, true, [this, tick] {
        m_shakeElapsed += tick;
        // The time is added up first and then tested: were the duration 0.3 s, the 19th tick
        // (0.304) would end the shake, the 18th (0.288) would not.
        if (m_shakeElapsed >= KXLoginWindow::kShakeDuration) {
            platform::MainLoop::instance().cancelTimer(m_shakeTimer);
            // Zero means no shake is running; isShaking(), the destructor and the next shake()
            // rely on it.
            m_shakeTimer = 0;
            // The last offset need not be zero, so the window is put back exactly.
            move(m_shakeOrigin);
            return;
        }
        // Offsets are taken from the fixed origin, not from the current position, so they do not
        // add up; the height on the screen stays the same.
        move(m_shakeOrigin.x() + KXLoginWindow::shakeOffset(m_shakeElapsed, width()), m_shakeOrigin.y());
    });
}

void KXloginView::showWindow() {
    // The first window of the program: centred on its screen the first
    // time (the desktop would put it wherever there is room).
    if (!m_placed) kxPlaceOver(this, nullptr);
    // Later showings leave the window where the user dragged it.
    m_placed = true;
    show();
    // show() does nothing for a window that is already visible, so bringing it to the front and
    // giving it the keyboard are asked for separately.
    raise();
    activateWindow();
}

// Hiding is not closing: closeEvent does not run and the controller gets no windowWillClose.
// m_loggingIn stays as it is too; setLoggingInLayout(false) brings the fields back.
void KXloginView::orderOut() {
    m_loginAnimationView->stopAnimation();
    hide();
}

// Sees the two fields' events before they do. Returning true keeps an event from the field,
// returning false lets the field handle it as usual.
bool KXloginView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_userField && watched != m_passWordField) return QWidget::eventFilter(watched, event);
    // A field being edited hides its hint (the account field keeps a blank
    // one); the hint comes back when editing ends.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        auto* field = static_cast<QLineEdit*>(watched);
        const bool editing = event->type() == QEvent::FocusIn;
        if (watched == m_userField)
            field->setPlaceholderText(editing ? QStringLiteral(" ") : kxLoginQText("input user"));
        else
            field->setPlaceholderText(editing ? QString() : kxLoginQText("input password"));
        // The field still needs the event, for its cursor and for the editingFinished that ends
        // the editing.
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool accountField = watched == m_userField;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // An empty account field swallows Return.
        if (!(accountField && m_userField->text().isEmpty())) m_controller->insertNewline();
        // Taken even when nothing was signed in. Passed on, the key could travel from the field up
        // to keyPressEvent and call insertNewline() there as well.
        return true;
    case Qt::Key_Tab:
    // The controller learns which field the key came from, not the direction, so Tab and Backtab
    // act alike.
    case Qt::Key_Backtab: m_controller->insertTab(accountField); return true;
    // The controller hears of the key, and whether it deletes, before the field applies it;
    // windowKeyDown therefore comes ahead of the controlTextDidChange for the same key.
    default: m_controller->windowKeyDown(key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete); return false;
    }
}

void KXloginView::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad carries the keypad modifier, which must not count as a held key.
    // Shift, Ctrl and the like do, and send the key to the base class.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) || modifiers != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // A button's Return is its own, as Space is.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
        // A hidden or disabled button still uses up the key, so Return on it does not turn into a
        // sign-in.
        if (button->isVisible() && button->isEnabled()) button->animateClick();
        return;
    }
    // Check boxes are not QPushButtons, and a missing focus widget casts to null, so both cases
    // end up here.
    m_controller->insertNewline();
}

void KXloginView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KXBaseView::fillColor());
    painter.drawRoundedRect(QRectF(rect()), KXBaseView::kCornerRadius, KXBaseView::kCornerRadius);
}

// Remembers where in the window it was grabbed. Pressed at (510, 320) with the window at (400,
// 300), the offset is (110, 20); a move to (530, 330) then puts the window at (420, 310).
void KXloginView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_dragOffset = KXGuard::toPoint(event->globalPosition()) - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void KXloginView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) move(KXGuard::toPoint(event->globalPosition()) - m_dragOffset);
    QWidget::mouseMoveEvent(event);
}

// Reached through close(), from the close button or the desktop, but not through orderOut().
void KXloginView::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    m_controller->windowWillClose();
}
