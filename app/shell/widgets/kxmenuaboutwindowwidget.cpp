/*
 * Builds the frameless About window and registers a maker through which
 * KXMenuAboutWindowController creates it. The close button and Escape both end in performClose,
 * which leaves the closing to the controller and hides the window itself when there is none. The
 * texts are passed straight on to the about view inside the panel.
 */
#include "app/shell/widgets/kxmenuaboutwindowwidget.h"

#include <QShortcut>
#include <QVBoxLayout>

#include "app/common/widgets/kxbaseview.h"
#include "app/common/widgets/kxwindowclosebutton.h"
#include "app/common/widgets/kxwindowplacement.h"
#include "app/shell/kxmenuaboutwindowcontroller.h"
#include "app/shell/widgets/kxaboutviewwidget.h"

KXMenuAboutWindowWidget::KXMenuAboutWindowWidget(KXMenuAboutWindowController* controller, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint), m_controller(controller) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_titleBar = new KXBaseView(this);
    m_aboutView = new KXAboutViewWidget(m_titleBar);
    auto* titleColumn = new QVBoxLayout(m_titleBar);
    // Leaves a strip of 16 above the texts, as the close button lies on the panel outside this
    // layout.
    titleColumn->setContentsMargins(0, 16, 0, 0);
    titleColumn->addWidget(m_aboutView);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_titleBar);
    setupCloseButton();
    resize(300, 170);
}

void KXMenuAboutWindowWidget::setupCloseButton() {
    m_button = new KXWindowCloseButton(m_titleBar);
    m_button->setObjectName("closeButton");
    connect(m_button, &QPushButton::clicked, this, [this] { performClose(); });
    // Escape closes it as the button does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Works wherever the focus is within this window.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { performClose(); });
}

void KXMenuAboutWindowWidget::performClose() {
    if (m_controller)
        m_controller->performClose();
    else
        hide();
}

void KXMenuAboutWindowWidget::setAboutTexts(const std::string& productName, const std::string& version,
                                            const std::string& company) {
    m_aboutView->setAboutTexts(productName, version, company);
}

void KXMenuAboutWindowWidget::showWindow() {
    // Above the window in front (the main window, or the login window
    // before it), centred on it the first time.
    kxShowOver(this, nullptr, !m_placed);
    // From now on kxShowOver is told not to place the window again, so it keeps its position.
    m_placed = true;
}

// A maker that is already set stays, so repeated calls are harmless and one installed earlier
// wins.
void kxInstallMenuAboutWindowWidget() {
    if (KXMenuAboutWindowController::hasWindowMaker()) return;
    KXMenuAboutWindowController::setWindowMaker([](KXMenuAboutWindowController& controller) {
        return std::unique_ptr<KXMenuAboutWindow>(new KXMenuAboutWindowWidget(&controller));
    });
}
