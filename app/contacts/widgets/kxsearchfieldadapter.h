#pragma once
// Connects a search field (QLineEdit) to the search controller: the user's
// edits run a search, the arrow keys, Return, Enter and Escape go to the
// controller as commands (it swallows those it handles), and the popup's
// window is made under the field. Lives as a child of the field.
#include <QObject>
#include <QPointer>

#include "app/contacts/kxsearchcontroller.h"
#include "app/contacts/widgets/kxusersearchresultwindow.h"

class QLineEdit;

class KXSearchFieldAdapter : public QObject, public KXSearchFieldView {
    Q_OBJECT

public:
    KXSearchFieldAdapter(QLineEdit* field, KXSearchController* controller);
    ~KXSearchFieldAdapter() override;

    KXUserSearchResultWindowWidget* popup() const { return m_popup; }

    // ---- KXSearchFieldView ----
    std::optional<std::string> textBeforeCaret() const override;
    void setText(const std::string& text) override;

    // The command a key press in the field stands for.
    static KXSearchController::Command commandOf(int key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QLineEdit> m_field;
    QPointer<KXSearchController> m_controller;
    QPointer<KXUserSearchResultWindowWidget> m_popup;
};

// Attaches the controller to the field; the adapter is the field's child.
KXSearchFieldAdapter* kxInstallSearchField(QLineEdit* field, KXSearchController* controller);
