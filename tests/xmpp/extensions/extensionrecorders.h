/*
 * Turns each listener callback into one text, appended to CallLog::calls in order of arrival,
 * which tests then query by prefix, by last entry or as a whole. Enum values and form sizes are
 * written as plain numbers, so expected texts depend on the numeric values of the enums. What the
 * text leaves out, such as forms, command maps and session ids, is kept in public fields beside
 * the log. Nothing here locks, so callbacks and the test's reads must not overlap on different
 * threads.
 */
#pragma once

// Listeners of the extensions that write every call as a short text, for
// the tests against servers ("fields:5:Go", "result:2", "exec:...").

#include "xmpp/extensions/adhoc.h"
#include "xmpp/extensions/directorysearchhandler.h"
#include "xmpp/extensions/flexibleofflinelistener.h"
#include "xmpp/extensions/lastactivitylistener.h"
#include "xmpp/extensions/privacylistener.h"
#include "xmpp/extensions/registrationlistener.h"
#include "xmpp/forms/dataform.h"
#include "xmpp/xml/oob.h"
#include "xmpp/xml/stanza.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace xmpp::test {

class CallLog {
public:
    void add(const std::string& call) { calls.push_back(call); }
    // Matches only at the start of a call, and as plain text: "result:2" also matches "result:20",
    // and "results" also matches "resultsform:4". An empty prefix is found as soon as anything was
    // logged.
    bool has(const std::string& prefix) const {
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
    std::string last() const { return calls.empty() ? std::string() : calls.back(); }
    // Ends every call with a newline, the last one too: "support:1" and "count:3" give
    // "support:1\ncount:3\n".
    std::string all() const {
        std::string out;
        for (const auto& c : calls) out += c + "\n";
        return out;
    }
    std::vector<std::string> calls;
};

class ExtRegistrationRecorder : public RegistrationListener, public CallLog {
public:
    void onFields(const JID&, int fields, const std::string& instructions) override {
        add("fields:" + std::to_string(fields) + ":" + instructions);
    }
    void onAlreadyRegistered(const JID&) override { add("registered"); }
    void onResult(const JID&, RegistrationOutcome outcome) override { add("result:" + std::to_string(outcome)); }
    void onForm(const JID&, const DataForm& form) override { add("form:" + std::to_string(form.fieldList().size())); }
    void onOutOfBandData(const JID&, const OOB& oob) override { add("oob:" + oob.url() + ":" + oob.desc()); }
};

class ExtSearchRecorder : public DirectorySearchHandler, public CallLog {
public:
    void onSearchFields(const JID&, int fields, const std::string& instructions) override {
        add("fields:" + std::to_string(fields) + ":" + instructions);
    }
    // Takes ownership of the form, which must not be null; it lives in forms until the recorder
    // goes, so the caller must not delete it.
    void onSearchFieldsForm(const JID&, DataForm* form) override {
        forms.emplace_back(form);
        add("fieldsform:" + std::to_string(form->fieldList().size()));
    }
    void onSearchResults(const JID&, const SearchRecordList& results) override {
        std::string line = "results";
        for (const auto& r : results) line += "|" + r.jid.full() + "," + r.nick + "," + r.email;
        add(line);
    }
    void onSearchResultsForm(const JID&, DataForm* form) override {
        forms.emplace_back(form);
        add("resultsform:" + std::to_string(form->fieldList().size()));
    }
    void onSearchError(const JID&, Stanza* stanza) override {
        add("error:" + std::to_string(stanza->errorCondition()));
    }
    std::vector<std::unique_ptr<DataForm>> forms;
};

class ExtLastRecorder : public LastActivityListener, public CallLog {
public:
    void onIdleTime(const JID& from, int seconds) override {
        add("idle:" + from.full() + ":" + std::to_string(seconds));
        // The parameter hides the member of the same name, hence this->.
        this->seconds = seconds;
    }
    void onError(const JID& from, int error) override { add("error:" + from.full() + ":" + std::to_string(error)); }
    // Stays -1 until an idle time arrives, which tells "no answer" from an idle time of 0;
    // onError() leaves it alone.
    int seconds = -1;
};

class ExtPrivacyRecorder : public PrivacyListener, public CallLog {
public:
    // The names are sorted in a copy, so the text does not depend on the order they came in.
    // Default "home", no active list and the lists work and home give "names:home::home:work".
    void onListNames(const std::string& def, const std::string& active, const std::list<std::string>& lists) override {
        std::vector<std::string> sorted(lists.begin(), lists.end());
        std::sort(sorted.begin(), sorted.end());
        std::string line = "names:" + def + ":" + active;
        for (const auto& l : sorted) line += ":" + l;
        add(line);
    }
    // Items keep the order they were given, unlike the names above, so a changed order shows in
    // the text. One item of type 1, action 0, packet types 3 and value "bob" in list "x" gives
    // "list:x|1,0,3,bob".
    void onList(const std::string& name, const PrivacyList& items) override {
        std::string line = "list:" + name;
        for (const auto& i : items)
            line += "|" + std::to_string(i.type()) + "," + std::to_string(i.action()) + "," +
                    std::to_string(i.packetTypes()) + "," + i.value();
        add(line);
    }
    void onListChanged(const std::string& name) override { add("changed:" + name); }
    void onResult(const std::string& id, PrivacyOutcome outcome) override {
        add("result:" + std::to_string(outcome));
        // The id is kept out of the text, so a test can expect a fixed line and compare the id
        // separately.
        lastId = id;
    }
    std::string lastId;
};

class ExtOfflineRecorder : public FlexibleOfflineListener, public CallLog {
public:
    void onSupport(bool supported) override { add(std::string("support:") + (supported ? "1" : "0")); }
    void onMessageCount(int count) override { add("count:" + std::to_string(count)); }
    // The text holds only the number of headers; the map itself replaces the one from the previous
    // call.
    void onHeaders(const std::map<std::string, std::string>& h) override {
        headers = h;
        add("headers:" + std::to_string(h.size()));
    }
    void onResult(OfflineRequestOutcome outcome) override { add("result:" + std::to_string(outcome)); }
    std::map<std::string, std::string> headers;
};

class ExtAdhocRecorder : public AdhocListener, public CallLog {
public:
    void onSupport(const JID&, bool supported) override { add(std::string("support:") + (supported ? "1" : "0")); }
    void onCommandList(const JID&, const std::map<std::string, std::string>& c) override {
        commands = c;
        add("list:" + std::to_string(c.size()));
    }
    void onError(const JID&, int error) override { add("error:" + std::to_string(error)); }
    // Session id and field count go to members, not into the text, and are overwritten by the next
    // result. Node "config", status 1, allowed 3, default action 2, an empty note and note type 0
    // give "exec:config:1:3:2::0".
    void onExecutionResult(const JID&, const std::string& node, AdhocStatus status, const std::string& sessionId,
                           const DataForm& form, int allowed, AdhocAction defaultAction, const std::string& note,
                           AdhocNoteType noteType) override {
        this->sessionId = sessionId;
        fields = form.fieldList().size();
        add("exec:" + node + ":" + std::to_string(status) + ":" + std::to_string(allowed) + ":" +
            std::to_string(defaultAction) + ":" + note + ":" + std::to_string(noteType));
    }
    std::map<std::string, std::string> commands;
    std::string sessionId;
    // Also 0 for a result whose form has no fields; has("exec:") tells whether a result came at
    // all.
    size_t fields = 0;
};

}  // namespace xmpp::test
