#pragma once
// The view data of every contact, group and discussion a window shows,
// assembled from the core's nodes, the contact store and the head-image
// files, and kept in a cache (one KXContactData per id, or per member JID,
// shared by every caller and refreshed in place). It also stores each
// contact's detail fields whenever the core reports a presence or vCard
// change, and carries the user's own profile edits to the core.
//
// Contact fields in the store: title, email, telephone, mobile and name
// enciphered ("v1=" and the contact-field key), fax and signature plain,
// department empty.
//
// Main thread only: the cache has no lock, and the three notices it
// observes (KXNodePresenceDidChange with a BaseNode, KXHeadPicDidDownload
// and KXBigHeadPicDidDownload with the picture's id, app/storage/
// kxstoragenotices.h) are posted there.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "app/storage/kxcontactstorage.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxbaseservice.h"
#include "app/storage/services/kxcontactdata.h"
#include "platform/notificationcenter.h"

class KXContactService : public KXBaseService {
public:
    using OptionalText = std::optional<std::string>;

    // On the process's contact store.
    KXContactService();
    // On a store of the caller's (tests); the store outlives the service.
    explicit KXContactService(KXContactStorage* storage);
    // Stops observing.
    ~KXContactService() override;
    KXContactService(const KXContactService&) = delete;
    KXContactService& operator=(const KXContactService&) = delete;

    // Prefix of a stored cipher text -> the key text that deciphers it.
    const std::map<std::string, std::string>& aesKeyDic() const { return m_aesKeyDic; }
    // Assembled data by id; never pruned.
    const std::map<std::string, std::shared_ptr<KXContactData>>& contactCache() const { return m_contactCache; }

    // The data of a person (type 0; an account name in mail form is turned
    // into its JID), a discussion (1) or a group (2), or with isMember that
    // of the member `memberjid` of the discussion or group. Filled from the
    // core while it has a client; fields a source lacks keep what an earlier
    // assembly put there. The entry is cached (under the member JID when one
    // is given) even when it stays empty; the result is null while it has no
    // JID. A person asked for the first time has its vCard requested once.
    std::shared_ptr<KXContactData> getContactWithJid(const std::string& id, std::uint64_t type,
                                                     const OptionalText& memberjid = std::nullopt,
                                                     bool isMember = false);

    // KXNodePresenceDidChange: stores the node's detail fields; while logged
    // in, the signed-in user's own node posts KXUserInfoNeedFlush, any other
    // node's cached data, if there is any, is assembled again (its texts only
    // while no view has asked for it); a presence makes no record.
    void handlePresenceChange(const KXNodePresenceDidChange& notice);
    // KXHeadPicDidDownload / KXBigHeadPicDidDownload: the cached data of the
    // id gets the new small / big head image once a view has asked for it.
    void handleHeadPicDidDownload(const KXHeadPicDidDownload& notice);
    void onHandleBigPicDidDownload(const KXBigHeadPicDidDownload& notice);

    // "v1=" and the contact-field cipher; nothing for an empty or missing text.
    OptionalText EncryptString(const OptionalText& text) const;
    // The plain text of a stored field; nothing when no known prefix stands
    // before a non-empty rest, or when the rest does not decipher.
    OptionalText DecryptString(const OptionalText& text) const;

    // The own profile's numbers: the own node first, then the core (which
    // stores them in the own vCard while connected).
    void updatevcardInfo(const std::string& fax, const std::string& telephone, const std::string& mobile);
    void updatesigntext(const std::string& text);
    // Queues a vCard fetch of the JID (nothing for an empty one). A person
    // whose card was asked for this way is not asked for again when a view
    // first shows the record.
    void getVCardInfo(const std::string& jid);
    // Part of the interface; nothing calls it, and it does nothing.
    void updateContactWith(const platform::ObjectRef& object);

private:
    // getContactWithJid; `forView` false: a person's texts only (see above).
    // `written`: the person's node fields are what this thread has just
    // queued for the store, so the store has nothing to add to them and is
    // not read (a presence change at sign-in must not wait for the store's
    // thread).
    std::shared_ptr<KXContactData> assembleContact(const std::string& id, std::uint64_t type,
                                                   const OptionalText& memberjid, bool isMember, bool forView,
                                                   bool written = false);
    // The branches of assembleContact, run while the core has a client.
    void assemblePerson(KXContactData& data, const std::string& key, bool forView, bool written);
    void assembleDiscussion(KXContactData& data, const std::string& key, const OptionalText& memberjid, bool isMember);
    void assembleGroup(KXContactData& data, const std::string& key, const OptionalText& memberjid, bool isMember);
    void refreshHeadImage(const std::string& pictureId, int kind);

    KXContactStorage* m_storage;
    std::map<std::string, std::string> m_aesKeyDic;
    std::map<std::string, std::shared_ptr<KXContactData>> m_contactCache;
    // Cache keys of the records handed to a view: those get pictures.
    std::set<std::string> m_viewedKeys;
    // Keys whose card getVCardInfo asked for.
    std::set<std::string> m_askedCards;
    // Per JID's hash, the digest of the row as last queued for the store: a
    // presence that changed none of its fields (most of a flood) writes
    // nothing again. Digests, not the texts: at sign-in every online
    // colleague of a large organisation has an entry.
    std::unordered_map<std::uint64_t, std::uint64_t> m_writtenContacts;
    platform::NotificationCenter::ObserverToken m_presenceObserver = 0;
    platform::NotificationCenter::ObserverToken m_smallHeadObserver = 0;
    platform::NotificationCenter::ObserverToken m_bigHeadObserver = 0;
};
