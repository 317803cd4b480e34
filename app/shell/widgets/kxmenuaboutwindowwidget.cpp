#include "app/shell/widgets/kxmenuaboutwindowwidget.h"

#include <QEvent>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/common/widgets/kxbaseview.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/common/widgets/kxwindowplacement.h"
#include "app/shell/kxmenuaboutwindowcontroller.h"
#include "app/shell/widgets/kxaboutviewwidget.h"

KXMenuAboutWindowWidget::KXMenuAboutWindowWidget(KXMenuAboutWindowController* controller, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint), m_controller(controller) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_titleBar = new KXBaseView(this);
    m_aboutView = new KXAboutViewWidget(m_titleBar);
    auto* titleColumn = new QVBoxLayout(m_titleBar);
    titleColumn->setContentsMargins(0, 16, 0, 0);
    titleColumn->addWidget(m_aboutView);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_titleBar);
    setupCloseButton();
    resize(300, 170);
}

QPixmap KXMenuAboutWindowWidget::closeImage(const QString& name) { return closeImage(name, QSize(14, 16), 1.0); }

QPixmap KXMenuAboutWindowWidget::closeImage(const QString& name, QSize size, qreal devicePixelRatio) {
    if (size.isEmpty() || devicePixelRatio <= 0) return QPixmap();
    QColor fill(0xc8, 0xc8, 0xc8);
    bool cross = false;
    if (name == "close_active_color") {
        fill = QColor(0xfc, 0x5f, 0x57);
    } else if (name == "close_activenokey_color") {
        fill = QColor(0xd8, 0xd8, 0xd8);
    } else if (name == "close_pd_color") {
        fill = QColor(0xbf, 0x40, 0x3a);
        cross = true;
    } else if (name == "close_rollover_color") {
        fill = QColor(0xfc, 0x5f, 0x57);
        cross = true;
    }
    QPixmap picture(size * devicePixelRatio);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // One scale for both axes, the 14 x 16 drawing centred, so the disc
    // stays round in any box.
    const qreal scale = qMin(size.width() / 14.0, size.height() / 16.0);
    painter.translate((size.width() - 14 * scale) / 2, (size.height() - 16 * scale) / 2);
    painter.scale(scale, scale);
    const QRectF disc(1, 2, 12, 12);
    painter.setPen(fill.darker(115));
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    if (cross) {
        painter.setPen(QPen(QColor(0x4d, 0x00, 0x00), 1.2));
        painter.drawLine(QPointF(4.5, 5.5), QPointF(9.5, 10.5));
        painter.drawLine(QPointF(9.5, 5.5), QPointF(4.5, 10.5));
    }
    return picture;
}

void KXMenuAboutWindowWidget::setupCloseButton() {
    m_button = new KXHoverImageButton(m_titleBar);
    m_button->setObjectName("closeButton");
    m_button->setGeometry(10, 8, 14, 16);
    m_button->setDefaultImage(closeImage("close_active_color"));
    m_button->setHoverImage(closeImage("close_rollover_color"));
    m_button->setPressedImage(closeImage("close_pd_color"));
    m_button->setEnabled(true);
    m_button->raise();
    connect(m_button, &QPushButton::clicked, this, [this] { performClose(); });
    // Escape closes it as the button does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { performClose(); });
}

void KXMenuAboutWindowWidget::performClose() {
    if (m_controller)
        m_controller->performClose();
    else
        hide();
}

void KXMenuAboutWindowWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && m_button) {
        m_button->setDefaultImage(
            closeImage(isActiveWindow() ? "close_active_color" : "close_inactive_disabled_color"));
        m_button->update();
    }
    QWidget::changeEvent(event);
}

void KXMenuAboutWindowWidget::setAboutTexts(const std::string& productName, const std::string& version,
                                            const std::string& company) {
    m_aboutView->setAboutTexts(productName, version, company);
}

void KXMenuAboutWindowWidget::showWindow() {
    // Above the window in front (the main window, or the login window
    // before it), centred on it the first time.
    kxShowOver(this, nullptr, !m_placed);
    m_placed = true;
}

void kxInstallMenuAboutWindowWidget() {
    if (KXMenuAboutWindowController::hasWindowMaker()) return;
    KXMenuAboutWindowController::setWindowMaker([](KXMenuAboutWindowController& controller) {
        return std::unique_ptr<KXMenuAboutWindow>(new KXMenuAboutWindowWidget(&controller));
    });
}
