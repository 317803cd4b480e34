/*
 * Sends account requests as iq stanzas and sorts the replies into listener calls, and also looks
 * up a log switch file. Each request takes a new id, builds its iq through newIq and goes out
 * through sendTracked, which stores a context with the id. onIqReply uses that context to choose
 * between a plain success and readFields, which unpacks the offered fields. One table of field
 * names serves both writing and reading, so the two can't drift apart. The log switch at the end
 * shares nothing with the class; its folder is guarded by its own mutex.
 */
#include "xmpp/extensions/registration.h"

#include "xmpp/forms/dataform.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/oob.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <sys/stat.h>
#include <mutex>

namespace xmpp {

namespace {

// Ties a field's bit and element name to the member of AccountFieldValues that holds its text, so
// one loop can handle all the fields.
struct RegistrationFieldName {
    int bit;
    const char* name;
    std::string AccountFieldValues::*value;
};

// The rows stand in ascending bit order, which is also the order in which submitFields writes the
// elements. A new field needs its bit, its member and a row here.
const RegistrationFieldName kRegistrationFields[] = {
    {AccountFieldUsername, "username", &AccountFieldValues::username},
    {AccountFieldNick, "nick", &AccountFieldValues::nick},
    {AccountFieldPassword, "password", &AccountFieldValues::password},
    {AccountFieldName, "name", &AccountFieldValues::name},
    {AccountFieldFirst, "first", &AccountFieldValues::first},
    {AccountFieldLast, "last", &AccountFieldValues::last},
    {AccountFieldEmail, "email", &AccountFieldValues::email},
    {AccountFieldAddress, "address", &AccountFieldValues::address},
    {AccountFieldCity, "city", &AccountFieldValues::city},
    {AccountFieldState, "state", &AccountFieldValues::state},
    {AccountFieldZip, "zip", &AccountFieldValues::zip},
    {AccountFieldPhone, "phone", &AccountFieldValues::phone},
    {AccountFieldUrl, "url", &AccountFieldValues::url},
    {AccountFieldDate, "date", &AccountFieldValues::date},
    {AccountFieldMisc, "misc", &AccountFieldValues::misc},
    {AccountFieldText, "text", &AccountFieldValues::text},
};

// In the order tested: the first row that matches wins, so a bare code
// "400" is a bad request and only the condition element gives 7.
struct RegistrationErrorRow {
    RegistrationOutcome outcome;
    // The condition is the name of a child element of "error"; the code is the older numeric
    // attribute. Either one is enough for a match.
    const char* condition;
    const char* code;
};

const RegistrationErrorRow kRegistrationErrors[] = {
    {RegistrationConflict, "conflict", "409"},
    {RegistrationNotAcceptable, "not-acceptable", "406"},
    {RegistrationBadRequest, "bad-request", "400"},
    {RegistrationForbidden, "forbidden", "403"},
    {RegistrationRequired, "registration-required", "407"},
    {RegistrationUnexpectedRequest, "unexpected-request", "400"},
    {RegistrationNotAuthorized, "not-authorized", "401"},
    {RegistrationNotAllowed, "not-allowed", "405"},
};

// A local static is built on first use, and the language makes that safe across threads. The mutex
// therefore exists even if it is needed while other globals are still being set up.
std::mutex& registrationSwitchMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& registrationSwitchFolder() {
    static std::string folder;
    return folder;
}

bool registrationSwitchFileExists() {
    std::string folder;
    {
        // The folder is copied under the lock and the lock released before the file lookup, so a
        // slow disk can't hold up a thread that sets the folder.
        std::lock_guard<std::mutex> lock(registrationSwitchMutex());
        folder = registrationSwitchFolder();
    }
    // Without this check an unset folder would turn into a lookup of "/kx.log.open" in the root
    // directory.
    if (folder.empty()) return false;
    struct stat info {};
    // Only existence counts: the content isn't read, and a directory of that name would do as
    // well.
    return ::stat((folder + "/kx.log.open").c_str(), &info) == 0;
}

// The account's fields set: id and type "set" on the iq, and its empty
// query; the query.
Tag* registrationSetQuery(Tag* iq, const std::string& id) {
    iq->setAttribute("id", id);
    iq->setAttribute("type", "set");
    return new Tag(iq, "query", "xmlns", NS_REGISTER);
}

}  // namespace

// Both constructors end in attach, so they differ only in the target, which decides whether newIq
// writes a "to".
Registration::Registration(ClientBase* stream, const JID& target) : m_stream(stream), m_target(target) { attach(); }

Registration::Registration(ClientBase* stream) : m_stream(stream) { attach(); }

// Mirrors attach and sendTracked: the stream must lose both its namespace entry and the tracked
// ids before this object is gone.
Registration::~Registration() {
    if (!m_stream) return;
    m_stream->removeIqHandler(NS_REGISTER);
    m_stream->forgetIdHandler(this);
}

void Registration::attach() {
    if (m_stream) m_stream->addIqHandler(this, NS_REGISTER);
}

Tag* Registration::newIq() const {
    Tag* iq = new Tag("iq");
    if (m_target.hasServer()) iq->setAttribute("to", m_target.full());
    return iq;
}

// Tracking comes first, so the context is in place before a reply can arrive. The callers have
// already checked that m_stream isn't null.
void Registration::sendTracked(Tag* iq, const std::string& id, int context) {
    m_stream->trackId(this, id, context);
    m_stream->send(iq);
}

void Registration::requestFields() {
    // A request made in another state is dropped without a listener call, so the caller must check
    // the connection if it needs to know.
    if (!m_stream || m_stream->connectionState() != 2) return;
    const std::string id = m_stream->newId();
    Tag* iq = newIq();
    iq->setAttribute("type", "get");
    iq->setAttribute("id", id);
    new Tag(iq, "query", "xmlns", NS_REGISTER);
    sendTracked(iq, id, ContextFields);
}

// Writes just the fields whose bits are set: 0x5 gives "username" and "password". A chosen field
// with an empty value is still written, as an empty element.
void Registration::submitFields(int fields, const AccountFieldValues& values) {
    if (!m_stream || m_stream->connectionState() != 2) return;
    const std::string id = m_stream->newId();
    Tag* iq = newIq();
    Tag* query = registrationSetQuery(iq, id);
    for (const auto& field : kRegistrationFields) {
        if (!(fields & field.bit)) continue;
        const std::string& text = values.*field.value;
        // The member pointer picks the text for this row. Only the username goes through
        // prepareNode; the other values are sent as given.
        new Tag(query, field.name, field.bit == AccountFieldUsername ? prepareNode(text) : text);
    }
    sendTracked(iq, id, ContextCreate);
}

// The form takes the place of the fixed fields inside the query. It shares ContextCreate with
// submitFields, so both are reported through the same onResult.
void Registration::submitForm(const DataForm& form) {
    if (!m_stream || m_stream->connectionState() != 2) return;
    const std::string id = m_stream->newId();
    Tag* iq = newIq();
    Tag* query = registrationSetQuery(iq, id);
    query->adoptChild(form.toTag());
    sendTracked(iq, id, ContextCreate);
}

void Registration::deleteAccount() {
    // The server removes the account the session is logged in as, so authentication is required
    // and not just a connection.
    if (!m_stream || !m_stream->isAuthenticated()) return;
    const std::string id = m_stream->newId();
    Tag* iq = newIq();
    iq->setAttribute("type", "set");
    iq->setAttribute("id", id);
    iq->setAttribute("from", m_stream->ownJid().full());
    Tag* query = new Tag(iq, "query", "xmlns", NS_REGISTER);
    new Tag(query, "remove", std::string());
    sendTracked(iq, id, ContextRemove);
}

// The elements are the same as for creating an account with a username and password; the server
// tells a change by the logged-in session. ContextPassword marks the reply on this side.
void Registration::changePassword(const std::string& username, const std::string& password) {
    if (!m_stream || !m_stream->isAuthenticated()) return;
    const std::string id = m_stream->newId();
    Tag* iq = newIq();
    iq->setAttribute("type", "set");
    iq->setAttribute("id", id);
    Tag* query = new Tag(iq, "query", "xmlns", NS_REGISTER);
    new Tag(query, "username", username);
    new Tag(query, "password", password);
    sendTracked(iq, id, ContextPassword);
}

bool Registration::onIq(Stanza* stanza) {
    (void)stanza;
    return false;
}

// Reports a fields answer in up to three calls, in the order form, out-of-band data, fixed fields.
// Expects m_listener to be set, which onIqReply has checked.
void Registration::readFields(const Stanza* stanza) {
    const Tag* query = stanza->childNamed("query");
    if (!query) return;
    const JID& from = stanza->from();
    // "registered" ends the reading: the listener gets this one call, even if the reply also lists
    // fields.
    if (query->childNamed("registered")) {
        m_listener->onAlreadyRegistered(from);
        return;
    }
    if (const Tag* x = query->childWithAttribute("x", "xmlns", NS_X_DATA)) {
        // The form lives on the stack for the call only, so a listener that wants to keep it must
        // copy what it needs.
        const DataForm form(x);
        m_listener->onForm(from, form);
    }
    // A listener may clear itself from inside a call.
    if (!m_listener) return;
    if (const Tag* x = query->childWithAttribute("x", "xmlns", NS_X_OOB)) {
        const OOB oob(x);
        m_listener->onOutOfBandData(from, oob);
    }
    if (!m_listener) return;
    // Collects a bit for each known element present, whatever its text: "username" and "email"
    // give 0x1 | 0x40 = 0x41. The call is made even after a form, and fields is then 0 if no fixed
    // element was sent.
    int fields = 0;
    for (const auto& field : kRegistrationFields)
        if (query->childNamed(field.name)) fields |= field.bit;
    const Tag* instructions = query->childNamed("instructions");
    m_listener->onFields(from, fields, instructions ? instructions->text() : std::string());
}

bool Registration::onIqReply(Stanza* stanza, int context) {
    if (!m_listener || !stanza) return false;
    if (stanza->subtype() == SubtypeIqResult) {
        if (context == ContextCreate || context == ContextRemove || context == ContextPassword)
            m_listener->onResult(stanza->from(), RegistrationSuccess);
        else if (context == ContextFields)
            readFields(stanza);
    } else if (stanza->subtype() == SubtypeIqError) {
        const Tag* error = stanza->childNamed("error");
        // An error reply without an "error" child can't be classified and produces no listener
        // call.
        if (!error) return false;
        RegistrationOutcome outcome = RegistrationUnknownError;
        const std::string code = error->attributeValue("code");
        for (const auto& row : kRegistrationErrors) {
            // Stops at the first row that fits by element or code. A "not-authorized" child with
            // code "401" passes six rows and matches the seventh; if no row fits, the outcome
            // stays RegistrationUnknownError.
            if (error->childNamed(row.condition) || code == row.code) {
                outcome = row.outcome;
                break;
            }
        }
        m_listener->onResult(stanza->from(), outcome);
    }
    return false;
}

void setLogSwitchFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(registrationSwitchMutex());
    registrationSwitchFolder() = folder;
}

// The file is looked up anew on each call, so creating or deleting it takes effect without a
// restart.
bool logSwitchOn() { return registrationSwitchFileExists(); }

void probeLogSwitch(void* unused) {
    (void)unused;
    (void)registrationSwitchFileExists();
}

}  // namespace xmpp
