#pragma once

#include <string>
#include <vector>

namespace xmpp {

// A web bookmark.
struct BookmarkEntry {
    std::string name;
    std::string url;

    bool operator==(const BookmarkEntry& other) const = default;
};

// A group-chat room bookmark.
struct ConferenceEntry {
    std::string name;
    std::string jid;
    std::string nick;
    std::string password;
    bool autojoin = false;

    bool operator==(const ConferenceEntry& other) const = default;
};

using BookmarkList = std::vector<BookmarkEntry>;
using ConferenceList = std::vector<ConferenceEntry>;

// Receives the bookmark lists read from private storage.
class BookmarkHandler {
public:
    virtual ~BookmarkHandler() = default;
    virtual void onBookmarks(const BookmarkList& bookmarks, const ConferenceList& conferences) = 0;
};

}  // namespace xmpp
