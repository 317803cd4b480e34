/*
 * Checks the directory search: requests compared as XML, then replies delivered to the handler
 * that was passed with the request. There is no registered listener here, since the handler
 * travels with the request and is looked up by the id of the reply. That entry serves one reply,
 * so a repeated answer or an unknown id reaches nobody. Fields and results each arrive either as
 * plain elements or as a data form, which gives four success callbacks and one for errors.
 */
#include "tests/xmpp/extensions/extensionfixture.h"

#include "xmpp/extensions/search.h"
#include "xmpp/forms/dataform.h"
#include "xmpp/forms/dataformfield.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace xmpp;
using namespace xmpp::test;

namespace {

const JID kSearchDirectory("vjud@example.org/x");

class RecordingSearchHandler : public DirectorySearchHandler {
public:
    void onSearchFields(const JID& from, int fields, const std::string& instructions) override {
        calls.push_back("fields:" + from.full() + ":" + std::to_string(fields) + ":" + instructions);
    }
    // The handler owns the form it is given. It goes into a unique_ptr first, and the raw pointer
    // stays valid for the count below because the vector keeps the form alive.
    void onSearchFieldsForm(const JID& from, DataForm* form) override {
        forms.emplace_back(form);
        calls.push_back("fieldsform:" + from.full() + ":" + std::to_string(form->fieldList().size()));
    }
    // A record becomes |first,last,nick,email,jid. Missing parts stay empty between their commas,
    // so the position still tells which part is which.
    void onSearchResults(const JID& from, const SearchRecordList& results) override {
        std::string line = "results:" + from.full();
        for (const auto& r : results)
            line += "|" + r.first + "," + r.last + "," + r.nick + "," + r.email + "," + r.jid.full();
        calls.push_back(line);
    }
    void onSearchResultsForm(const JID& from, DataForm* form) override {
        forms.emplace_back(form);
        calls.push_back("resultsform:" + from.full() + ":" + std::to_string(form->fieldList().size()));
    }
    void onSearchError(const JID& from, Stanza* stanza) override {
        calls.push_back("error:" + from.full() + ":" + std::to_string(stanza->errorCondition()));
    }

    std::vector<std::string> calls;
    std::vector<std::unique_ptr<DataForm>> forms;
};

class SearchTest : public ExtensionTest {
protected:
    Search search{&client};
    RecordingSearchHandler handler;
};

TEST_F(SearchTest, RequestsAreWrittenAsGiven) {
    EXPECT_EQ(written([&] { search.requestFields(kSearchDirectory, &handler); }),
              "<iq type='get' id='alice1' to='vjud@example.org/x'><query xmlns='jabber:iq:search'/></iq>");
    // The mask decides what is written. The first name is set but not selected, so it is dropped;
    // the nick is selected but empty, so it is sent as an empty element.
    SearchRecord values;
    values.first = "ignored";
    values.last = "Liddell";
    values.nick = "";
    EXPECT_EQ(written([&] {
                  search.searchWithValues(kSearchDirectory, SearchFieldLast | SearchFieldNick, values, &handler);
              }),
              "<iq id='alice2' type='set' to='vjud@example.org/x'><query xmlns='jabber:iq:search'>"
              "<last>Liddell</last><nick/></query></iq>");
    DataForm form(FormTypeSubmit);
    form.appendField(new DataFormField("nick", "ali"));
    EXPECT_EQ(written([&] { search.searchWithForm(kSearchDirectory, form, &handler); }),
              "<iq id='alice3' type='set' to='vjud@example.org/x'><query xmlns='jabber:iq:search'>"
              "<x xmlns='jabber:x:data' type='submit'><field type='text-single' "
              "var='nick'><value>ali</value></field></x></query></iq>");
}

TEST_F(SearchTest, InvalidRequestsSendNothing) {
    Search streamless(nullptr);
    JID noServer;
    // One requirement is broken per call: the stream, then a server in the address, then the
    // handler. The other arguments are valid, so a missing check cannot hide behind another one.
    EXPECT_EQ(written([&] {
                  streamless.requestFields(kSearchDirectory, &handler);
                  search.requestFields(noServer, &handler);
                  search.requestFields(kSearchDirectory, nullptr);
              }),
              "");
}

TEST_F(SearchTest, AnswersReachTheHandlerOnceByKind) {
    struct Case {
        bool fields;
        std::string reply;  // the iq's inside, after "from" and "id"
        std::string call;
    };
    const std::string from = "vjud@example.org/x";
    // First name and email give the mask 1 + 8 = 9. When a form is present it takes precedence,
    // and the first element beside it is not reported. In the plain results the junk element is
    // skipped, and an item without a jid ends in an empty part. The result form counts 2, with one
    // reported and one item element. A query in another namespace, or none, gives no call.
    const std::vector<Case> cases = {
        {true,
         "type='result'><query xmlns='jabber:iq:search'><instructions>Fill</instructions><first/><email/></query>",
         "fields:" + from + ":9:Fill"},
        {true, "type='result'><query xmlns='jabber:iq:search'/>", "fields:" + from + ":0:"},
        {true,
         "type='result'><query xmlns='jabber:iq:search'><first/><x xmlns='jabber:x:data' type='form'>"
         "<field var='a'/><field var='b'/></x></query>",
         "fieldsform:" + from + ":2"},
        {false,
         "type='result'><query xmlns='jabber:iq:search'><item jid='a@example.org/r'><nick>A</nick></item>"
         "<junk/><item><first>B</first><email>b@x</email></item></query>",
         "results:" + from + "|,,A,,a@example.org/r|B,,,b@x,"},
        {false,
         "type='result'><query xmlns='jabber:iq:search'><x xmlns='jabber:x:data' type='result'>"
         "<reported><field var='jid'/></reported><item><field var='jid'><value>a@b</value></field></item>"
         "</x></query>",
         "resultsform:" + from + ":2"},
        {false, "type='error'><error type='modify'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
         "error:" + from + ":1"},
        {false, "type='result'><query xmlns='jabber:iq:other'/>", ""},
        {false, "type='result'>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        handler.calls.clear();
        conn->clearSent();
        // The kind of request matters for reading the reply, because the same query element may
        // describe fields or carry results.
        if (c.fields)
            search.requestFields(kSearchDirectory, &handler);
        else
            search.searchWithValues(kSearchDirectory, SearchFieldNick, SearchRecord(), &handler);
        // The second delivery of a reply sends no request, so the ids still advance by one per
        // row: alice1, alice2 and on.
        const std::string id = "alice" + std::to_string(&c - &cases[0] + 1);
        const std::string reply = "<iq from='" + from + "' id='" + id + "' " + c.reply + "</iq>";
        receive(reply);
        EXPECT_EQ(handler.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
        // Answered once: the same reply again reaches nobody.
        handler.calls.clear();
        receive(reply);
        EXPECT_TRUE(handler.calls.empty());
    }
}

TEST_F(SearchTest, UnknownIdReachesNoHandler) {
    // Leaves a request waiting under alice1, so the reply below fails on its id and not for lack
    // of a handler.
    search.requestFields(kSearchDirectory, &handler);
    receive("<iq from='vjud@example.org/x' id='other' type='result'><query xmlns='jabber:iq:search'/></iq>");
    EXPECT_TRUE(handler.calls.empty());
}

}  // namespace
