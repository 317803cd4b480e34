/*
 * Builds the tabbed preferences window with its four pages and registers the maker that
 * KXPreferenceController creates it through. The constructor makes every page at once and files it
 * in m_pages by identifier; setTabs then picks which ones appear and in what order. Recorder
 * changes and the closing of the window go to the controller, while the about and alert pages have
 * small controllers of their own, owned here.
 */
#include "app/shell/widgets/kxpreferencewindowwidget.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/common/kxtext.h"
#include "app/shell/kxaboutviewcontroller.h"
#include "app/shell/kxalertviewcontroller.h"
#include "app/shell/kxhotkeyviewcontroller.h"
#include "app/shell/kxpreferencecontroller.h"
#include "app/shell/widgets/kxaboutviewwidget.h"
#include "app/shell/widgets/kxalertviewwidget.h"
#include "app/shell/widgets/kxserverviewwidget.h"
#include "app/shell/widgets/kxshortcutrecorder.h"

KXPreferenceWindowWidget::KXPreferenceWindowWidget(KXPreferenceController* controller, QWidget* parent)
    : QWidget(parent, Qt::Window), m_controller(controller) {
    setWindowTitle(QString::fromStdString(kxText("setting")));
    m_tabView = new QTabWidget(this);

    auto* hotKeyPage = new QWidget(m_tabView);
    auto* rows = new QFormLayout(hotKeyPage);
    // The enumerator serves as the index into m_recorders, which has three places, so its values
    // must stay within 0 to 2.
    for (KXHotKeyRecorder which : {KXHotKeyRecorder::ShowMain, KXHotKeyRecorder::Snip, KXHotKeyRecorder::ShowNextMsg}) {
        auto* recorder = new KXShortcutRecorder(hotKeyPage);
        recorder->setOnChange([this, which](const platform::Value& value) {
            if (m_controller) m_controller->recorderDidChange(which, value);
        });
        m_recorders[static_cast<int>(which)] = recorder;
        rows->addRow(QString::fromStdString(kxText(KXHotKeyViewController::identifier(which))), recorder);
    }

    // The page gets no controller of its own; its fields are reached through serverView().
    m_serverPage = new KXServerViewWidget(nullptr, m_tabView);
    m_serverPage->setTitles(kxText("Server") + ":", kxText("Port") + ":", std::string());
    m_serverPage->resetbtn()->hide();

    auto* aboutPage = new KXAboutViewWidget(m_tabView);
    m_aboutCtrl = std::make_unique<KXAboutViewController>();
    // The view has to be attached before awakeFromNib(), and the same order holds for the alert
    // page below.
    m_aboutCtrl->setView(aboutPage);
    m_aboutCtrl->awakeFromNib();

    m_alertCtrl = std::make_unique<KXAlertViewController>();
    // The page takes a pointer to its controller, which is why the controller is made first.
    auto* alertPage = new KXAlertViewWidget(m_alertCtrl.get(), m_tabView);
    m_alertCtrl->setView(alertPage);
    m_alertCtrl->awakeFromNib();

    m_pages = {{"hotkey", hotKeyPage}, {"server", m_serverPage}, {"about", aboutPage}, {"alert", alertPage}};
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->addWidget(m_tabView);
    resize(440, 280);
}

// The pages are child widgets and go after the members do, so the two controllers let go of them
// before being destroyed.
KXPreferenceWindowWidget::~KXPreferenceWindowWidget() {
    m_alertCtrl->setView(nullptr);
    m_aboutCtrl->setView(nullptr);
}

// Starts over with an empty tab bar. removeTab does not delete a page, so it can be added again
// from m_pages. Unknown identifiers are skipped: "server", "nothing", "about" gives two tabs.
void KXPreferenceWindowWidget::setTabs(const std::vector<std::string>& identifiers) {
    while (m_tabView->count() > 0) m_tabView->removeTab(0);
    for (const std::string& identifier : identifiers) {
        const auto found = m_pages.find(identifier);
        if (found != m_pages.end()) m_tabView->addTab(found->second, QString::fromStdString(kxText(identifier)));
    }
}

// Goes by the tabs and finds each page's name by its pointer, because the map is sorted by name
// and does not know the order shown.
std::vector<std::string> KXPreferenceWindowWidget::tabIdentifiers() const {
    std::vector<std::string> identifiers;
    for (int index = 0; index < m_tabView->count(); ++index)
        for (const auto& [identifier, page] : m_pages)
            if (page == m_tabView->widget(index)) identifiers.push_back(identifier);
    return identifiers;
}

KXServerView* KXPreferenceWindowWidget::serverView() { return m_serverPage; }

void KXPreferenceWindowWidget::setRecorderValue(KXHotKeyRecorder recorder, const platform::Value& value) {
    m_recorders[static_cast<int>(recorder)]->setValue(value);
}

void KXPreferenceWindowWidget::showWindow() {
    show();
    raise();
    activateWindow();
}

// The closing is accepted before the controller is told, so it cannot be refused from there.
void KXPreferenceWindowWidget::closeEvent(QCloseEvent* event) {
    event->accept();
    if (m_controller) m_controller->windowWillClose();
}

// The first maker set is kept; later calls change nothing.
void kxInstallPreferenceWindowWidget() {
    if (KXPreferenceController::hasWindowMaker()) return;
    KXPreferenceController::setWindowMaker([](KXPreferenceController& controller) {
        return std::unique_ptr<KXPreferenceWindow>(new KXPreferenceWindowWidget(&controller));
    });
}
