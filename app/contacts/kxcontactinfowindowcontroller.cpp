/*
 * Shows a single shared card for a person, a discussion or a group. A card request finds the
 * record, stores it through setContact and then calls showWindow, which adapts the record to its
 * type, builds a KXContactCard and hands it to the window if one is attached. The card's fields
 * are reused: for groups and discussions the labels change with the values in them. The record and
 * the last card are kept between calls.
 */
#include "app/contacts/kxcontactinfowindowcontroller.h"

#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxcontactservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

namespace {

std::string kxContactCardLabel(const char* key) { return kxText(key) + ":"; }

// Statuses 0, 6 and 255 count as offline and give the grey picture.
bool kxContactCardOffline(std::uint64_t status) { return status == 6 || status == 255 || status == 0; }

}  // namespace

KXContactInfoWindowController::KXContactInfoWindowController() = default;
KXContactInfoWindowController::~KXContactInfoWindowController() = default;

KXContactInfoWindowController& KXContactInfoWindowController::shareinstance() {
    static KXContactInfoWindowController controller;
    return controller;
}

void KXContactInfoWindowController::showCard(const std::shared_ptr<KXContactData>& record) {
    if (!record) return;
    KXContactInfoWindowController& controller = shareinstance();
    // The record must be set first, because showWindow reads it and does nothing without one.
    controller.setContact(record);
    controller.showWindow();
}

void KXContactInfoWindowController::showCardForJid(const std::string& jid, std::uint64_t type,
                                                   const std::string& memberOf) {
    if (jid.empty()) return;
    auto* service = KXServiceCenter::defualtCenter().getService<KXContactService>();
    if (!service) return;
    // For a member of a chat the chat's JID goes first and the person's own JID third; otherwise
    // the person is looked up directly.
    std::shared_ptr<KXContactData> record = memberOf.empty() ? service->getContactWithJid(jid, type)
                                                             : service->getContactWithJid(memberOf, type, jid, true);
    showCard(record);
}

void KXContactInfoWindowController::setContact(std::shared_ptr<KXContactData> record) {
    // A null record is accepted and clears the card's contact.
    if (record) record->updateContactInfo();
    m_contact = std::move(record);
}

// Only reads the record; the changes a group or discussion needs are made by showWindow
// beforehand.
KXContactCard KXContactInfoWindowController::cardFor(const KXContactData& record) {
    KXContactCard card;
    card.nick = record.nick().value_or(std::string());
    card.department = record.department().value_or(std::string());
    card.telephone = record.telephone().value_or(std::string());
    card.mobile = record.mobile().value_or(std::string());
    card.email = record.email().value_or(std::string());
    card.sign = record.signContent().value_or(std::string());
    card.title = record.title().value_or(std::string());
    card.telTitle = kxContactCardLabel("telephone");
    card.departTitle = kxContactCardLabel("department");
    card.mobileTitle = kxContactCardLabel("mobile");
    card.emailTitle = kxContactCardLabel("email");
    card.signTitle = kxContactCardLabel("sign");
    card.lastTitle = kxContactCardLabel("title");

    if (record.type() == kPerson) {
        const bool offline = kxContactCardOffline(record.status());
        card.picture.image = record.bigHeadImage();
        card.picture.gray = offline;
        // The picture is clipped to a disc; a stand-in is drawn as it is.
        if (card.picture.image.isNull()) {
            card.picture.name = offline ? "geren1" : "geren";
            card.picture.rounded = false;
        }
        return card;
    }
    card.picture.rounded = false;
    // The person branch has returned by now, so these rows are hidden for groups and discussions
    // alike.
    card.showMobile = card.showEmail = card.showSign = card.showTitle = false;
    if (record.type() == kDiscussion) {
        card.picture.name = "taolun";
        card.departTitle = kxContactCardLabel("Topical");
        card.showTopic = true;
        card.discussTopic = record.distopical().value_or(std::string());
        card.showTelephone = false;
        return card;
    }
    // Any type other than person or discussion ends here and is shown as a group.
    card.picture.name = "qun";
    card.departTitle = kxContactCardLabel("GroupID");
    card.telTitle = kxContactCardLabel("Public");
    return card;
}

void KXContactInfoWindowController::showWindow() {
    if (!m_contact) return;
    // A reference to the stored record, not a copy: the changes below are seen by everyone who
    // shares it.
    KXContactData& record = *m_contact;
    if (record.type() == kDiscussion) {
        record.setSignContent(std::nullopt);
        record.setNick(kxText("discuss"));
    } else if (record.type() != kPerson) {
        record.setSignContent(std::nullopt);
        // The department field carries the JID and the telephone field the public setting,
        // matching the "GroupID" and "Public" labels from cardFor. Both must be set before the
        // card is built.
        record.setDepartment(record.jid());
        record.setTelephone(record.groupPublic());
    }
    m_card = cardFor(record);
    if (m_window) m_window->showCard(m_card);
}

void KXContactInfoWindowController::onOpenChat() {
    // Without a contact the notice carries a null node. It is posted before the window is asked to
    // close.
    platform::post(platform::NotificationCenter::defaultCenter(), KXOpenChat{m_contact ? m_contact->node() : nullptr});
    if (m_window) m_window->closeWindow();
}
