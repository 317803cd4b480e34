// A received roster (a result, a push or a stored document) applied to a
// roster manager without a stream, and the same text read as bookmark and
// note storage. Every item must stay reachable under its own bare JID.
#include "xmpp/im/annotations.h"
#include "xmpp/im/bookmarkstorage.h"
#include "xmpp/im/rosterlistener.h"
#include "xmpp/im/rostermanager.h"
#include "xmpp/xml/tagparse.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Serves the fuzz input as the stored roster; the notifications are ignored.
class CachedText : public xmpp::RosterListener {
public:
    explicit CachedText(const std::string& text) : m_text(text) {}
    void onContactAdded(const xmpp::JID&) override {}
    void onContactSubscribed(const xmpp::JID&) override {}
    void onContactRemoved(const xmpp::JID&) override {}
    void onContactUpdated(const xmpp::JID&) override {}
    void onContactUnsubscribed(const xmpp::JID&) override {}
    void onRosterReceived(const xmpp::Roster&, const xmpp::RosterSnapshot&) override {}
    void onContactPresence(const xmpp::RosterItem&, const std::string&, xmpp::PresenceShow, const std::string&,
                           const std::string&, const std::string&, const std::string&) override {}
    void onOwnPresence(const xmpp::RosterItem&, const std::string&, xmpp::PresenceShow, const std::string&) override {}
    bool onSubscriptionRequest(const xmpp::JID&, const std::string&) override { return true; }
    bool onUnsubscriptionRequest(const xmpp::JID&, const std::string&) override { return true; }
    void onStrangerPresence(const xmpp::Stanza&) override {}
    void onRosterRequestError(const xmpp::Stanza&) override {}
    // The version is fixed and only the text varies, so the input alone decides what the manager
    // loads.
    xmpp::RosterSnapshot cachedRoster() override { return {"v", m_text}; }
    void storeRoster(const xmpp::RosterSnapshot&) override {}

private:
    std::string m_text;
};

// Aborts unless each entry has an item, a non-empty key and an item JID equal to that key. An item
// whose jid() gives "a@b/r" under the key "a@b" would fail. The null test comes first because the
// last one dereferences the item.
void checkKeys(xmpp::RosterManager& manager) {
    for (const auto& [key, item] : manager.roster()) {
        if (!item || key.empty() || item->jid() != key) std::abort();
    }
}

}  // namespace

// The parsed tag is passed on without a null test, so input that yields no element also exercises
// how the readers take a missing one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    xmpp::TagParse parse(input);

    xmpp::RosterManager manager(nullptr);
    manager.parseItems(parse.tag(), false);
    checkKeys(manager);
    // The same items go into the same manager a second time with the other flag value, so this
    // pass meets entries left by the first. Checking after each pass shows which one broke the
    // keys.
    manager.parseItems(parse.tag(), true);
    checkKeys(manager);

    CachedText listener(input);
    // The listener has to be set before loading, because the cached text comes from its
    // cachedRoster(). The load also runs on top of the entries already applied.
    manager.setListener(&listener, true);
    manager.loadCachedRoster(true);
    checkKeys(manager);

    xmpp::BookmarkList bookmarks;
    xmpp::ConferenceList conferences;
    xmpp::BookmarkStorage::readStorage(parse.tag(), bookmarks, conferences);
    for (const auto& b : bookmarks) {
        // The reader must leave out a bookmark that lacks either its name or its URL; one of the
        // two is not enough to keep it.
        if (b.name.empty() || b.url.empty()) std::abort();
    }
    for (const auto& note : xmpp::Annotations::readStorage(parse.tag())) {
        // The same holds for notes: both the JID and the text must be present in whatever is
        // returned.
        if (note.jid.empty() || note.note.empty()) std::abort();
    }
    return 0;
}
