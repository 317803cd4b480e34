#include "app/contacts/widgets/kxsearchfieldadapter.h"

#include <QKeyEvent>
#include <QLineEdit>

#include "app/contacts/widgets/kxusersearchresultwindow.h"

using KXSearchFieldCommand = KXSearchController::Command;

KXSearchFieldAdapter::KXSearchFieldAdapter(QLineEdit* field, KXSearchController* controller)
    : QObject(field), m_field(field), m_controller(controller) {
    m_popup = new KXUserSearchResultWindowWidget(controller->searchResultWindowCtrl(), field);
    controller->searchResultWindowCtrl().setWindow(m_popup);
    controller->setSearchField(this);
    field->installEventFilter(this);
    // Only the user's edits search: the text set after a choice does not.
    connect(field, &QLineEdit::textEdited, this, [this] {
        if (m_controller) m_controller->controlTextDidChange();
    });
}

KXSearchFieldAdapter::~KXSearchFieldAdapter() {
    if (m_controller && m_controller->searchField() == this) m_controller->setSearchField(nullptr);
    delete m_popup.data();
}

std::optional<std::string> KXSearchFieldAdapter::textBeforeCaret() const {
    if (!m_field) return std::nullopt;
    return m_field->text().left(m_field->cursorPosition()).toStdString();
}

void KXSearchFieldAdapter::setText(const std::string& text) {
    if (m_field) m_field->setText(QString::fromStdString(text));
}

KXSearchFieldCommand KXSearchFieldAdapter::commandOf(int key) {
    switch (key) {
    case Qt::Key_Down: return KXSearchFieldCommand::MoveDown;
    case Qt::Key_Up: return KXSearchFieldCommand::MoveUp;
    case Qt::Key_Return:
    case Qt::Key_Enter: return KXSearchFieldCommand::InsertNewline;
    case Qt::Key_Escape: return KXSearchFieldCommand::Complete;
    case Qt::Key_Delete: return KXSearchFieldCommand::DeleteForward;
    case Qt::Key_Backspace: return KXSearchFieldCommand::DeleteBackward;
    default: return KXSearchFieldCommand::Other;
    }
}

bool KXSearchFieldAdapter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress && m_controller) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (m_controller->doCommandBySelector(commandOf(key->key()))) return true;
    }
    return QObject::eventFilter(watched, event);
}

KXSearchFieldAdapter* kxInstallSearchField(QLineEdit* field, KXSearchController* controller) {
    if (!field || !controller) return nullptr;
    return new KXSearchFieldAdapter(field, controller);
}
