#pragma once

#include "xmpp/extensions/directorysearchhandler.h"
#include "xmpp/extensions/searchrecord.h"
#include "xmpp/stream/iqhandler.h"
#include "xmpp/xml/jid.h"

#include <map>
#include <string>

namespace xmpp {

class ClientBase;
class DataForm;
class Tag;

// The client side of "jabber:iq:search": asks a directory for its fields,
// searches by plain values or by a filled-in form, and hands the answers to
// the handler given with each request. Takes no requests itself.
class Search : public IqHandler {
public:
    // stream may be null: then every request is dropped.
    explicit Search(ClientBase* stream);
    ~Search() override;

    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    // Each request is dropped without a report unless there is a stream, the
    // directory has a server part and a handler is given.
    void requestFields(const JID& directory, DirectorySearchHandler* handler);
    // The caller keeps the form.
    void searchWithForm(const JID& directory, const DataForm& form, DirectorySearchHandler* handler);
    // fields: SearchFieldBits; the record's jid is not used.
    void searchWithValues(const JID& directory, int fields, const SearchRecord& values,
                          DirectorySearchHandler* handler);

    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;

private:
    enum Context { ContextFields = 0, ContextSearch = 1 };

    void sendRequest(Tag* iq, const std::string& id, int context, DirectorySearchHandler* handler);

    std::map<std::string, DirectorySearchHandler*> m_pending;
    ClientBase* m_stream;
};

}  // namespace xmpp
