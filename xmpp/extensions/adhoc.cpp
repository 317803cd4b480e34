/*
 * Runs both sides of ad-hoc commands on one stream. The offering side keeps listeners and names in
 * two maps with the same node keys: discovery queries are answered from the names, command
 * requests are passed on through the listeners. The requesting side records each request before
 * its query goes out, and a matching reply removes it again. Support and list replies are matched
 * by context and sender, executions by their stanza id.
 */
#include "xmpp/extensions/adhoc.h"

#include "xmpp/forms/dataform.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/disco.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

namespace {

const char* const kAdhocListName = "Ad-Hoc Commands";

// The comparison is exact, so a word in another case or a word outside these three becomes
// AdhocStatusUnknown.
AdhocStatus adhocStatusOf(const std::string& word) {
    if (word == "executing") return AdhocExecuting;
    if (word == "completed") return AdhocCompleted;
    if (word == "canceled") return AdhocCanceled;
    return AdhocStatusUnknown;
}

// Expects one action, not a set of bits. Prev and Next combined give 3, which matches no case and
// would go out as "execute".
const char* adhocActionWord(AdhocAction action) {
    switch (action) {
    case AdhocActionPrev: return "prev";
    case AdhocActionNext: return "next";
    case AdhocActionComplete: return "complete";
    case AdhocActionCancel: return "cancel";
    default: return "execute";
    }
}

}  // namespace

Adhoc::Adhoc(ClientBase* stream) : m_stream(stream) {
    if (!m_stream) return;
    m_stream->addIqHandler(this, NS_ADHOC_COMMANDS);
    Disco* disco = m_stream->disco();
    if (!disco) return;
    disco->announceFeature(NS_ADHOC_COMMANDS);
    disco->attachNodeHandler(this, NS_ADHOC_COMMANDS);
    // The empty node is the root of the discovery tree. Being attached there lets nodeItems() add
    // the entry that leads a browsing client to the commands node.
    disco->attachNodeHandler(this, std::string());
}

Adhoc::~Adhoc() {
    if (!m_stream) return;
    if (Disco* disco = m_stream->disco()) {
        disco->withdrawFeature(NS_ADHOC_COMMANDS);
        disco->detachNodeHandler(this, NS_ADHOC_COMMANDS);
        disco->detachNodeHandler(this, std::string());
        // Support and list queries wait in the discovery object, executions wait in the stream's
        // id table. Both have to drop this object, or a late reply would call a destroyed handler.
        disco->forgetPendingQueries(this);
    }
    m_stream->removeIqHandler(NS_ADHOC_COMMANDS);
    m_stream->forgetIdHandler(this);
}

void Adhoc::registerCommand(AdhocCommandListener* listener, const std::string& node, const std::string& name) {
    if (!m_stream) return;
    if (Disco* disco = m_stream->disco()) disco->attachNodeHandler(this, node);
    // Plain assignment: registering a node again replaces its listener and name. Both maps must
    // change together, because one decides what is listed and the other what can be run.
    m_commandListeners[node] = listener;
    m_commandNames[node] = name;
}

void Adhoc::removeCommand(const std::string& node) {
    if (m_stream)
        if (Disco* disco = m_stream->disco()) disco->detachNodeHandler(this, node);
    m_commandListeners.erase(node);
    m_commandNames.erase(node);
}

StringList Adhoc::nodeFeatures(const std::string& node) {
    (void)node;
    return StringList{NS_ADHOC_COMMANDS};
}

// The returned map goes from category to type, and the display name comes back through the
// reference. A command registered as "cfg" with the name "Configure" gives "Configure" and
// automation/command-node; the commands node itself gives the list name and
// automation/command-list.
StringMap Adhoc::nodeIdentities(const std::string& node, std::string& name) {
    auto it = m_commandNames.find(node);
    name = it != m_commandNames.end() ? it->second : kAdhocListName;
    StringMap identities;
    identities["automation"] = node == NS_ADHOC_COMMANDS ? "command-list" : "command-node";
    return identities;
}

// The tree has two levels. The root yields one item pointing to the commands node, and that node
// yields one item per registered command, ascending by node. Other nodes have no items. Each item
// carries the own full JID, so a requester addresses this very resource.
DiscoNodeItemList Adhoc::nodeItems(const std::string& node) {
    DiscoNodeItemList items;
    if (!m_stream) return items;
    const std::string own = m_stream->ownJid().full();
    if (node.empty()) {
        items.push_back(DiscoNodeItem{NS_ADHOC_COMMANDS, own, kAdhocListName});
    } else if (node == NS_ADHOC_COMMANDS) {
        for (const auto& [commandNode, name] : m_commandNames) items.push_back(DiscoNodeItem{commandNode, own, name});
    }
    return items;
}

// Returns true only after a listener has been called. The listener then owes the reply and gets
// the sender and stanza id for it; a request for an unregistered node, or one registered with a
// null listener, returns false.
bool Adhoc::onIq(Stanza* stanza) {
    if (!stanza || stanza->subtype() != SubtypeIqSet) return false;
    const Tag* command = stanza->childNamed("command");
    if (!command) return false;
    const std::string node = command->attributeValue("node");
    if (node.empty()) return false;
    auto it = m_commandListeners.find(node);
    if (it == m_commandListeners.end() || !it->second) return false;
    it->second->onCommand(node, command, stanza->from(), stanza->id());
    return true;
}

void Adhoc::checkSupport(const JID& remote, AdhocListener* listener) {
    if (!m_stream || !remote.hasServer() || !listener) return;
    // The new id is only a unique map key here. The discovery query does not receive it, so the
    // reply is found again through findRequest() by context and remote.
    m_requests[m_stream->newId()] = AdhocRequest{remote, ContextSupport, listener};
    m_stream->disco()->queryInfo(remote, std::string(), this, ContextSupport);
}

void Adhoc::fetchCommands(const JID& remote, AdhocListener* listener) {
    if (!m_stream || !remote.hasServer() || !listener) return;
    m_requests[m_stream->newId()] = AdhocRequest{remote, ContextList, listener};
    m_stream->disco()->queryItems(remote, NS_ADHOC_COMMANDS, this, ContextList);
}

void Adhoc::execute(const JID& remote, const std::string& node, AdhocListener* listener, const std::string& sessionId,
                    const DataForm* form, AdhocAction action) {
    if (!m_stream || !remote.hasServer() || node.empty() || !listener) return;
    const std::string id = m_stream->newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("to", remote.full());
    iq->setAttribute("id", id);
    Tag* command = new Tag(iq, "command", "xmlns", NS_ADHOC_COMMANDS);
    command->setAttribute("node", node);
    command->setAttribute("action", adhocActionWord(action));
    command->setAttribute("sessionid", sessionId);
    if (form) command->adoptChild(form->toTag());
    // Record and track the id before sending, so that a reply finds its request however soon it
    // arrives.
    m_requests[id] = AdhocRequest{remote, ContextExecute, listener};
    m_stream->trackId(this, id, ContextExecute);
    m_stream->send(iq);
}

// Returns the first match in key order. Two waiting checks at the same remote are therefore used
// up one per reply.
std::map<std::string, AdhocRequest>::iterator Adhoc::findRequest(int context, const JID& from) {
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it)
        if (it->second.context == context && it->second.remote == from) return it;
    return m_requests.end();
}

void Adhoc::onDiscoInfo(Stanza* stanza, int context) {
    if (!stanza || context != ContextSupport) return;
    auto it = findRequest(context, stanza->from());
    if (it == m_requests.end()) return;
    // Copy first, since erasing invalidates the iterator. Erasing before the call also lets the
    // listener start a new request without meeting the finished one.
    const AdhocRequest request = it->second;
    m_requests.erase(it);
    const Tag* query = stanza->childWithAttribute("query", "xmlns", NS_DISCO_INFO);
    // A reply without the expected query makes no call, although the request has already been used
    // up.
    if (query)
        request.listener->onSupport(request.remote, query->hasChildWithAttribute("feature", "var", NS_ADHOC_COMMANDS));
}

void Adhoc::onDiscoItems(Stanza* stanza, int context) {
    if (!stanza || context != ContextList) return;
    auto it = findRequest(context, stanza->from());
    if (it == m_requests.end()) return;
    const AdhocRequest request = it->second;
    m_requests.erase(it);
    const Tag* query = stanza->childWithAttribute("query", "xmlns", NS_DISCO_ITEMS);
    if (!query) return;
    std::map<std::string, std::string> commands;
    for (const Tag* item : query->childrenNamed("item")) {
        const std::string node = item->attributeValue("node");
        const std::string name = item->attributeValue("name");
        // Items lacking a node or a name are skipped, and a repeated node keeps its last name. If
        // nothing remains, the listener still gets an empty map.
        if (!node.empty() && !name.empty()) commands[node] = name;
    }
    request.listener->onCommandList(request.remote, commands);
}

void Adhoc::onDiscoError(Stanza* stanza, int context) {
    if (!stanza) return;
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (it->second.context == context && it->second.remote == stanza->from()) {
            const AdhocRequest request = it->second;
            it = m_requests.erase(it);
            request.listener->onError(request.remote, stanza->errorCondition());
        } else {
            ++it;
        }
    }
}

bool Adhoc::onIqReply(Stanza* stanza, int context) {
    if (!stanza || context != ContextExecute) return false;
    // Executions are told apart by their own id: two at one remote keep
    // their listeners.
    auto it = m_requests.find(stanza->id());
    // All three kinds of request share the map, so an id that belongs to a support or list entry
    // must not be taken for an execution.
    if (it == m_requests.end() || it->second.context != ContextExecute) return false;
    const AdhocRequest request = it->second;
    m_requests.erase(it);

    if (stanza->subtype() == SubtypeIqError) {
        request.listener->onError(request.remote, stanza->errorCondition());
        return true;
    }
    if (stanza->subtype() != SubtypeIqResult) return true;
    const Tag* command = stanza->childWithAttribute("command", "xmlns", NS_ADHOC_COMMANDS);
    // From here on the request is gone and the reply counts as handled, even when it has no
    // command element and the listener hears nothing.
    if (!command) return true;

    // Cancelling is allowed at every step, so its bit is set from the start. An actions element
    // with prev and next children and execute="next" gives 8 | 1 | 2 = 11 and the default action
    // Next.
    int allowed = AdhocActionCancel;
    AdhocAction defaultAction = AdhocActionCancel;
    if (const Tag* actions = command->childNamed("actions")) {
        if (actions->childNamed("prev")) allowed |= AdhocActionPrev;
        if (actions->childNamed("next")) allowed |= AdhocActionNext;
        if (actions->childNamed("complete")) allowed |= AdhocActionComplete;
        const std::string word = actions->attributeValue("execute");
        if (word == "next")
            defaultAction = AdhocActionNext;
        else if (word == "prev")
            defaultAction = AdhocActionPrev;
        else if (word == "complete")
            defaultAction = AdhocActionComplete;
    }
    std::string note;
    // A note with a missing or unknown type counts as information.
    AdhocNoteType noteType = AdhocNoteInfo;
    if (const Tag* noteTag = command->childNamed("note")) {
        note = noteTag->text();
        const std::string type = noteTag->attributeValue("type");
        if (type == "warn")
            noteType = AdhocNoteWarn;
        else if (type == "error")
            noteType = AdhocNoteError;
    }
    // Without a data form in the reply the listener receives this form unfilled. It is a local
    // object, so the reference ends with the call.
    DataForm form;
    if (const Tag* x = command->childWithAttribute("x", "xmlns", NS_X_DATA)) form.parse(x);
    request.listener->onExecutionResult(
        stanza->from(), command->attributeValue("node"), adhocStatusOf(command->attributeValue("status")),
        command->attributeValue("sessionid"), form, allowed, defaultAction, note, noteType);
    return true;
}

}  // namespace xmpp
