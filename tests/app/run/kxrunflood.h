#pragma once
// A colleague's lines pushed by the fake service into a chat kx has open,
// as fast as kx stores them, for the memory journey and its benchmark
// (bench/app/run/bench_chatflood.cpp). The same lines go to a core peer
// (kx_corepeer, the core alone) signed in as lisi, whose memory is the floor
// kx is compared with; the peer only counts the lines it is given.
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/app/run/kxrunfixture.h"

namespace kxruntest {

class KXRunFloodTest : public KXRunTest {
protected:
    // The sender of the lines; kx has this chat open.
    static constexpr const char* kFloodSender = "amy.li";

    void prepareDesktop() override {
        m_peer = std::make_unique<corepeertest::CorePeer>("lisi");
        ASSERT_TRUE(m_peer->start(m_service.xmppPort()));
        m_peerPid = m_peer->pid();
        ASSERT_TRUE(m_peer->login("lisi", "123456"));
        m_peer->countOnly("OnMessageRecved");
    }

    void TearDown() override {
        KXRunTest::TearDown();
        m_peer.reset();
    }

    std::size_t peerLines() const { return m_peer->countedEvents("OnMessageRecved"); }

    // Lines `first` to `first + count - 1` of the sender, as one text of
    // stanzas to `to`.
    std::string floodStanzas(const std::string& to, int first, int count) const {
        std::string xml;
        char body[96];
        for (int i = first; i < first + count; ++i) {
            std::snprintf(body, sizeof body, "Amy line %06d: the figures for the quarter are in the shared folder", i);
            xml += "<message type='chat' from='" + jidOf(kFloodSender) + "/kx' to='" + to + "' seq_id='" +
                   QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "'><body>" + body +
                   "</body></message>";
        }
        return xml;
    }

    int storedFloodLines() {
        const std::string folder = accountFolder();
        if (folder.empty()) return 0;
        const auto rows = kxRunQuery(
            folder + "/KXChatHistory.sqlite",
            "SELECT count(*) FROM ChatHistoryCoreDataStorageObject WHERE jid = '" + jidOf(kFloodSender) + "'");
        return rows.empty() || rows.front().empty() ? 0 : std::atoi(rows.front().front().c_str());
    }

    struct Flood {
        int lines = 0;
        int batch = 200;
        int ahead = 2000;   // lines pushed and not yet stored, at most
        int perSecond = 0;  // 0: as fast as kx stores them
        // Called (on the test's thread) each time kx has stored more lines.
        std::function<void(int stored)> progress;
    };

    // Opens the sender's chat and pushes the lines to kx and to the peer;
    // returns once kx has stored them all and the peer has them all.
    void flood(const Flood& plan) {
        ASSERT_NO_FATAL_FAILURE(openChat(kFloodSender));
        const std::string kxJid = fullJid();
        std::string peerJid;
        if (const auto reply = corepeer::Json::parse(control(std::string(R"({"cmd": "sessions"})"))))
            for (const auto& session : (*reply)["sessions"].items())
                if (session["user"].str() == "lisi" && !session["resource"].str().empty())
                    peerJid = session["jid"].str();
        ASSERT_FALSE(kxJid.empty());
        ASSERT_FALSE(peerJid.empty());
        const auto start = std::chrono::steady_clock::now();
        auto lastProgress = start;
        int pushed = 0;
        int stored = 0;
        // Whether the next batch may go with `storedNow` lines stored.
        const auto mayPush = [&](int storedNow) {
            const bool paced =
                plan.perSecond <= 0 ||
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * plan.perSecond >=
                    pushed;
            return pushed < plan.lines && pushed - storedNow < plan.ahead && paced;
        };
        const auto stall = std::chrono::minutes(2);
        while (stored < plan.lines) {
            if (mayPush(stored)) {
                const int count = std::min(plan.batch, plan.lines - pushed);
                controlOk(corepeer::Json::object()
                              .set("cmd", "push")
                              .set("to", kxJid)
                              .set("xml", floodStanzas(kxJid, pushed, count)));
                controlOk(corepeer::Json::object()
                              .set("cmd", "push")
                              .set("to", peerJid)
                              .set("xml", floodStanzas(peerJid, pushed, count)));
                pushed += count;
                // The service keeps what it sends and receives; a flood's
                // is of no use and would fill its memory.
                control(std::string(R"({"cmd": "log", "since": 1000000000000, "clear": true})"));
                continue;
            }
            // kx stores more lines, or the pace lets the next batch go (a
            // count of the history every 100 ms).
            int now = stored;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                stall - (std::chrono::steady_clock::now() - lastProgress));
            waitFor(
                [&] {
                    now = storedFloodLines();
                    return now > stored || mayPush(now) || !kxRunning();
                },
                std::max(left, std::chrono::milliseconds(0)), std::chrono::milliseconds(100));
            ASSERT_TRUE(kxRunning()) << "kx ended";
            if (now > stored) lastProgress = std::chrono::steady_clock::now();
            ASSERT_LT(std::chrono::steady_clock::now() - lastProgress, stall) << "kx stopped storing at " << stored;
            if (now > stored && plan.progress) plan.progress(now);
            stored = std::max(stored, now);
        }
        ASSERT_TRUE(waitFor([&] { return peerLines() >= std::size_t(plan.lines); }, std::chrono::minutes(2)))
            << "the peer has " << peerLines() << " lines";
    }

    std::unique_ptr<corepeertest::CorePeer> m_peer;
    pid_t m_peerPid = -1;
};

}  // namespace kxruntest
