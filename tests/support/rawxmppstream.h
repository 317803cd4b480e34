#pragma once

#include "xmpp/xml/parser.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kxtest {

// A bare client stream to a test server on 127.0.0.1 for checking what the
// server offers and for playing a second party: the test writes raw XML and
// reads whole top-level elements. Blocking, with a timeout on every read.
class RawXmppStream : private xmpp::TagHandler {
public:
    using Timeout = std::chrono::milliseconds;
    static constexpr Timeout kDefaultTimeout = std::chrono::seconds(10);

    RawXmppStream();
    ~RawXmppStream() override;
    RawXmppStream(const RawXmppStream&) = delete;
    RawXmppStream& operator=(const RawXmppStream&) = delete;

    bool connect(uint16_t port, Timeout timeout = kDefaultTimeout);
    void close();
    bool connected() const { return m_fd >= 0; }
    // The server closed the connection or sent unparsable data.
    bool broken() const { return m_broken; }

    bool send(const std::string& xml);

    // Starts a (new) stream to `domain` and returns its features; null when
    // none arrived. The stream header is kept in header().
    std::unique_ptr<xmpp::Tag> open(const std::string& domain, Timeout timeout = kDefaultTimeout);
    const xmpp::Tag* header() const { return m_header.get(); }
    std::string streamId() const { return m_header ? m_header->attributeValue("id") : std::string(); }

    // The next top-level element, or null on timeout or a closed stream.
    std::unique_ptr<xmpp::Tag> next(Timeout timeout = kDefaultTimeout);
    // The first element for which `match` holds; others are dropped.
    std::unique_ptr<xmpp::Tag> waitFor(const std::function<bool(const xmpp::Tag&)>& match,
                                       Timeout timeout = kDefaultTimeout);

    // Sends an iq of `type` with `payload` as its child (may be empty) and
    // returns the answer with the same id.
    std::unique_ptr<xmpp::Tag> iq(const std::string& type, const std::string& payload,
                                  const std::string& to = std::string(), Timeout timeout = kDefaultTimeout);

    // SASL PLAIN; returns the server's answer (success, failure, ...).
    std::unique_ptr<xmpp::Tag> authPlain(const std::string& user, const std::string& password,
                                         Timeout timeout = kDefaultTimeout);
    // Resource binding; returns the bound JID or an empty text.
    std::string bind(const std::string& resource, Timeout timeout = kDefaultTimeout);
    // Stream, SASL PLAIN, restart, bind and (when offered) session: the full
    // JID, or an empty text on any failure. The features after SASL are kept
    // in `features` when given.
    std::string loginPlain(const std::string& domain, const std::string& user, const std::string& password,
                           const std::string& resource, std::unique_ptr<xmpp::Tag>* features = nullptr);

    // In-band registration of a new account on the open stream; returns the answer.
    std::unique_ptr<xmpp::Tag> registerAccount(const std::string& user, const std::string& password,
                                               Timeout timeout = kDefaultTimeout);

    std::string nextId();

private:
    void handleTag(xmpp::Tag* tag) override;
    void handleTagError(xmpp::Tag* tag, const std::string& text) override;
    bool readMore(std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    bool m_broken = false;
    int m_idCounter = 0;
    std::unique_ptr<xmpp::Parser> m_parser;
    std::unique_ptr<xmpp::Tag> m_header;
    std::deque<std::unique_ptr<xmpp::Tag>> m_queue;
};

// Whether `tag` has a child `name` whose xmlns attribute is `xmlns`.
bool hasChild(const xmpp::Tag* tag, const std::string& name, const std::string& xmlns);
// The texts of the <mechanism/> children of a features element's <mechanisms/>.
std::vector<std::string> saslMechanisms(const xmpp::Tag* features);

}  // namespace kxtest
