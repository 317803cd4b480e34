#pragma once

// A connected in-memory stream as alice@example.org/desk, for the extension
// suites: what a request writes, and replies delivered through the stream's
// own dispatch.

#include "tests/xmpp/clientbasefixture.h"

#include <string>

namespace xmpp::test {

class ExtensionTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        client.jid().setResource("desk");
    }

    // Delivers one incoming stanza and returns what the stream sent back.
    std::string exchange(const std::string& xml) {
        conn->clearSent();
        receive(xml);
        return sent();
    }

    // What a request wrote, the sent log cleared first.
    template <typename Request>
    std::string written(Request request) {
        conn->clearSent();
        request();
        return sent();
    }
};

}  // namespace xmpp::test
