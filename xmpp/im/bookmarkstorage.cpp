/*
 * Translates between two bookmark lists and one "storage" element kept through PrivateXML. Storing
 * writes both lists into a single element, so a caller must pass both even when only one has
 * changed. Requests name this object as their handler; a fetched element returns through
 * onPrivateXML(), which splits it into the two lists again and reports them together.
 */
#include "xmpp/im/bookmarkstorage.h"

#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

BookmarkStorage::BookmarkStorage(ClientBase* client) : PrivateXML(client) {}

BookmarkStorage::~BookmarkStorage() = default;

void BookmarkStorage::storeBookmarks(const BookmarkList& bookmarks, const ConferenceList& conferences) {
    storeElement(buildStorage(bookmarks, conferences), this);
}

void BookmarkStorage::requestBookmarks() { fetchElement("storage", NS_BOOKMARKS, this); }

Tag* BookmarkStorage::buildStorage(const BookmarkList& bookmarks, const ConferenceList& conferences) {
    Tag* storage = new Tag("storage", "xmlns", NS_BOOKMARKS);
    for (const BookmarkEntry& entry : bookmarks) {
        Tag* url = new Tag(storage, "url", std::string());
        url->setAttribute("name", entry.name);
        url->setAttribute("url", entry.url);
    }
    for (const ConferenceEntry& entry : conferences) {
        Tag* conference = new Tag(storage, "conference", std::string());
        conference->setAttribute("name", entry.name);
        conference->setAttribute("jid", entry.jid);
        conference->setAttribute("autojoin", entry.autojoin ? "true" : "false");
        // Nick and password are written even when empty; reading an empty child gives the same
        // empty string as a missing one.
        new Tag(conference, "nick", entry.nick);
        new Tag(conference, "password", entry.password);
    }
    return storage;
}

// Appends to the lists without clearing them, so the caller passes empty ones to get just the
// stored entries. Children with other names are skipped.
void BookmarkStorage::readStorage(const Tag* storage, BookmarkList& bookmarks, ConferenceList& conferences) {
    if (!storage) return;
    for (const Tag* child : storage->childList()) {
        if (child->elementName() == "url") {
            BookmarkEntry entry{child->attributeValue("name"), child->attributeValue("url")};
            // Entries lacking a name or a url are dropped on reading, although buildStorage()
            // writes them unchecked.
            if (!entry.url.empty() && !entry.name.empty()) bookmarks.push_back(std::move(entry));
        } else if (child->elementName() == "conference") {
            ConferenceEntry entry;
            entry.jid = child->attributeValue("jid");
            entry.name = child->attributeValue("name");
            const std::string autojoin = child->attributeValue("autojoin");
            // Both spellings of true are accepted, though only "true" is written. The comparison
            // is exact, so "TRUE" or a missing attribute means no autojoin.
            entry.autojoin = autojoin == "true" || autojoin == "1";
            if (const Tag* nick = child->childNamed("nick")) entry.nick = nick->text();
            if (const Tag* password = child->childNamed("password")) entry.password = password->text();
            if (!entry.jid.empty() && !entry.name.empty()) conferences.push_back(std::move(entry));
        }
    }
}

void BookmarkStorage::onPrivateXML(const std::string&, const Tag* element) {
    BookmarkList bookmarks;
    ConferenceList conferences;
    readStorage(element, bookmarks, conferences);
    if (m_handler) m_handler->onBookmarks(bookmarks, conferences);
}

void BookmarkStorage::onPrivateXMLResult(const std::string&, PrivateXMLResult) {}

}  // namespace xmpp
