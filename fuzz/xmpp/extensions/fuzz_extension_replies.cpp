// A received stanza delivered through the stream's dispatch as the reply to
// every request the dormant extensions track (search, registration, flexible
// offline, last activity, privacy, ad-hoc), once under each tracked id, and
// as an incoming request; the objects are then destroyed with whatever is
// still pending. Nothing may crash, leak or reach freed memory.
#include "xmpp/extensions/adhoc.h"
#include "xmpp/extensions/flexibleoffline.h"
#include "xmpp/extensions/lastactivity.h"
#include "xmpp/extensions/privacymanager.h"
#include "xmpp/extensions/registration.h"
#include "xmpp/extensions/search.h"
#include "xmpp/forms/dataform.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/oob.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

class FuzzStream : public xmpp::ClientBase {
public:
    FuzzStream() : ClientBase(xmpp::NS_CLIENT, "pw", "127.0.0.1", 5222) {
        jid().setUsername("f");
        jid().setServer("example.org");
        jid().setResource("r");
    }
    void handleStreamStart() override {}
    bool handleElement(xmpp::Stanza*) override { return false; }
    void finishLogin() override {}
};

// One object serves as the listener for every extension, so it must outlive all of them. Overloads
// of onResult and onSupport differ only in their parameters, each satisfying a different base
// class.
class Sink : public xmpp::DirectorySearchHandler,
             public xmpp::RegistrationListener,
             public xmpp::FlexibleOfflineListener,
             public xmpp::LastActivityListener,
             public xmpp::PrivacyListener,
             public xmpp::AdhocListener,
             public xmpp::AdhocCommandListener {
public:
    void onSearchFields(const xmpp::JID&, int, const std::string&) override {}
    // The form arrives as an owning raw pointer, so it is deleted here and in onSearchResultsForm;
    // dropping it would show up as a leak. Callbacks that take a form by const reference, such as
    // onForm, only borrow it.
    void onSearchFieldsForm(const xmpp::JID&, xmpp::DataForm* form) override { delete form; }
    void onSearchResults(const xmpp::JID&, const xmpp::SearchRecordList&) override {}
    void onSearchResultsForm(const xmpp::JID&, xmpp::DataForm* form) override { delete form; }
    void onSearchError(const xmpp::JID&, xmpp::Stanza*) override {}
    void onFields(const xmpp::JID&, int, const std::string&) override {}
    void onAlreadyRegistered(const xmpp::JID&) override {}
    void onResult(const xmpp::JID&, xmpp::RegistrationOutcome) override {}
    void onForm(const xmpp::JID&, const xmpp::DataForm&) override {}
    void onOutOfBandData(const xmpp::JID&, const xmpp::OOB&) override {}
    void onSupport(bool) override {}
    void onMessageCount(int) override {}
    void onHeaders(const std::map<std::string, std::string>&) override {}
    void onResult(xmpp::OfflineRequestOutcome) override {}
    void onIdleTime(const xmpp::JID&, int) override {}
    void onError(const xmpp::JID&, int) override {}
    void onListNames(const std::string&, const std::string&, const std::list<std::string>&) override {}
    void onList(const std::string&, const xmpp::PrivacyList&) override {}
    void onListChanged(const std::string&) override {}
    void onResult(const std::string&, xmpp::PrivacyOutcome) override {}
    void onSupport(const xmpp::JID&, bool) override {}
    void onCommandList(const xmpp::JID&, const std::map<std::string, std::string>&) override {}
    void onExecutionResult(const xmpp::JID&, const std::string&, xmpp::AdhocStatus, const std::string&,
                           const xmpp::DataForm&, int, xmpp::AdhocAction, const std::string&,
                           xmpp::AdhocNoteType) override {}
    void onCommand(const std::string&, const xmpp::Tag*, const xmpp::JID&, const std::string&) override {}
};

}  // namespace

// Works in phases: parse one stanza, issue the requests in a fixed order, replay the stanza
// against each request id, then destroy two extensions and replay again. There are no assertions
// on results; a crash or a sanitizer report is the failure signal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    xmpp::TagParse parse(input);
    const xmpp::Tag* tag = parse.tag();
    if (!tag) return 0;

    // Declaration order matters. Locals are destroyed in reverse, so the extensions go first, then
    // the sink they call, then the stream they point to. Moving either of these two below the
    // extensions would leave dangling pointers during teardown.
    FuzzStream stream;
    Sink sink;
    auto search = std::make_unique<xmpp::Search>(&stream);
    auto registration = std::make_unique<xmpp::Registration>(&stream);
    auto offline = std::make_unique<xmpp::FlexibleOffline>(&stream);
    auto last = std::make_unique<xmpp::LastActivity>(&stream);
    auto privacy = std::make_unique<xmpp::PrivacyManager>(&stream);
    auto adhoc = std::make_unique<xmpp::Adhoc>(&stream);
    registration->setListener(&sink);
    offline->setListener(&sink);
    last->setListener(&sink);
    privacy->setListener(&sink);
    adhoc->registerCommand(&sink, "n", "N");

    // The remote is the stanza's own sender, so replies match by sender too.
    xmpp::JID remote(tag->attributeValue("from"));
    if (!remote.hasServer()) remote.setServer("example.org");
    // The order of these calls fixes the ids noted beside them. Adding, removing or moving a
    // request shifts every later id, so the bounds of both replay loops below must be changed with
    // it.
    search->requestFields(remote, &sink);                                     // f1
    search->searchWithValues(remote, 15, xmpp::SearchRecord(), &sink);        // f2
    registration->requestFields();                                            // not connected: none
    offline->checkSupport();                                                  // f3
    offline->requestMessageCount();                                           // f4
    offline->requestHeaders();                                                // f5
    offline->fetchMessages({});                                               // f6
    offline->removeMessages({"a"});                                           // f7
    last->requestIdleTime(remote);                                            // f8
    // Eight requests occupy eight consecutive ids, 9 through 16, so the same stanza is replayed
    // against this one kind of request eight times.
    for (int i = 0; i < 8; ++i) (void)privacy->fetchListNames();              // f9..f16
    adhoc->checkSupport(remote, &sink);                                       // f17, f18
    adhoc->fetchCommands(remote, &sink);                                      // f19, f20
    adhoc->execute(remote, "n", &sink, "s", nullptr, xmpp::AdhocActionNext);  // f21
    (void)privacy->fetchList("l");                                            // f22
    (void)privacy->setActiveList("l");                                        // f23
    (void)privacy->clearDefaultList();                                        // f24
    (void)privacy->storeList("l", {xmpp::PrivacyItem(xmpp::PrivacyTypeJid, xmpp::PrivacyDeny, 1, "x")});  // f25

    for (int id = 0; id <= 25; ++id) {
        // The parser keeps the original tag, which is const, so each pass edits its own deep copy.
        // processTag gets a borrowed pointer and the copy is freed at the end of the pass.
        std::unique_ptr<xmpp::Tag> copy(tag->deepCopy());
        // Pass 0 keeps the stanza's own id, which is the incoming-request case. Pass 7, for
        // example, sets "f7" and so answers removeMessages.
        if (id > 0) copy->setAttribute("id", "f" + std::to_string(id));
        stream.processTag(copy.get());
    }
    // The same stanza as the registration's replies, whatever its id.
    std::unique_ptr<xmpp::Stanza> stanza(new xmpp::Stanza(tag));
    // The registration request above got no tracked id, so the loop over ids cannot reach its
    // reply handling. Calling onIqReply directly with contexts 0 to 4 does.
    for (int context = 0; context < 5; ++context) registration->onIqReply(stanza.get(), context);

    // Needs the live object, so it comes before the reset. The name must match the one given to
    // registerCommand.
    adhoc->removeCommand("n");
    adhoc.reset();
    offline.reset();
    // Replies after destruction reach nothing.
    for (int id = 3; id <= 21; ++id) {
        // Ids 3 to 21 run from the first offline request to the last ad-hoc one. The range also
        // takes in f8 to f16, whose owners, last and privacy, are still alive at this point.
        std::unique_ptr<xmpp::Tag> copy(tag->deepCopy());
        copy->setAttribute("id", "f" + std::to_string(id));
        stream.processTag(copy.get());
    }
    return 0;
}
