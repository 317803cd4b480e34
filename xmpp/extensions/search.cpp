/*
 * Queries user directories over "jabber:iq:search" and hands each reply to the handler given with
 * its request. sendRequest files the handler in m_pending under the stanza id and has the stream
 * track the same id with a context. onIqReply takes the entry out again and uses the context to
 * read the query as offered fields or as results. Either kind may come as a data form, which takes
 * precedence over the plain elements.
 */
#include "xmpp/extensions/search.h"

#include "xmpp/forms/dataform.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <memory>

namespace xmpp {

namespace {

// Pairs a field's bit with its element name, for writing a search and for reading the offered
// fields.
struct SearchPlainField {
    int bit;
    const char* name;
};

// searchWithValues walks this table by index next to its own array of texts, so the order first,
// last, nick, email must be the same in both.
constexpr SearchPlainField kSearchPlainFields[] = {
    {SearchFieldFirst, "first"},
    {SearchFieldLast, "last"},
    {SearchFieldNick, "nick"},
    {SearchFieldEmail, "email"},
};

// A missing child and an empty one both give an empty string.
std::string searchChildText(const Tag* parent, const char* name) {
    const Tag* child = parent->childNamed(name);
    return child ? child->text() : std::string();
}

// A search of the directory: an iq of type "set" (id first) with an empty
// query; the query.
Tag* searchSetQuery(Tag* iq, const JID& directory, const std::string& id) {
    iq->setAttribute("id", id);
    iq->setAttribute("type", "set");
    iq->setAttribute("to", directory.full());
    return new Tag(iq, "query", "xmlns", NS_SEARCH);
}

}  // namespace

Search::Search(ClientBase* stream) : m_stream(stream) {}

Search::~Search() {
    // Pending requests are dropped without a call to their handlers; the stream must forget this
    // object so that later replies don't reach it.
    if (m_stream) m_stream->forgetIdHandler(this);
}

// The handler is stored per id, so searches with different handlers can run at the same time. It
// isn't owned and must outlive its request. Both entries are made before sending, so a reply finds
// them.
void Search::sendRequest(Tag* iq, const std::string& id, int context, DirectorySearchHandler* handler) {
    m_pending[id] = handler;
    m_stream->trackId(this, id, context);
    m_stream->send(iq);
}

void Search::requestFields(const JID& directory, DirectorySearchHandler* handler) {
    // With no stream, handler or server part in the address, nothing is sent and the handler is
    // not called.
    if (!m_stream || !directory.hasServer() || !handler) return;
    const std::string id = m_stream->newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "get");
    iq->setAttribute("id", id);
    iq->setAttribute("to", directory.full());
    new Tag(iq, "query", "xmlns", NS_SEARCH);
    sendRequest(iq, id, ContextFields, handler);
}

void Search::searchWithForm(const JID& directory, const DataForm& form, DirectorySearchHandler* handler) {
    if (!m_stream || !directory.hasServer() || !handler) return;
    const std::string id = m_stream->newId();
    Tag* iq = new Tag("iq");
    Tag* query = searchSetQuery(iq, directory, id);
    query->adoptChild(form.toTag());
    sendRequest(iq, id, ContextSearch, handler);
}

void Search::searchWithValues(const JID& directory, int fields, const SearchRecord& values,
                              DirectorySearchHandler* handler) {
    if (!m_stream || !directory.hasServer() || !handler) return;
    const std::string id = m_stream->newId();
    Tag* iq = new Tag("iq");
    Tag* query = searchSetQuery(iq, directory, id);
    // The pointers follow the order of kSearchPlainFields. With the bits for first and email set,
    // indexes 0 and 3 are written and the other two values ignored.
    const std::string* texts[] = {&values.first, &values.last, &values.nick, &values.email};
    for (size_t i = 0; i < 4; ++i)
        if (fields & kSearchPlainFields[i].bit) new Tag(query, kSearchPlainFields[i].name, *texts[i]);
    sendRequest(iq, id, ContextSearch, handler);
}

bool Search::onIq(Stanza* stanza) {
    (void)stanza;
    // The constructor doesn't register for the namespace; this object only follows the replies to
    // its own requests.
    return false;
}

bool Search::onIqReply(Stanza* stanza, int context) {
    if (!stanza) return false;
    auto it = m_pending.find(stanza->id());
    if (it == m_pending.end()) return false;
    DirectorySearchHandler* handler = it->second;
    // Removed before the handler runs, so the handler may start a new search from inside its call,
    // and a second reply with the same id finds nothing.
    m_pending.erase(it);

    const JID& from = stanza->from();
    if (stanza->subtype() == SubtypeIqError) {
        // The whole stanza is passed on, so the handler reads the error details itself.
        handler->onSearchError(from, stanza);
        return false;
    }
    if (stanza->subtype() != SubtypeIqResult) return false;
    const Tag* query = stanza->childNamed("query");
    if (!query || query->attributeValue("xmlns") != NS_SEARCH) return false;
    const Tag* x = query->childWithAttribute("x", "xmlns", NS_X_DATA);

    if (context == ContextFields) {
        if (x) {
            // The form is allocated here and no pointer to it is kept, so releasing it falls to
            // the handler. The same holds for a results form.
            handler->onSearchFieldsForm(from, new DataForm(x));
            return false;
        }
        // Marks each plain field the directory offers; the mask can be passed back to
        // searchWithValues as its choice of fields.
        int fields = 0;
        for (const auto& field : kSearchPlainFields)
            if (query->childNamed(field.name)) fields |= field.bit;
        handler->onSearchFields(from, fields, searchChildText(query, "instructions"));
    } else if (context == ContextSearch) {
        if (x) {
            handler->onSearchResultsForm(from, new DataForm(x));
            return false;
        }
        // One record per "item": the address is an attribute, the other four values are child
        // elements, empty where the directory left them out. No items means an empty list, and the
        // handler is still called.
        SearchRecordList results;
        for (const Tag* item : query->childrenNamed("item")) {
            SearchRecord record;
            record.jid.setJid(item->attributeValue("jid"));
            record.first = searchChildText(item, "first");
            record.last = searchChildText(item, "last");
            record.nick = searchChildText(item, "nick");
            record.email = searchChildText(item, "email");
            results.push_back(std::move(record));
        }
        handler->onSearchResults(from, results);
    }
    return false;
}

}  // namespace xmpp
