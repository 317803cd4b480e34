#include "app/storage/services/kxcontactservice.h"

#include <functional>
#include <utility>
#include <vector>

#include "app/storage/kxstoredcipher.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "platform/notice.h"

namespace {

enum ContactServiceKind : std::uint64_t { kContactPerson = 0, kContactDiscussion = 1, kContactGroup = 2 };

std::string contactServiceText(const KXContactService::OptionalText& text) { return text.value_or(std::string()); }

// A field as the store keeps it: enciphered under its prefix; none for an
// absent or empty text. Any thread.
KXContactService::OptionalText contactServiceEnciphered(const KXContactService::OptionalText& text) {
    if (!text || text->empty()) return std::nullopt;
    return KXStoredCipher::encipherWithPrefix(*text, KXStoredCipher::contactFieldKeyText);
}

// The store keeps no absent texts: an empty one stands for "none".
KXContactService::OptionalText contactServiceStored(const std::string& text) {
    return text.empty() ? std::nullopt : KXContactService::OptionalText(text);
}

// A digest of a person's row as written: the JID and each field, absent
// told from empty. Two rows that differ share one by a chance of 2^-64.
std::uint64_t contactServiceRowDigest(const std::string& jid,
                                      const std::array<KXContactService::OptionalText, 6>& fields) {
    std::string all = jid;
    for (const auto& field : fields) {
        const std::uint64_t size = field ? field->size() + 1 : 0;
        all.append(reinterpret_cast<const char*>(&size), sizeof size);
        if (field) all += *field;
    }
    return std::hash<std::string>{}(all);
}

// Fills a member's record from the member list of a group or discussion.
template <class Owner>
void contactServiceFillMember(KXContactService& service, KXContactData& data, const Owner& owner,
                              const std::string& memberjid) {
    const auto members = owner.memberlist();
    const auto found = members.find(memberjid);
    std::shared_ptr<BaseNode> userNode = XmppProxy::instance()->findUserNode(memberjid);
    if (!userNode) service.getVCardInfo(memberjid);
    if (found == members.end() || !found->second) return;
    data.setJid(memberjid);
    data.setNick(found->second->nick());
    data.setType(kContactPerson);
    data.setSmallHeadImage(KXHeadImageHelper::getLocalHeadImageWithJID(memberjid, 1));
    data.setBigHeadImage(KXHeadImageHelper::getLocalHeadImageWithJID(memberjid, 0));
    data.setNode(std::move(userNode));
}

}  // namespace

KXContactService::KXContactService() : KXContactService(KXContactStorage::sharedInstance()) {}

KXContactService::KXContactService(KXContactStorage* storage)
    : m_storage(storage), m_aesKeyDic{{KXStoredCipher::versionPrefix, KXStoredCipher::contactFieldKeyText}} {
    auto& center = platform::NotificationCenter::defaultCenter();
    m_presenceObserver = platform::observe<KXNodePresenceDidChange>(
        center, [this](const KXNodePresenceDidChange& notice) { handlePresenceChange(notice); });
    m_smallHeadObserver = platform::observe<KXHeadPicDidDownload>(
        center, [this](const KXHeadPicDidDownload& notice) { handleHeadPicDidDownload(notice); });
    m_bigHeadObserver = platform::observe<KXBigHeadPicDidDownload>(
        center, [this](const KXBigHeadPicDidDownload& notice) { onHandleBigPicDidDownload(notice); });
}

KXContactService::~KXContactService() {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(m_presenceObserver);
    center.removeObserver(m_smallHeadObserver);
    center.removeObserver(m_bigHeadObserver);
}

std::shared_ptr<KXContactData> KXContactService::getContactWithJid(const std::string& id, std::uint64_t type,
                                                                   const OptionalText& memberjid, bool isMember) {
    return assembleContact(id, type, memberjid, isMember, true);
}

std::shared_ptr<KXContactData> KXContactService::assembleContact(const std::string& id, std::uint64_t type,
                                                                 const OptionalText& memberjid, bool isMember,
                                                                 bool forView, bool written) {
    // An account name becomes its JID; a JID (with "#", or already at the
    // service domain, as accounts without a mail domain have) stays.
    const std::string key = type == kContactPerson ? KXHeadImageHelper::normalizedId(id) : id;
    // An empty member JID names no member: without this, every such call
    // would share one entry under "".
    const OptionalText member = memberjid && !memberjid->empty() ? memberjid : std::nullopt;
    const std::string& cacheKey = member ? *member : key;
    const auto cached = m_contactCache.find(cacheKey);
    const std::shared_ptr<KXContactData> data =
        cached != m_contactCache.end() ? cached->second : std::make_shared<KXContactData>();

    if (XmppToolkit::instance()->hasClient()) {
        switch (type) {
        case kContactPerson: assemblePerson(*data, key, forView, written); break;
        case kContactDiscussion: assembleDiscussion(*data, key, member, isMember); break;
        case kContactGroup: assembleGroup(*data, key, member, isMember); break;
        default: break;
        }
    }

    m_contactCache[cacheKey] = data;
    if (forView) m_viewedKeys.insert(cacheKey);
    return data->jid() ? data : nullptr;
}

void KXContactService::assemblePerson(KXContactData& data, const std::string& key, bool forView, bool written) {
    // A record no view has asked for yet stays without pictures.
    const bool pictures = forView || m_viewedKeys.count(key) > 0;
    const std::shared_ptr<BaseNode> node = XmppProxy::instance()->findUserNode(key);
    if (!node) {
        data.setSmallHeadImage(QImage());
        data.setBigHeadImage(QImage());
        return;
    }
    // The stored row is read only when a fallback needs it: a list of
    // contacts with complete nodes costs no store round trips.
    std::optional<std::optional<KXContactStorage::Contact>> storedRow;
    const auto stored = [&]() -> const std::optional<KXContactStorage::Contact>& {
        if (!storedRow) {
            if (written)
                storedRow.emplace(std::nullopt);
            else
                storedRow.emplace(m_storage ? m_storage->contactWithJID(key) : std::nullopt);
        }
        return *storedRow;
    };
    // The node's value, else the stored field deciphered.
    const auto orStored = [&](OptionalText value, std::string KXContactStorage::Contact::*field) -> OptionalText {
        if (value || !stored()) return value;
        return DecryptString((*stored()).*field);
    };

    data.setJid(key);
    // A card asked for already (the organisation list asks as the person is
    // selected, before the pane shows the record) is not asked for again.
    // Nor is the own card: the core asks for it at every sign-in and the
    // main window once more, and a first view after it came would add one.
    if (forView && !m_viewedKeys.count(key) && !m_askedCards.count(key) &&
        key != KXHeadImageHelper::normalizedId(KXServiceCenter::defualtCenter().currentJID()))
        getVCardInfo(key);
    data.setSignContent(node->signature());
    data.setNick(orStored(node->showname(), &KXContactStorage::Contact::name));
    data.setType(kContactPerson);
    data.setStatus(static_cast<std::uint64_t>(node->presence()));
    data.setMobile(orStored(node->mobi(), &KXContactStorage::Contact::mobile));
    data.setTel950(node->tel95040());
    data.setTelephone(orStored(node->tel(), &KXContactStorage::Contact::telephone));
    data.setTitle(orStored(node->title(), &KXContactStorage::Contact::title));
    // The fax is stored in plain text.
    OptionalText fax = node->fax();
    data.setFax(fax ? fax : stored() ? contactServiceStored(stored()->fax) : std::nullopt);
    data.setNode(node);
    const OptionalText nodeJid = node->jid();
    data.setEmail(nodeJid ? OptionalText(GlobalConfig::jidToUser(*nodeJid)) : std::nullopt);
    const std::vector<std::string> groups = node->showGroups();
    if (!groups.empty()) data.setDepartment(groups.front());
    if (!pictures) return;
    data.setSmallHeadImage(KXHeadImageHelper::getLocalHeadImageWithJID(contactServiceText(nodeJid), 1));
    data.setBigHeadImage(KXHeadImageHelper::getLocalHeadImageWithJID(contactServiceText(nodeJid), 0));
}

void KXContactService::assembleDiscussion(KXContactData& data, const std::string& key, const OptionalText& memberjid,
                                          bool isMember) {
    const std::shared_ptr<DiscussNode> discussion = XmppProxy::instance()->findDiscussion(key);
    if (!discussion) return;
    if (isMember) {
        // Without a member JID there is no member to look up, and a vCard
        // request for an empty JID would fetch the user's own card.
        if (memberjid) contactServiceFillMember(*this, data, *discussion, *memberjid);
        return;
    }
    data.setJid(key);
    data.setDistopical(discussion->discusstopic());
    data.setNick(discussion->discusstopic());
    data.setType(kContactDiscussion);
    data.setSmallHeadImage(QImage());
    data.setBigHeadImage(KXHeadImageHelper::getLocalHeadImageWithJID(key, 0));
    data.setNode(discussion);
}

void KXContactService::assembleGroup(KXContactData& data, const std::string& key, const OptionalText& memberjid,
                                     bool isMember) {
    const std::shared_ptr<GroupNode> group = XmppProxy::instance()->findGroup(key);
    if (!group) return;
    if (isMember) {
        if (memberjid) contactServiceFillMember(*this, data, *group, *memberjid);
        return;
    }
    data.setJid(key);
    data.setSignContent(KXContactData::groupNoticeText(group->groupPublic()));
    data.setGroupPublic(group->groupPublic());
    data.setNick(group->groupname());
    data.setType(kContactGroup);
    data.setNode(group);
}

void KXContactService::handlePresenceChange(const KXNodePresenceDidChange& notice) {
    const std::shared_ptr<BaseNode>& node = notice.node;
    if (!node) return;
    const OptionalText jid = node->jid();
    // A row keyed by an empty JID would collect every such node's fields.
    if (!jid || jid->empty()) return;

    bool written = false;
    if (m_storage) {
        std::array<OptionalText, 6> fields{node->title(),    node->tel(), node->mobi(),
                                           node->showname(), node->fax(), node->signature()};
        const std::uint64_t digest = contactServiceRowDigest(*jid, fields);
        const auto [entry, added] = m_writtenContacts.try_emplace(std::hash<std::string>{}(*jid), digest);
        if (added || entry->second != digest) {
            entry->second = digest;
            // Enciphered on the store's thread: at sign-in every online
            // colleague of a large organisation comes this way.
            m_storage->updateContact([jid = *jid, fields = std::move(fields)] {
                KXContactStorage::Contact contact;
                contact.jid = jid;
                contact.title = contactServiceText(contactServiceEnciphered(fields[0]));
                contact.email = contactServiceText(contactServiceEnciphered(GlobalConfig::jidToUser(jid)));
                contact.telephone = contactServiceText(contactServiceEnciphered(fields[1]));
                contact.mobile = contactServiceText(contactServiceEnciphered(fields[2]));
                contact.name = contactServiceText(contactServiceEnciphered(fields[3]));
                contact.fax = contactServiceText(fields[4]);
                contact.sigintext = contactServiceText(fields[5]);
                return contact;
            });
        }
        written = true;
    }

    if (!XmppProxy::instance()->isLoggedIn()) return;
    if (*jid == KXServiceCenter::defualtCenter().currentJID()) {
        platform::post(platform::NotificationCenter::defaultCenter(), KXUserInfoNeedFlush{});
        return;
    }
    // Every online colleague of a large organisation reports a presence at
    // sign-in: only a record a caller has asked for is assembled again; the
    // others are assembled when they are first asked for.
    if (m_contactCache.count(KXHeadImageHelper::normalizedId(*jid)) == 0) return;
    assembleContact(*jid, kContactPerson, std::nullopt, false, false, written);
}

void KXContactService::refreshHeadImage(const std::string& pictureId, int kind) {
    const std::string id = KXHeadImageHelper::normalizedId(pictureId);
    const auto cached = m_contactCache.find(id);
    if (cached == m_contactCache.end() || !m_viewedKeys.count(id)) {
        // Nothing shows the picture: it is not decoded, only asked for again.
        KXHeadImageHelper::getServerHeadImageWithJID(id, kind);
        return;
    }
    QImage image = KXHeadImageHelper::getLocalHeadImageWithJID(id, kind);
    if (kind == 1)
        cached->second->setSmallHeadImage(std::move(image));
    else
        cached->second->setBigHeadImage(std::move(image));
}

void KXContactService::handleHeadPicDidDownload(const KXHeadPicDidDownload& notice) { refreshHeadImage(notice.id, 1); }

void KXContactService::onHandleBigPicDidDownload(const KXBigHeadPicDidDownload& notice) {
    refreshHeadImage(notice.id, 0);
}

KXContactService::OptionalText KXContactService::EncryptString(const OptionalText& text) const {
    return contactServiceEnciphered(text);
}

KXContactService::OptionalText KXContactService::DecryptString(const OptionalText& text) const {
    if (!text) return std::nullopt;
    for (const auto& [prefix, keyText] : m_aesKeyDic) {
        if (prefix.size() < text->size() && text->compare(0, prefix.size(), prefix) == 0)
            return KXStoredCipher::decipherText(text->substr(prefix.size()), keyText);
    }
    return std::nullopt;
}

void KXContactService::updatevcardInfo(const std::string& fax, const std::string& telephone,
                                       const std::string& mobile) {
    const std::shared_ptr<XmppProxy> proxy = XmppProxy::instance();
    if (auto own = proxy->findUserNode(KXServiceCenter::defualtCenter().currentJID())) {
        own->setFax(fax);
        own->setTel(telephone);
        own->setMobi(mobile);
    }
    proxy->storeOwnPhones(telephone, mobile, fax);
}

void KXContactService::updatesigntext(const std::string& text) {
    const std::shared_ptr<XmppProxy> proxy = XmppProxy::instance();
    if (auto own = proxy->findUserNode(KXServiceCenter::defualtCenter().currentJID())) own->setSignature(text);
    proxy->setOwnSignature(text);
}

void KXContactService::getVCardInfo(const std::string& jid) {
    if (jid.empty()) return;
    m_askedCards.insert(KXHeadImageHelper::normalizedId(jid));
    XmppProxy::instance()->fetchVCard(jid);
}

void KXContactService::updateContactWith(const platform::ObjectRef&) {}
