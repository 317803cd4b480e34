/*
 * Listener callbacks for the roster, private storage and vCards are turned into counters and
 * vectors that a test can read later. A recording callback runs when the library reports
 * something, takes the mutex of the LiveClient given to the constructor, stores its copy and calls
 * changed() with the mutex still held, so a test blocked in waitUntil can look again. Callbacks a
 * test has no use for are left empty or return a neutral value. The recorders hold the LiveClient
 * by reference, so it must outlive the last callback they get.
 */
#pragma once

// Handlers that copy what the library reports into plain values, under the
// recording mutex of the LiveClient whose stream calls them.

#include "tests/xmpp/realserver/liveclient.h"

#include "xmpp/im/privatexmlhandler.h"
#include "xmpp/im/rosterlistener.h"
#include "xmpp/im/rostermanager.h"
#include "xmpp/im/vcard.h"
#include "xmpp/im/vcardhandler.h"

#include <memory>
#include <string>
#include <vector>

namespace realint {

// Holds strings instead of a pointer to the library's item, so it stays valid after the roster
// changes or the client is gone.
struct SeenRosterItem {
    std::string jid;
    std::string name;
    std::vector<std::string> groups;
    std::string subscription;
};

class RosterRecorder : public xmpp::RosterListener {
public:
    explicit RosterRecorder(LiveClient& live) : m_live(live) {}

    // Under the LiveClient's mutex (inside waitUntil, or after locking it).
    int received = 0;
    // Replaced together with items by each roster result, so the two describe the same one; added
    // and updated only grow.
    xmpp::RosterSnapshot snapshot;
    std::vector<SeenRosterItem> items;  // the roster as of the last result
    std::vector<std::string> added;
    std::vector<std::string> updated;

    void onContactAdded(const xmpp::JID& jid) override { note(added, jid.bare()); }
    void onContactUpdated(const xmpp::JID& jid) override { note(updated, jid.bare()); }
    void onContactSubscribed(const xmpp::JID&) override {}
    void onContactRemoved(const xmpp::JID&) override {}
    void onContactUnsubscribed(const xmpp::JID&) override {}
    // The copy is built before the mutex is taken, which keeps the lock short. Count, snapshot and
    // items then change under one lock, so a waiter that sees the new count also sees the matching
    // roster.
    void onRosterReceived(const xmpp::Roster& roster, const xmpp::RosterSnapshot& snap) override {
        std::vector<SeenRosterItem> copy;
        for (const auto& [key, item] : roster) {
            SeenRosterItem seen{key, item->name(), {}, std::string()};
            for (const auto& group : item->groups()) seen.groups.push_back(group.name);
            seen.subscription = item->attribute("subscription");
            copy.push_back(std::move(seen));
        }
        std::lock_guard<std::mutex> lock(m_live.mutex());
        ++received;
        snapshot = snap;
        items = std::move(copy);
        m_live.changed();
    }
    void onContactPresence(const xmpp::RosterItem&, const std::string&, xmpp::PresenceShow, const std::string&,
                           const std::string&, const std::string&, const std::string&) override {}
    void onOwnPresence(const xmpp::RosterItem&, const std::string&, xmpp::PresenceShow, const std::string&) override {}
    bool onSubscriptionRequest(const xmpp::JID&, const std::string&) override { return false; }
    bool onUnsubscriptionRequest(const xmpp::JID&, const std::string&) override { return false; }
    void onStrangerPresence(const xmpp::Stanza&) override {}
    void onRosterRequestError(const xmpp::Stanza&) override {}
    // Offers no cached roster, and storeRoster drops what it gets, so nothing passes from one
    // login to the next through this recorder.
    xmpp::RosterSnapshot cachedRoster() override { return {}; }
    void storeRoster(const xmpp::RosterSnapshot&) override {}

private:
    // Takes the mutex itself, so it must not be called with that mutex already held.
    void note(std::vector<std::string>& list, const std::string& jid) {
        std::lock_guard<std::mutex> lock(m_live.mutex());
        list.push_back(jid);
        m_live.changed();
    }

    LiveClient& m_live;
};

class PrivateRecorder : public xmpp::PrivateXMLHandler {
public:
    explicit PrivateRecorder(LiveClient& live) : m_live(live) {}

    std::vector<std::string> elements;  // the XML of each fetched element
    std::vector<xmpp::PrivateXMLResult> results;

    void onPrivateXML(const std::string&, const xmpp::Tag* element) override {
        std::lock_guard<std::mutex> lock(m_live.mutex());
        // A null element is stored as an empty string, so the number of entries still equals the
        // number of calls.
        elements.push_back(element ? element->toXml() : std::string());
        m_live.changed();
    }
    void onPrivateXMLResult(const std::string&, xmpp::PrivateXMLResult result) override {
        std::lock_guard<std::mutex> lock(m_live.mutex());
        results.push_back(result);
        m_live.changed();
    }

private:
    LiveClient& m_live;
};

class VCardRecorder : public xmpp::VCardHandler {
public:
    explicit VCardRecorder(LiveClient& live) : m_live(live) {}

    struct Result {
        int32_t kind;
        std::string jid;
        int32_t error;
    };
    std::vector<std::string> cards;  // the XML of each card received
    std::vector<Result> results;

    void onVCard(const xmpp::JID&, xmpp::VCard* card) override {
        // The callback owns the card: it and the tag made from it are freed on return, and only
        // the XML text is kept. A null card gives an empty string.
        std::unique_ptr<xmpp::VCard> owned(card);
        std::unique_ptr<xmpp::Tag> tag(owned ? owned->toTag() : nullptr);
        std::lock_guard<std::mutex> lock(m_live.mutex());
        cards.push_back(tag ? tag->toXml() : std::string());
        m_live.changed();
    }
    void onVCardResult(int32_t kind, const xmpp::JID& jid, int32_t error) override {
        std::lock_guard<std::mutex> lock(m_live.mutex());
        results.push_back({kind, jid.full(), error});
        m_live.changed();
    }

private:
    LiveClient& m_live;
};

}  // namespace realint
