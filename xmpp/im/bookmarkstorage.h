#pragma once

#include "xmpp/im/bookmarkhandler.h"
#include "xmpp/im/privatexml.h"
#include "xmpp/im/privatexmlhandler.h"

namespace xmpp {

class ClientBase;
class Tag;

// Web and group-chat room bookmarks kept in private storage as one list.
class BookmarkStorage : public PrivateXML, public PrivateXMLHandler {
public:
    explicit BookmarkStorage(ClientBase* client);
    ~BookmarkStorage() override;

    void setBookmarkHandler(BookmarkHandler* handler) { m_handler = handler; }
    void removeBookmarkHandler() { m_handler = nullptr; }

    // Replaces what is stored by these lists.
    void storeBookmarks(const BookmarkList& bookmarks, const ConferenceList& conferences);
    void requestBookmarks();

    void onPrivateXML(const std::string& name, const Tag* element) override;
    void onPrivateXMLResult(const std::string& id, PrivateXMLResult result) override;

    // The "storage" element for the lists; owned by the caller.
    static Tag* buildStorage(const BookmarkList& bookmarks, const ConferenceList& conferences);
    // Reads the usable entries of a received storage element (null reads nothing).
    static void readStorage(const Tag* storage, BookmarkList& bookmarks, ConferenceList& conferences);

private:
    BookmarkHandler* m_handler = nullptr;
};

}  // namespace xmpp
