#pragma once

// Our client in a multi-user chat room on a real server: a LiveClient, a
// room driven on its reading thread, and the room's events as lines (the
// recorder's format) that the test thread waits for.

#include "tests/xmpp/muc/mucroomrecorder.h"
#include "tests/xmpp/realserver/liveclient.h"
#include "tests/xmpp/realserver/realservers.h"

#include "xmpp/muc/instantmucroom.h"
#include "xmpp/muc/uniquemucroom.h"
#include "xmpp/xml/tag.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace realint {

// Both servers with a chat service; Prosody with its plain legacy login (our
// client takes none of its SASL mechanisms) and room locking on.
inline kxtest::RealServer* mucServer(kxtest::RealServer::Kind kind) {
    kxtest::RealServer::Options options;
    options.mucService = true;
    options.accounts = {{"carol", "carolpw"}, {"dave", "davepw"}};
    if (kind == kxtest::RealServer::Kind::Prosody) options.legacyAuth = true;
    return kxtest::RealServer::shared(kind, options);
}

class RoomUser {
public:
    RoomUser(const kxtest::RealServer& server, const std::string& user, const std::string& resource)
        : m_server(server), m_live(server, user, user + "pw", resource) {
        handler.onEvent = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_live.mutex());
            m_lines.push_back(line);
            m_live.changed();
        };
    }
    ~RoomUser() {
        m_live.onReader([this] { room.reset(); });
    }
    RoomUser(const RoomUser&) = delete;
    RoomUser& operator=(const RoomUser&) = delete;

    // Logs in and becomes available, so that messages to the bare JID
    // (invitations, forwarded declines) are delivered.
    bool login() {
        if (!m_live.startAndLogIn()) return false;
        m_live.onReader([this] { client().send(new xmpp::Tag("presence")); });
        return true;
    }
    LiveClient& live() { return m_live; }
    xmpp::ClientBase& client() { return m_live.client(); }

    // The nick JID of a room at the server's chat service.
    xmpp::JID nickJid(const std::string& roomName, const std::string& nick) const {
        return xmpp::MUCRoom::jidFromAddress(roomName + "@" + m_server.mucDomain() + "/" + nick);
    }

    // Makes the room (kind: plain with both handlers, instant or unique).
    enum class Kind { Plain, Instant, Unique };
    void makeRoom(const std::string& roomName, const std::string& nick, Kind kind = Kind::Plain) {
        const xmpp::JID jid = nickJid(roomName, nick);
        m_live.onReader([&] {
            if (kind == Kind::Instant)
                room = std::make_unique<xmpp::InstantMUCRoom>(&client(), jid, &handler);
            else if (kind == Kind::Unique)
                room = std::make_unique<xmpp::UniqueMUCRoom>(&client(), jid, &handler);
            else
                room = std::make_unique<xmpp::MUCRoom>(&client(), jid, &handler, &handler);
        });
    }
    // Runs f with the room on the reading thread.
    template <typename F>
    void run(F f) {
        m_live.onReader([&] { f(*room); });
    }

    // Waits for an event line that starts with prefix and was not taken yet;
    // takes it. Empty when none came in time.
    std::string take(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::string found;
        m_live.waitUntil(
            [&] {
                for (size_t i = 0; i < m_lines.size(); ++i) {
                    if (!m_taken.count(i) && m_lines[i].rfind(prefix, 0) == 0) {
                        m_taken.insert(i);
                        found = m_lines[i];
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }
    // Every line so far, for failure messages.
    std::string lines() {
        std::lock_guard<std::mutex> lock(m_live.mutex());
        std::string text;
        for (const auto& line : m_lines) text += "\n  " + line;
        return text;
    }
    bool seen(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(m_live.mutex());
        for (const auto& line : m_lines)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }

    xmpp::test::RecordingRoomHandler handler;  // called on the reading thread only
    std::unique_ptr<xmpp::MUCRoom> room;

private:
    const kxtest::RealServer& m_server;
    LiveClient m_live;
    std::vector<std::string> m_lines;
    std::set<size_t> m_taken;
};

}  // namespace realint
