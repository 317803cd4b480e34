/*
 * Builds the contact pane from two sources: the selected node gives the telephone lines and title,
 * and the contact record of its JID gives the nick, signature, email and big picture. Selecting a
 * person, a reflush notice or a presence change of that person rebuilds everything through
 * updateBuddyInfo. A picture download or a cell update changes one field of m_info. Each path ends
 * in show(), which does nothing without a view.
 */
#include "app/contacts/kxbuddyinfoviewcontroller.h"

#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxcontactservice.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/model/basenode.h"
#include "platform/notice.h"

namespace {

// A missing value is formatted as an empty string, so the line keeps its label.
std::string kxBuddyInfoLine(const char* key, const std::optional<std::string>& value) {
    return KXFormat::format(kxText(key), {value.value_or(std::string())});
}

}  // namespace

KXBuddyInfoViewController::KXBuddyInfoViewController() : KXBuddyInfoViewController(Services{}) {}

KXBuddyInfoViewController::KXBuddyInfoViewController(Services services) : m_services(std::move(services)) {
    if (!m_services.contact)
        m_services.contact = [](const std::string& jid) -> std::shared_ptr<KXContactData> {
            // Without the service the record is null, and the pane is then filled from the node
            // alone.
            auto* service = KXServiceCenter::defualtCenter().getService<KXContactService>();
            return service ? service->getContactWithJid(jid, 0) : nullptr;
        };
    if (!m_services.headImage)
        m_services.headImage = [](const std::string& id, int type) {
            return KXHeadImageHelper::getLocalHeadImageWithJID(id, type);
        };
    auto& center = platform::NotificationCenter::defaultCenter();
    m_tokens.push_back(platform::observe<KXBuddyInfoNeedReflush>(
        center, [this](const KXBuddyInfoNeedReflush&) { updateBuddyInfo(); }));
    m_tokens.push_back(
        platform::observe<KXNodePresenceDidChange>(center, [this](const KXNodePresenceDidChange& notice) {
            const std::shared_ptr<BaseNode>& node = notice.node;
            // The person is looked up when the notice arrives, so the observers need no renewal
            // when the item changes.
            auto shown = person();
            if (node && shown && node->jid() == shown->jid()) updateBuddyInfo();
        }));
    m_tokens.push_back(platform::observe<KXBigHeadPicDidDownload>(
        center, [this](const KXBigHeadPicDidDownload& notice) { onBigHeadPicture(notice); }));
}

KXBuddyInfoViewController::~KXBuddyInfoViewController() {
    // The callbacks hold `this`, so none may stay registered after the pane is gone.
    for (auto token : m_tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void KXBuddyInfoViewController::setView(KXBuddyInfoView* view) {
    m_view = view;
    show();
}

void KXBuddyInfoViewController::setItem(platform::ObjectRef item) {
    // Tested before the move empties `item`. With null the pane goes on showing the last person.
    const bool refresh = item != nullptr;
    KXBuddyInfoPane::setItem(std::move(item));
    if (refresh) updateBuddyInfo();
}

std::shared_ptr<BaseNode> KXBuddyInfoViewController::person() const {
    // Gives null for an empty item as well as for an object of another kind; callers treat both as
    // nobody selected.
    return std::dynamic_pointer_cast<BaseNode>(item());
}

std::string KXBuddyInfoViewController::contactInfoOf(const BaseNode& node, const std::string& email) {
    std::string block;
    block += kxBuddyInfoLine("title: %@\n\n", node.title());
    block += kxBuddyInfoLine("telephone: %@\n\n", node.tel());
    // An empty number is no number: the line would say nothing.
    const auto inHouse = node.tel95040();
    if (inHouse && !inHouse->empty()) block += kxBuddyInfoLine("950: %@\n\n", inHouse);
    block += kxBuddyInfoLine("mobile: %@\n\n", node.mobi());
    block += kxBuddyInfoLine("email: %@\n\n", email);
    return block;
}

void KXBuddyInfoViewController::updateBuddyInfo() {
    auto node = person();
    if (!node) return;
    std::shared_ptr<KXContactData> record = m_services.contact(node->jid().value_or(std::string()));
    KXBuddyInfo info;
    std::string email;
    if (record) {
        // The record is updated before its fields are read, so the order matters.
        record->updateContactInfo();
        info.nickName = record->nick().value_or(std::string());
        info.siginText = record->signContent().value_or(std::string());
        email = record->email().value_or(std::string());
        info.picture.image = record->bigHeadImage();
    }
    info.contactInfo = contactInfoOf(*node, email);
    if (info.picture.image.isNull()) info.picture.name = "geren";
    // The content is replaced as a whole, so nothing of the previous person is left behind.
    m_info = std::move(info);
    show();
}

void KXBuddyInfoViewController::onBigHeadPicture(const KXBigHeadPicDidDownload& notice) {
    auto node = person();
    const std::string& id = notice.id;
    // The picture may arrive after another person was selected; only the one whose JID matches
    // takes it.
    if (!node || id.empty() || node->jid() != id) return;
    QImage image = m_services.headImage(id, 0);
    // A download that left no readable file keeps what is shown.
    if (image.isNull()) return;
    m_info.picture = KXCardPicture{std::move(image), std::string(), false, true};
    show();
}

void KXBuddyInfoViewController::setDisplayerCellWithItem(const BaseNode& node) {
    // Lasts until the next updateBuddyInfo, which sets the name from the contact record again.
    m_info.nickName = node.showname().value_or(std::string());
    show();
}

void KXBuddyInfoViewController::onOpenChat() {
    // Posts the stored item as it is, without checking its kind or whether it is null.
    platform::post(platform::NotificationCenter::defaultCenter(), KXOpenChat{item()});
}

void KXBuddyInfoViewController::show() {
    if (m_view) m_view->showBuddyInfo(m_info);
}
