#pragma once
// The organisation tab: the directory's departments and people as an
// outline (KXContactTreeModel) sorted departments first, then by the
// directory's order numbers, then by presence (online, SMS online, away,
// busy, be right back, chat, none, offline, appear offline).
//
// Selecting a person posts KXOrganzationListSelectionDidChange with the
// person on a later turn and, when the person has no signature yet, asks
// the contact service for the vCard; selecting a department or nothing
// posts it at once without a person. A double click on a person posts
// "openChat" on a later turn.
//
// It is the main window's organisation list pane
// (app/common/kxorganzationpane.h), so the main window's
// setOrganzationList() and selectedItem() reach it.
#include <functional>
#include <string>

#include "app/common/kxorganzationpane.h"
#include "app/contacts/kxcontacttreemodel.h"

class KXOrganzationController : public KXContactTreeModel, public KXOrganzationPane {
    Q_OBJECT

public:
    struct Services {
        KXContactTreeModel::Services tree;
        // Asks for a person's vCard; defaults to KXContactService.
        std::function<void(const std::string& jid)> getVCardInfo;
    };

    explicit KXOrganzationController(QObject* parent = nullptr);
    explicit KXOrganzationController(Services services, QObject* parent = nullptr);

    void setOrganzationList(std::vector<std::shared_ptr<BaseNode>> list) override;
    platform::ObjectRef selectedItem() const override;

protected:
    void selectionDidChange(const std::shared_ptr<BaseNode>& person) override;

private:
    std::function<void(const std::string&)> m_getVCardInfo;
};
