#include "app/shell/widgets/kxsettingwindowwidget.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/kxsettingwindowcontroller.h"
#include "app/shell/kxtext.h"
#include "app/shell/widgets/kxserverviewwidget.h"

KXSettingWindowWidget::KXSettingWindowWidget(KXSettingWindowController* controller, QWidget* parent)
    : QWidget(parent, Qt::Window), m_controller(controller) {
    m_serverPage = new KXServerViewWidget(controller ? &controller->serverCtrl() : nullptr, this);
    auto* buttons = new QDialogButtonBox(this);
    m_okButton = buttons->addButton(QString::fromStdString(kxText("OK")), QDialogButtonBox::AcceptRole);
    m_cancelButton = buttons->addButton(QString::fromStdString(kxText("Cancel")), QDialogButtonBox::RejectRole);
    m_okButton->setDefault(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 12, 12);
    column->addWidget(m_serverPage);
    column->addWidget(buttons);
    setMinimumWidth(340);
    connect(m_okButton, &QPushButton::clicked, this, [this] {
        if (m_controller) m_controller->onOK();
    });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        if (m_controller) m_controller->onCancel();
    });
}

void KXSettingWindowWidget::setTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

KXServerView* KXSettingWindowWidget::serverView() { return m_serverPage; }

void KXSettingWindowWidget::showWindow() {
    show();
    raise();
    activateWindow();
}

void KXSettingWindowWidget::orderOut() {
    m_orderingOut = true;
    hide();
    m_orderingOut = false;
}

void KXSettingWindowWidget::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!m_orderingOut && m_controller) m_controller->onCancel();
}

void kxInstallSettingWindowWidget() {
    if (KXSettingWindowController::hasWindowMaker()) return;
    KXSettingWindowController::setWindowMaker([](KXSettingWindowController& controller) {
        return std::unique_ptr<KXSettingWindow>(new KXSettingWindowWidget(&controller));
    });
}
