/*
 * Connects the pieces in a ring: the manager is built with the stream and the handler, and the
 * handler gets a pointer back to the manager, so it can answer an offer from inside the callback.
 * Data handlers are separate and record what a single bytestream delivers.
 */
#pragma once

// What the SOCKS5 bytestream tests share: a handler and a data handler that
// record what they are told, and the in-memory stream with a manager on it.

#include "tests/xmpp/clientbasefixture.h"

#include "xmpp/filetransfer/socks5bytestream.h"
#include "xmpp/filetransfer/socks5bytestreamhandler.h"
#include "xmpp/filetransfer/socks5bytestreammanager.h"
#include "xmpp/filetransfer/socks5streamdatahandler.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/stanza.h"

#include <memory>
#include <string>
#include <vector>

namespace s5test {

// Records the owner's calls; answers offers as told.
class RecordingBytestreamHandler : public xmpp::SOCKS5BytestreamHandler {
public:
    enum class Answer { None, Accept, Reject };

    // The offer is recorded before it is answered, and the answer is given while the manager is
    // still inside its callback. With Answer::None the offer stays open for the test to answer
    // later.
    void onBytestreamRequest(const std::string& sid, const xmpp::JID& from) override {
        requests.push_back(sid + " " + from.full());
        if (!manager) return;
        if (answer == Answer::Accept) manager->acceptBytestream(sid);
        if (answer == Answer::Reject) manager->rejectBytestream(sid);
    }
    void onIncomingBytestream(xmpp::SOCKS5Bytestream* bytestream) override { incoming.push_back(bytestream); }
    void onOutgoingBytestream(xmpp::SOCKS5Bytestream* bytestream) override { outgoing.push_back(bytestream); }
    void onBytestreamError(xmpp::Stanza* stanza, const std::string& sid) override {
        errors.push_back(sid + " " + stanza->attributeValue("id"));
    }

    xmpp::SOCKS5BytestreamManager* manager = nullptr;
    Answer answer = Answer::None;
    std::vector<std::string> requests;
    // Plain pointers for the tests to look at; the handler never deletes them.
    std::vector<xmpp::SOCKS5Bytestream*> incoming;
    std::vector<xmpp::SOCKS5Bytestream*> outgoing;
    std::vector<std::string> errors;
};

class RecordingDataHandler : public xmpp::SOCKS5StreamDataHandler {
public:
    // Keeps the data twice: events shows how it was split into reads, data joins it for comparing
    // the whole.
    void onStreamData(xmpp::SOCKS5Bytestream*, const std::string& bytes) override {
        events.push_back("data:" + bytes);
        data += bytes;
    }
    void onStreamOpen(xmpp::SOCKS5Bytestream*) override { events.push_back("open"); }
    void onStreamClose(xmpp::SOCKS5Bytestream*) override { events.push_back("close"); }

    std::vector<std::string> events;
    std::string data;
};

// A connected in-memory stream as alice@example.org with a manager on it.
class ManagerTest : public xmpp::test::StreamTest {
protected:
    void SetUp() override {
        xmpp::test::StreamTest::SetUp();
        client.jid().setResource("desk");
        manager = std::make_unique<xmpp::SOCKS5BytestreamManager>(&client, &handler);
        handler.manager = manager.get();
    }
    void TearDown() override {
        // The manager holds a pointer to the client, so it goes before the base class takes the
        // stream down.
        manager.reset();
        xmpp::test::StreamTest::TearDown();
    }

    // Clears what it returns, so the next call shows just what was sent in between.
    std::string takeSent() {
        const std::string text = sent();
        conn->clearSent();
        return text;
    }

    RecordingBytestreamHandler handler;
    std::unique_ptr<xmpp::SOCKS5BytestreamManager> manager;
};

}  // namespace s5test
