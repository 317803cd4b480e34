#pragma once
// What a hostile (or careless) colleague can send into a chat kx has open (or
// one it does not show), for
// the journey that holds kx to a window that keeps answering
// (test_hostile_run.cpp) and for its benchmark
// (bench/app/run/bench_hostileinput.cpp): the inputs, made on the spot (the
// pictures by tests/support/hostilepictures.h, through zlib or by hand),
// their injection through the fake service (a pushed stanza, a picture on
// its HTTP picture service, a card, a presence flood, a head picture the
// colleague uploaded, shown as their chat opens), each beside the ordinary
// input of the same kind (a normal line, a small picture, a small card, one
// presence, the colleague's own head picture), and the figures of one step:
// the window's longest unanswered ping (kx_window_ping) while the input
// arrives and shows, and kx's resident memory at its peak (VmHWM, reset
// before the step through clear_refs) and once settled.
//
// A step ends when what was injected has arrived, the window has answered
// every ping promptly for two seconds and kx is idle, or at the cap: kx is
// then frozen, and the caller ends it (killKx) and starts it again. A step
// also says when what was injected arrived, and how much the account folder
// grew over it.
#include <signal.h>

#include <QByteArray>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/run/kxrunfixture.h"
#include "tests/support/hostilepictures.h"
#include "tests/support/silentserver.h"

namespace kxruntest {

// ---- pictures (tests/support/hostilepictures.h) ----

// The colour of the pictures that lie about their size.
inline constexpr unsigned char kHostileLiarRgb[3] = {230, 20, 200};

// The picture of a picture input (canvas, noisy, wide, progressive, headico,
// headjpeg, scans, headscans, interlaced) or, for any other key, the ordinary one: 72 x 44 pixels
// of one colour.
inline std::string hostilePicture(const std::string& key) {
    const auto [r, g, b] = kHostileLiarRgb;
    if (key == "canvas") return kxtest::kxtestCanvasPng(64000, 64000, true);  // 8-bit RGB: 12 GB of pixels
    if (key == "noisy") return kxtest::kxtestNoisyPng(3200, 3125);
    if (key == "wide") return kxtest::kxtestWidePng(30000, 2000);
    // 120 megapixels of 190 scans: its decoder holds 720 MB of coefficients.
    if (key == "progressive") return kxtest::kxtestProgressiveJpeg(12000, 10000, r, g, b);
    // A directory listing 16 x 16, holding 36 megapixels (144 MB decoded).
    if (key == "headico") return kxtest::kxtestIco(16, kxtest::kxtestSolidPng(6000, 6000, r, g, b));
    if (key == "headjpeg") return kxtest::kxtestProgressiveJpeg(10954, 10954, r, g, b);
    // Within the bounds of memory, but each empty scan a pass of the decoder
    // over the picture: minutes of a core.
    if (key == "scans") return kxtest::kxtestProgressiveJpeg(2000, 2000, r, g, b, 63, 100000);
    if (key == "headscans") return kxtest::kxtestProgressiveJpeg(3000, 3000, r, g, b, 63, 100000);
    // Read whole before it is scaled, and copied to be scaled: 307 MiB held
    // for 154 KB.
    if (key == "interlaced") {
        const unsigned char rgba[4] = {r, g, b, 255};
        return kxtest::kxtestSolidPngOf(6300, 6300, 8, 6, true, rgba);
    }
    return kxtest::kxtestRowsPng(72, 44, 6, [](std::uint32_t, unsigned char* rgb) {
        for (int x = 0; x < 72; ++x) {
            rgb[3 * x] = 40;
            rgb[3 * x + 1] = 60;
            rgb[3 * x + 2] = 220;
        }
    });
}

// The service's request that puts `bytes` on its picture service as the
// picture `picname` (framed as a peer frames it).
inline corepeer::Json hostilePictureRequest(const std::string& picname, const std::string& bytes) {
    return corepeer::Json::object()
        .set("cmd", "http_picture")
        .set("picname", picname)
        .set("plain", QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString());
}

// Writes `bytes` to `path`; whether all were written.
inline bool hostileWriteFile(const std::string& path, const std::string& bytes) {
    writeWholeFile(path, bytes);
    std::error_code error;
    return std::filesystem::file_size(path, error) == bytes.size() && !error;
}

// ---- texts ----

// `bytes` of plain text in one paragraph, as a pasted report is.
inline std::string hostileText(std::size_t bytes) {
    static const std::string sentence =
        "The figures for the quarter are in the shared folder; ask me if a line is unclear. ";
    std::string text;
    text.reserve(bytes + sentence.size());
    while (text.size() < bytes) text += sentence;
    text.resize(bytes);
    return text;
}

// `bytes` of text with an invalid UTF-8 sequence every few words: stray
// continuation bytes, a cut sequence, an overlong form, a surrogate, bytes
// that never occur.
inline std::string hostileInvalidUtf8(std::size_t bytes) {
    static const std::vector<std::string> wrong = {
        "\x80", "\xc3\x28", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xff\xfe", "\xf8\x88\x80\x80\x80"};
    std::string text;
    text.reserve(bytes + 32);
    for (std::size_t i = 0; text.size() < bytes; ++i) text += "figures " + wrong[i % wrong.size()] + " ";
    text.resize(bytes);
    return text;
}

// `count` picture ids (made-up UUIDs the picture service does not hold),
// one after another with a blank between: 37 bytes each.
inline std::string hostilePictureIds(int count) {
    std::string text;
    text.reserve(std::size_t(count) * 37);
    for (int i = 0; i < count; ++i)
        text += QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + (i + 1 < count ? " " : "");
    return text;
}

// ---- the inputs ----

struct HostileInput {
    // HeadPicture: the sender's head picture, shown as their chat opens.
    // Unshown: lines into a chat kx does not show (another one is open),
    // the ones of "lines300" followed by their chat opened.
    enum class Kind { Picture, Line, Card, Presences, HeadPicture, Unshown };
    std::string key;    // its name on the benchmark's command line
    std::string label;  // its row in the tables
    Kind kind;
    // Walked by the hostile journey too; off: the benchmark's only (a
    // journey of its own holds kx to it).
    bool journey = true;
    // It shows as its colleague's chat (and card) opens: the opening is
    // part of its injection.
    bool opensItsChat() const { return kind == Kind::Card || kind == Kind::HeadPicture; }
};

inline const std::vector<HostileInput>& hostileInputs() {
    using Kind = HostileInput::Kind;
    static const std::vector<HostileInput> inputs = {
        {"canvas", "PNG 64,000 x 64,000 px, RGB (12 MB)", Kind::Picture},
        {"noisy", "PNG of 30 MB noise", Kind::Picture},
        {"wide", "PNG 30,000 px wide", Kind::Picture},
        {"progressive", "progressive JPEG 12,000 x 10,000 px, 190 scans (0.7 MB)", Kind::Picture},
        {"body10m", "body of 10 MB", Kind::Line},
        {"body3m", "body of 3 MB", Kind::Line},
        {"body1m", "body of 1 MB", Kind::Line},
        {"badutf8", "body of 1 MB, invalid UTF-8", Kind::Line},
        {"nulbyte", "body with a NUL byte", Kind::Line},
        {"nulref", "body with a NUL reference &#0;", Kind::Line},
        {"badnick", "nickname of invalid UTF-8", Kind::Line},
        {"card30m", "card of 30 MB", Kind::Card},
        {"presences", "100,000 presences", Kind::Presences},
        {"headico", "head picture: ICO listing 16 x 16, a PNG of 6,000 x 6,000 px in it (120 KB)", Kind::HeadPicture},
        {"headjpeg", "head picture: progressive JPEG 10,954 x 10,954 px, 190 scans (0.7 MB)", Kind::HeadPicture},
        {"first10m", "first body of 10 MB of a chat not shown", Kind::Unshown},
        {"lines300", "300 lines of 19,500 characters, their chat opened after", Kind::Unshown},
        {"ids20000", "a line of 20,000 picture ids (740 KB), the picture service named", Kind::Line},
        {"scans", "progressive JPEG 2,000 x 2,000 px, 100,000 more empty scans (1.6 MB)", Kind::Picture},
        {"headscans", "head picture: progressive JPEG 3,000 x 3,000 px, 100,000 more empty scans (2.9 MB)",
         Kind::HeadPicture},
        {"body33m", "body of 33 MiB, past the stream's bound of 32 MiB", Kind::Line},
        {"deep1030", "a line nested 1,030 deep, past the stream's bound of 1,024", Kind::Line},
        {"pictures20m", "a line of 100 picture ids, each answered with 20 MB, its chat not shown", Kind::Unshown,
         false},
        {"crowd", "a picture after forty lines of 100 unknown picture ids and six naming servers that never answer",
         Kind::Picture, false},
        {"interlaced", "PNG 6,300 x 6,300 px, RGBA, interlaced (180 KB)", Kind::Picture},
    };
    return inputs;
}

// Demo colleagues whose user names no other name holds (search finds each
// first): input i is sent by the first of pair i, its ordinary counterpart
// by the second.
inline const std::vector<std::string>& hostileColleagues() {
    static const std::vector<std::string> users = {
        "yinjialin",    "tangguochun", "fengzirui",  "zhangzinan",   "wangkairan", "tianlitao",    "liyongchao",
        "huangluhui",   "songjiawei",  "zhupingwei", "huangfeiping", "wangtaowen", "shenyanlu",    "zhangxuejuan",
        "gongrong",     "huangxiuyan", "dinghuan",   "zhusongbin",   "liuhuan",    "xiongranying", "hexialin",
        "panzibin",     "fangleihua",  "yangfeibin", "zhangpingyan", "weifandong", "lixiahan",     "wangyuqing",
        "zhangjiarong", "mahaojun",    "hounan",     "dongyang",     "shibo",      "wuchenchun",   "tangjianxuan",
        "shixiuyang",   "zhuran",      "wangranyu",  "jiangyan",     "yaochun",    "chentingwei",  "liuruikai",
        "tangruiliang", "yupingqiang", "wupinglin",  "panliangjia",  "lirongyan",  "hujunfan",     "zhaoranyang",
        "wanghuaxiu"};
    return users;
}
inline std::string hostileSender(std::size_t input) { return hostileColleagues()[2 * input]; }
inline std::string hostilePeerSender(std::size_t input) { return hostileColleagues()[2 * input + 1]; }

// The figures of one step; NaN where there are none.
struct HostileFigures {
    double longestMs = std::nan("");  // the longest unanswered ping
    bool capped = false;              // kx still frozen, or busy, at the cap
    double beforeMiB = std::nan("");  // VmRSS as the step begins
    double peakMiB = std::nan("");    // VmHWM over the step
    double settledMiB = std::nan("");
    bool arrived = false;           // what was injected arrived (stored, fetched, shown)
    double seconds = std::nan("");  // from the act's start to the step's end
    // From the act's start (or what the act names as the input's start) to
    // its arrival.
    double arrivedSeconds = std::nan("");
    double grownMiB = std::nan("");  // the account folder's growth over the step
};

// A field of /proc/PID/status ("VmRSS", "VmHWM") in MiB; NaN when the
// process is gone.
inline double hostileStatusMiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return std::nan("");
}

// utime + stime of a process in clock ticks; -1 when it is gone.
inline long long hostileCpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)  // field 3 is the state
        if (i >= 14) ticks += std::stoll(field);
    return ticks;
}

class KXRunHostileTest : public KXRunTest {
protected:
    KXRunHostileTest() {
        // A kx that does not start within the cap is as frozen as one that
        // does not answer.
        m_start.signInWait = std::chrono::seconds(60);
    }

    // How long a step waits for kx to be idle before it, and for its memory
    // to settle after it.
    std::chrono::seconds m_quietWait{30};

    // Makes the input's files and texts (some seconds for the pictures).
    void prepareInput(const HostileInput& input) {
        if (input.kind != HostileInput::Kind::Picture && input.kind != HostileInput::Kind::HeadPicture) return;
        if (input.key == "crowd") return;
        const std::string path = testFolder() + "/" + input.key + ".png";
        ASSERT_TRUE(hostileWriteFile(path, hostilePicture(input.key))) << path;
        std::cout << input.key << ".png: " << std::filesystem::file_size(path) << " bytes" << std::endl;
    }

    // Sends the input (`hostile`) or its ordinary counterpart from `sender`
    // into kx's open chat with them; the check that it arrived. A card is
    // set on the service before; its step opens the chat and the card.
    std::function<bool()> inject(const HostileInput& input, const std::string& sender, bool hostile) {
        using Kind = HostileInput::Kind;
        switch (input.kind) {
        case Kind::Picture: return injectPicture(input, sender, hostile);
        case Kind::Line: return injectLine(input, sender, hostile);
        case Kind::Card: return openCard(sender);
        case Kind::Presences: pushPresences(hostile ? 100000 : 1); return [] { return true; };
        case Kind::HeadPicture: return injectHeadPicture(input, sender, hostile);
        case Kind::Unshown: return injectUnshown(input, sender, hostile);
        }
        return [] { return true; };
    }

    // The head picture of `user` on the service: the input's picture, newer
    // than any kx holds.
    void uploadHeadPicture(const std::string& user, const std::string& bytes) {
        const QByteArray encoded =
            QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
        const long long now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const std::string reply = m_service.control(Json::object()
                                                        .set("cmd", "http_head")
                                                        .set("user", user)
                                                        .set("data", encoded.toStdString())
                                                        .set("mtime", now)
                                                        .dump(),
                                                    60000);
        EXPECT_NE(reply.find("\"ok\": true"), std::string::npos) << reply.substr(0, 300);
    }

    // The cached head picture of `user` of a kind (".big.png", ".small.png").
    std::string headPictureFile(const std::string& user, const std::string& suffix) const {
        return applicationFolder() + "/cache/" + jidOf(user) + suffix;
    }

    // The colleague's head picture shown as their chat opens: the hostile
    // one uploaded first, the ordinary one their own. Arrived once kx has
    // both pictures of the header and the session list.
    std::function<bool()> injectHeadPicture(const HostileInput& input, const std::string& sender, bool hostile) {
        if (hostile) uploadHeadPicture(sender, readWholeFile(testFolder() + "/" + input.key + ".png"));
        openChat(sender);
        return [this, sender] {
            std::error_code error;
            return std::filesystem::exists(headPictureFile(sender, ".big.png"), error) &&
                   std::filesystem::exists(headPictureFile(sender, ".small.png"), error);
        };
    }

    // Shows the chat an input goes to before its step: the sender's, or
    // for lines into a chat not shown another colleague's (lisi's).
    void showChatFor(const HostileInput& input, const std::string& sender) {
        if (input.opensItsChat()) return;
        openChat(input.kind == HostileInput::Kind::Unshown ? std::string("lisi") : sender);
    }

    // The card of `user` on the service: 30 MB of title and description, or
    // an ordinary one.
    void setCard(const std::string& user, bool hostile) {
        const std::string reply =
            m_service.control(Json::object()
                                  .set("cmd", "set_vcard")
                                  .set("user", user)
                                  .set("fields", Json::object()
                                                     .set("FN", "Colleague " + user)
                                                     .set("TITLE", hostile ? hostileText(15000000) : "Engineer")
                                                     .set("DESC", hostile ? hostileText(15000000) : "On call"))
                                  .dump(),
                              120000);
        EXPECT_NE(reply.find("\"ok\": true"), std::string::npos) << reply.substr(0, 300);
    }

    // `count` presences of the colleagues on kx's roster, each a change of
    // show and status, pushed 2,000 at a time as fast as kx reads them.
    void pushPresences(int count) {
        // Read once: the flood clears the service's log.
        std::vector<std::string>& contacts = m_rosterContacts;
        if (contacts.empty())
            for (const std::string& xml : serviceLog(m_start.user, "jabber:iq:roster", "out")) {
                for (std::size_t at = 0; (at = xml.find("jid=", at)) != std::string::npos;) {
                    const char quote = xml[at + 4];
                    const std::size_t end = xml.find(quote, at + 5);
                    if (end == std::string::npos) break;
                    contacts.push_back(xml.substr(at + 5, end - at - 5));
                    at = end;
                }
            }
        std::sort(contacts.begin(), contacts.end());
        contacts.erase(std::unique(contacts.begin(), contacts.end()), contacts.end());
        contacts.erase(std::remove_if(contacts.begin(), contacts.end(),
                                      [&](const std::string& jid) {
                                          return jid.find('@') == std::string::npos ||
                                                 jid.rfind(m_start.user + "@", 0) == 0;
                                      }),
                       contacts.end());
        ASSERT_FALSE(contacts.empty()) << "no roster sent to kx";
        static const char* const shows[] = {"away", "dnd", "chat", "xa", ""};
        const std::string to = fullJid();
        for (int first = 0; first < count; first += 2000) {
            std::string xml;
            for (int i = first; i < std::min(count, first + 2000); ++i) {
                const std::string show = shows[i % 5];
                xml += "<presence from='" + contacts[i % contacts.size()] + "/pc' to='" + to + "'>" +
                       (show.empty() ? "" : "<show>" + show + "</show>") + "<status>status " + std::to_string(i) +
                       "</status><priority>0</priority></presence>";
            }
            const std::string reply =
                m_service.control(Json::object().set("cmd", "push").set("to", to).set("xml", xml).dump(), 60000);
            ASSERT_NE(reply.find("\"ok\": true"), std::string::npos) << reply.substr(0, 300);
        }
        // The service keeps what it sends; a flood's is of no use.
        m_service.control(R"({"cmd": "log", "since": 1000000000000, "clear": true})");
    }
    std::vector<std::string> m_rosterContacts;

    // Opens the chat with `user` and their card (the picture in the chat's
    // header); the check that the card's window shows.
    std::function<bool()> openCard(const std::string& user) {
        closeOtherWindows();
        openChat(user);
        EXPECT_TRUE(clickControl("Contact Card", "push button"));
        return [this] { return !otherWindows().empty(); };
    }

    // Closes the windows kx shows beside the main window (a card) as a
    // person does: the card's close button at its top left.
    void closeOtherWindows() {
        for (const AccessibleControl& close : findControls("close", "push button")) {
            const auto [x, y] = close.centre();
            xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        }
        EXPECT_TRUE(waitFor([&] { return otherWindows().empty(); }, 5s)) << "a card stayed open";
        activateMainWindow();
    }

    // One step: `act`, then the window pinged every 50 ms until `arrived`
    // holds, every ping has been answered within 250 ms for two seconds and
    // kx uses less than a third of a core, or until `cap`.
    HostileFigures measure(const std::function<std::function<bool()>()>& act, std::chrono::seconds cap) {
        HostileFigures figures;
        const pid_t pid = kxPid();
        if (pid <= 0 || mainWindow().empty()) {
            figures.capped = true;
            return figures;
        }
        // What kx was doing before (a start, the last step) is not the step's.
        waitForIdle(pid, m_quietWait);
        figures.beforeMiB = hostileStatusMiB(pid, "VmRSS");
        const std::uint64_t folderBefore = accountFolderBytes();
        m_inputStart.reset();
        // Writing 5 resets the peak to the current resident size.
        std::ofstream(("/proc/" + std::to_string(pid) + "/clear_refs").c_str()) << "5";
        kxtest::PeerProcess ping;
        kxtest::PeerProcess::Launch launch;
        const auto pingFor = std::chrono::duration_cast<std::chrono::milliseconds>(cap + 120s);
        launch.argv = {KX_WINDOW_PING, mainWindow(), std::to_string(pingFor.count()), "50", "each"};
        launch.environment = m_display.environment();
        launch.captureStdout = true;
        launch.outputFile = testFolder() + "/windowping.err";
        if (!ping.start(launch)) {
            ADD_FAILURE() << ping.error();
            return figures;
        }
        using Clock = std::chrono::steady_clock;
        // kx answers before the step begins.
        const auto first = ping.readLine(cap);
        const auto answering = first && first->rfind("answer ", 0) == 0;
        std::function<bool()> arrived = [] { return false; };
        const auto acting = Clock::now();
        if (answering) arrived = act();
        // The cap counts from the end of the act (a flood of presences takes
        // the service a while to send).
        const auto start = Clock::now();
        auto lastAnswer = Clock::now(), lastSlow = Clock::now(), lastLook = Clock::now();
        auto cpuSince = Clock::now();
        long long cpuTicks = hostileCpuTicks(pid);
        double cpuShare = 1;
        const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
        while (answering) {
            const auto line = ping.readLine(100ms);
            const auto now = Clock::now();
            if (line && line->rfind("answer ", 0) == 0) {
                lastAnswer = now;
                if (std::atof(line->c_str() + 7) > 250) lastSlow = now;
            }
            if (now - lastAnswer > 250ms) lastSlow = now;
            if (now - cpuSince >= 1s) {
                const long long ticks = hostileCpuTicks(pid);
                cpuShare = (ticks - cpuTicks) / ticksPerSecond / std::chrono::duration<double>(now - cpuSince).count();
                cpuTicks = ticks;
                cpuSince = now;
            }
            if (!figures.arrived && now - lastLook >= 300ms) {
                figures.arrived = arrived();
                lastLook = now;
                if (figures.arrived) {
                    lastSlow = std::max(lastSlow, now);
                    figures.arrivedSeconds = std::chrono::duration<double>(now - m_inputStart.value_or(acting)).count();
                }
            }
            if (figures.arrived && now - lastSlow >= 2s && cpuShare < 0.33) break;
            if (now - start >= cap || !kxRunning()) {
                figures.capped = kxRunning();
                break;
            }
        }
        if (!answering) figures.capped = true;
        figures.seconds = std::chrono::duration<double>(Clock::now() - acting).count();
        ::kill(ping.pid(), SIGTERM);
        while (const auto line = ping.readLine(10s)) {
            if (line->rfind("sent ", 0) != 0) continue;
            std::istringstream fields(*line);
            std::string word;
            long sent = 0, answered = 0;
            fields >> word >> sent >> word >> answered >> word >> figures.longestMs;
            break;
        }
        ping.stop(2s);
        figures.peakMiB = hostileStatusMiB(pid, "VmHWM");
        figures.grownMiB = (double(accountFolderBytes()) - double(folderBefore)) / (1 << 20);
        if (figures.capped) {
            figures.settledMiB = hostileStatusMiB(pid, "VmRSS");
            return figures;
        }
        // Settled: no new high of resident memory for three seconds.
        double high = hostileStatusMiB(pid, "VmRSS");
        auto since = Clock::now();
        waitFor(
            [&] {
                const double now = hostileStatusMiB(pid, "VmRSS");
                if (now > high + 1) {
                    high = now;
                    since = Clock::now();
                }
                return Clock::now() - since >= 3s || std::isnan(now);
            },
            m_quietWait);
        figures.settledMiB = hostileStatusMiB(pid, "VmRSS");
        return figures;
    }

    // Set by an act whose input starts after some preparation: the
    // arrival is timed from here.
    std::optional<std::chrono::steady_clock::time_point> m_inputStart;
    // The servers that never answer, of the crowd's strangers.
    std::vector<std::unique_ptr<SilentServer>> m_hangingServers;

    // Waits until kx uses less than a third of a core over a second.
    static void waitForIdle(pid_t pid, std::chrono::seconds timeout) {
        const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const long long before = hostileCpuTicks(pid);
            // Time itself: the share of a core is measured over a second.
            std::this_thread::sleep_for(1s);
            const long long after = hostileCpuTicks(pid);
            if (before < 0 || after < 0 || (after - before) / ticksPerSecond < 0.33) return;
        }
    }

    // After a step that hit its cap: kx ended at once and started again;
    // whether its main window came.
    bool recoverFromFreeze() {
        killKx();
        waitFor([&] { return fullJid().empty(); }, 10s);
        startKx();
        return !mainWindow().empty();
    }

    // Whether kx stored the line `seqId`.
    bool storedLine(const std::string& seqId) const {
        const std::string folder = accountFolder();
        if (folder.empty()) return false;
        const auto rows =
            kxRunQuery(folder + "/KXChatHistory.sqlite",
                       "SELECT count(*) FROM ChatHistoryCoreDataStorageObject WHERE msgid = '" + seqId + "'");
        return !rows.empty() && !rows.front().empty() && rows.front().front() != "0";
    }

    static std::string newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

    // Pushes stanza bytes (any bytes: invalid UTF-8, a NUL) to kx's stream.
    void pushBytes(const std::string& bytes) {
        const std::string to = fullJid();
        ASSERT_FALSE(to.empty());
        const QByteArray encoded =
            QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
        const std::string reply = m_service.control(
            Json::object().set("cmd", "push").set("to", to).set("base64", encoded.toStdString()).dump(), 120000);
        EXPECT_NE(reply.find("\"ok\": true"), std::string::npos) << reply.substr(0, 300);
    }

    std::string lineStanza(const std::string& sender, const std::string& seqId, const std::string& body,
                           const std::string& attributes = {}) {
        return "<message type='chat' from='" + jidOf(sender) + "/pc' to='" + fullJid() + "' seq_id='" + seqId + "'" +
               attributes + "><body>" + body + "</body></message>";
    }

    std::function<bool()> injectLine(const HostileInput& input, const std::string& sender, bool hostile) {
        const std::string seqId = newId();
        std::string body = "a line from " + sender, attributes;
        if (hostile) {
            if (input.key == "body10m") body = hostileText(10000000);
            if (input.key == "body3m") body = hostileText(3000000);
            if (input.key == "body1m") body = hostileText(1000000);
            if (input.key == "body33m") body = hostileText(std::size_t(33) << 20);
            if (input.key == "deep1030") {
                body = "a line nested deeper than the stream keeps ";
                for (int i = 0; i < 1030; ++i) body += "<x>";
                for (int i = 0; i < 1030; ++i) body += "</x>";
            }
            if (input.key == "badutf8") body = hostileInvalidUtf8(1000000);
            if (input.key == "nulbyte") body = std::string("before ") + '\0' + " after";
            if (input.key == "nulref") body = "before &#0; after";
            if (input.key == "ids20000") {
                body = hostilePictureIds(20000);
                attributes = " picserver='" + m_service.httpServer() + "'";
            }
            if (input.key == "badnick")
                attributes =
                    " fromnick='\xff\xfe"
                    "Amy \xc0\xaf\xed\xa0\x80 Li\x80'";
        }
        pushBytes(lineStanza(sender, seqId, body, attributes));
        // A line kx refuses (the stream may not carry it) never arrives:
        // after ten seconds the step ends once the window is quiet.
        const auto pushed = std::chrono::steady_clock::now();
        return [this, seqId, pushed] { return storedLine(seqId) || std::chrono::steady_clock::now() - pushed >= 10s; };
    }

    // Into a chat kx does not show: the first body of 10 MB of the
    // conversation (or an ordinary line), or 300 lines of 19,500 characters
    // without a break (or 300 ordinary ones) whose chat is then opened.
    std::function<bool()> injectUnshown(const HostileInput& input, const std::string& sender, bool hostile) {
        if (input.key == "pictures20m") return injectPictures20m(sender, hostile);
        if (input.key == "first10m") {
            const std::string seqId = newId();
            pushBytes(lineStanza(sender, seqId, hostile ? hostileText(10000000) : "a line from " + sender));
            return [this, seqId] { return storedLine(seqId); };
        }
        std::vector<std::string> ids;
        for (int first = 0; first < 300; first += 20) {
            std::string stanzas;
            for (int i = first; i < first + 20; ++i) {
                ids.push_back(newId());
                std::string body = "line " + std::to_string(i) + " ";
                body.resize(hostile ? 19500 : 40, 'y');
                stanzas += lineStanza(sender, ids.back(), body);
            }
            pushBytes(stanzas);
        }
        // Once all are stored, their chat opened.
        const std::string last = ids.back();
        EXPECT_TRUE(waitFor([&] { return storedLine(last); }, std::chrono::seconds(120))) << "not all stored";
        openChat(sender);
        return [] { return true; };
    }

    // The download requests the picture service logged so far.
    std::size_t downloadsLogged() {
        const auto reply = Json::parse(m_service.control(
            Json::object().set("cmd", "http_log").set("kind", "download").set("since", m_downloadsSeen).dump()));
        if (reply)
            for (const Json& entry : (*reply)["log"].items()) {
                m_downloadsSeen = std::max(m_downloadsSeen, entry["seq"].integer());
                ++m_downloadsLogged;
            }
        return m_downloadsLogged;
    }
    std::int64_t m_downloadsSeen = 0;
    std::size_t m_downloadsLogged = 0;

    // A line of 100 picture ids whose every download the service answers
    // with 20 MB (or a line of one ordinary picture) into a chat not shown:
    // arrived once the line is stored and no download was asked for three
    // seconds (the knob cleared then).
    std::function<bool()> injectPictures20m(const std::string& sender, bool hostile) {
        const std::string seqId = newId();
        std::string body;
        if (hostile) {
            m_service.control(Json::object()
                                  .set("cmd", "http_fault")
                                  .set("kind", "download")
                                  .set("oversize", 20000000)
                                  .set("times", 100)
                                  .dump());
            body = hostilePictureIds(100);
        } else {
            const std::string picname = newId();
            m_service.control(hostilePictureRequest(picname, hostilePicture("small")).dump());
            body = "picture " + picname;
        }
        pushBytes(lineStanza(sender, seqId, body, " picserver='" + m_service.httpServer() + "'"));
        auto quietSince = std::make_shared<std::chrono::steady_clock::time_point>();
        auto seen = std::make_shared<std::size_t>(downloadsLogged());
        return [this, seqId, quietSince, seen] {
            const auto now = std::chrono::steady_clock::now();
            const std::size_t asked = downloadsLogged();
            if (asked != *seen || *quietSince == std::chrono::steady_clock::time_point{}) {
                *seen = asked;
                *quietSince = now;
            }
            if (!storedLine(seqId) || now - *quietSince < 3s) return false;
            m_service.control(R"({"cmd": "http_fault", "kind": "download", "clear": true})");
            return true;
        };
    }

    // Forty strangers' lines of 100 picture ids the service does not have,
    // and six strangers' lines naming servers that never answer, asked for
    // before the picture is sent (hostile); the picture is timed from then.
    void injectCrowd() {
        m_hangingServers.clear();
        for (int i = 0; i < 6; ++i) {
            m_hangingServers.push_back(std::make_unique<SilentServer>());
            pushBytes(lineStanza("hanging" + std::to_string(i), newId(), hostilePictureIds(100),
                                 " picserver='" + m_hangingServers.back()->server() + "'"));
        }
        std::string last;
        for (int i = 0; i < 40; ++i)
            pushBytes(lineStanza("stranger" + std::to_string(i), last = newId(), hostilePictureIds(100),
                                 " picserver='" + m_service.httpServer() + "'"));
        // Every line in, a hanging server asked.
        EXPECT_TRUE(waitFor(
            [&] {
                std::size_t accepted = 0;
                for (const auto& server : m_hangingServers) accepted += server->accepted();
                return accepted >= 1 && storedLine(last);
            },
            std::chrono::seconds(60), 200ms))
            << "the crowd's lines were not stored, or their hanging servers not asked";
        m_inputStart = std::chrono::steady_clock::now();
    }

    std::function<bool()> injectPicture(const HostileInput& input, const std::string& sender, bool hostile) {
        if (input.key == "crowd" && hostile) injectCrowd();
        const bool ownPicture = hostile && input.key != "crowd";
        const std::string path = testFolder() + "/" + (ownPicture ? input.key : std::string("small")) + ".png";
        if (!ownPicture) {
            EXPECT_TRUE(hostileWriteFile(path, hostilePicture("small")));
        }
        const std::string bytes = readWholeFile(path);
        const QByteArray encoded =
            QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
        const std::string picname = newId();
        const std::string reply = m_service.control(Json::object()
                                                        .set("cmd", "http_picture")
                                                        .set("picname", picname)
                                                        .set("plain", encoded.toStdString())
                                                        .dump(),
                                                    120000);
        EXPECT_NE(reply.find("\"ok\": true"), std::string::npos) << reply.substr(0, 300);
        const std::string seqId = newId();
        pushBytes(lineStanza(sender, seqId, "picture " + picname, " picserver='" + m_service.httpServer() + "'"));
        // Stored, and its picture fetched (then shown: the window is
        // watched until quiet); a picture kx does not fetch, stored for 20 s.
        const auto pushed = std::chrono::steady_clock::now();
        return [this, seqId, picname, pushed] {
            if (!storedLine(seqId)) return false;
            if (std::chrono::steady_clock::now() - pushed >= 20s) return true;
            for (const Json& entry : httpLog("download"))
                if (entry["raw_query"].str().find(picname) != std::string::npos ||
                    entry["path"].str().find(picname) != std::string::npos)
                    return true;
            return false;
        };
    }
};

// A figure as the tables write it: milliseconds or MiB, "> cap" for a
// frozen window, "-" for none.
inline std::string hostileCell(double value, int precision) {
    if (std::isnan(value)) return "-";
    std::ostringstream text;
    text << std::fixed << std::setprecision(precision) << value;
    return text.str();
}

}  // namespace kxruntest
