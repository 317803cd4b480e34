// A working day in a short time: the real kx under Xvfb with openbox, signed
// in as zhangsan to the demo organisation of the fake service, beside the
// colleagues lisi and demo, each a kx_corepeer of its own, for a given time
// (30 minutes by default, `--minutes N`). Run by hand; see README.md.
//
// While it runs:
//  - each colleague sends zhangsan a chat every second, a picture with every
//    twentieth; kx answers each colleague at the same rate on average, typed
//    into the open chat as a person types (the chat switched through the
//    search field every few seconds, so the lines go out in short bursts),
//    with a picture through the input's picture button every twentieth;
//  - the colleagues talk in a group of 200 members (whose other members
//    answer, as the demo's colleagues do) and in a discussion;
//  - the service changes the presence of 1,000 colleagues a minute;
//  - 20 offline files go each way: the colleagues offer them and the user
//    takes each with the transfer window's download button, and the user
//    sends them through the chat's "Send File" and the chooser;
//  - every 5 minutes (once in the middle of a run shorter than 10 minutes)
//    the service drops every connection for 5 seconds; kx reconnects by
//    itself, the colleagues sign in again.
// Every 10 s it samples kx's resident memory, threads, open descriptors and
// CPU time. At the end it checks every message id: each arrived exactly once
// at its receiver (the service's log of what it delivered, the colleague's
// events) and is stored once (kx's history store), and prints the curves and
// a verdict against the goals: memory growth after the first 5 minutes at
// most 5 %, threads and descriptors back where they were.
#include <dirent.h>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/common/kxtext.h"
#include "bench/app/benchprocessfigures.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxruntransfers.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using SoakClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double soakMinutes = 30;
// The verdict; a failed verdict is the program's exit status, not a failed
// test (which would dump the whole service log).
bool soakPassed = false;

constexpr int kSoakGroupMembers = 200;
const char* const kSoakGroupId = "20001";
const char* const kSoakDiscussionId = "5f1c2a9e-3b7d-4c1a-9e2f-6a8b0c4d2e10";  // the demo's discussion
constexpr int kSoakFilesEachWay = 20;
constexpr int kSoakPresencePerMinute = 1000;
constexpr auto kSoakSampleEvery = 10s;
constexpr auto kSoakOutageEvery = 5min;
constexpr double kSoakOutageSeconds = 5;

// A message id the soak chose: a UUID whose fields name what it is.
std::string soakId(int kind, int peer, int number) {
    char text[48];
    std::snprintf(text, sizeof text, "50a4c0de-%04x-4%03x-8000-%012x", kind, peer, number);
    return text;
}

std::size_t soakEntriesOf(pid_t pid, const char* folder) {
    std::size_t count = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/" + folder).c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

struct SoakSample {
    double at = 0;  // seconds since the start of the traffic
    double rssMiB = 0;
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    double cpuPercent = 0;  // of one core over the last interval
};

// One colleague and what it sent and got.
struct SoakColleague {
    std::string user;
    int index = 0;
    std::unique_ptr<corepeertest::CorePeer> core;
    std::vector<std::string> chatIds, groupIds, discussionIds, offeredFiles;
    int failedSends = 0;
    int logins = 1;
};

// What kx's user typed or chose, per colleague.
struct SoakTyped {
    std::vector<std::string> tokens;  // one per line sent
    std::vector<std::string> unsure;  // lines during which the focus left the chat
    std::vector<std::string> files;
    std::map<std::string, double> at;   // when each line was typed
    std::vector<std::string> pictured;  // lines sent with a picture chosen
};

class SoakRun : public kxruntest::KXRunTest {
protected:
    static constexpr int kChatPaneLeft = kSideBarWidth + kLeftPaneWidth;
    static constexpr int kPictureButtonX = kChatPaneLeft + 87;
    static constexpr int kToolButtonY = 476;
    static constexpr int kTransferTableTop = 62;

    // The group of 200: the three accounts and 197 of the demo's colleagues.
    void seedService() override {
        const std::string command = "/usr/bin/python3 -B -c \"import sys; sys.path.insert(0, '" KX_SOURCE_DIR
                                    "/testing'); from fakeservice import demo; "
                                    "print('\\n'.join(p['user'] for p in demo.people()))\"";
        std::vector<std::string> users = {"zhangsan", "lisi", "demo"};
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, pipe)) {
                std::string user(line);
                while (!user.empty() && (user.back() == '\n' || user.back() == '\r')) user.pop_back();
                if (!user.empty() && users.size() < kSoakGroupMembers) users.push_back(user);
            }
            ::pclose(pipe);
        }
        ASSERT_EQ(users.size(), static_cast<std::size_t>(kSoakGroupMembers));
        controlOk(Json::object()
                      .set("cmd", "group_set")
                      .set("id", kSoakGroupId)
                      .set("name", "全员通知群")
                      .set("members", Json::strings(users)));
        ASSERT_EQ(::mkdir(picturesFolder().c_str(), 0700), 0);
    }

    void TearDown() override {
        m_stopping = true;
        if (m_traffic.joinable()) m_traffic.join();
        if (m_sampler.joinable()) m_sampler.join();
        for (auto& colleague : m_colleagues) colleague.core.reset();
        KXRunTest::TearDown();
    }

    std::string picturesFolder() const { return testFolder() + "/pictures"; }
    double elapsed() const { return std::chrono::duration<double>(SoakClock::now() - m_begin).count(); }
    double duration() const { return soakMinutes * 60; }
    double outagePeriod() const {
        const double every = std::chrono::duration<double>(kSoakOutageEvery).count();
        return duration() >= 2 * every ? every : duration() / 2;
    }
    void note(const std::string& text) {
        std::lock_guard lock(m_printMutex);
        std::printf("[%7.1f s] %s\n", elapsed(), text.c_str());
        std::fflush(stdout);
    }

    // ---- the colleagues (their own thread) ----

    void startColleagues() {
        const std::vector<std::string> users = {"lisi", "demo"};
        for (std::size_t i = 0; i < users.size(); ++i) {
            SoakColleague colleague;
            colleague.user = users[i];
            colleague.index = static_cast<int>(i) + 1;
            colleague.core = this->colleague(users[i]);
            ASSERT_TRUE(colleague.core->commandOk(Json::object()
                                                      .set("cmd", "configure")
                                                      .set("pic_server", m_service.httpServer())
                                                      .set("user_cache_folder", colleague.core->userCacheFolder())));
            // The offline-file server is known once the configuration answer came.
            ASSERT_TRUE(waitFor(
                [&] {
                    return !colleague.core->command(Json::object().set("cmd", "state"))["offline_file_server"]
                                .str()
                                .empty();
                },
                30s));
            m_colleagues.push_back(std::move(colleague));
        }
    }

    bool signedIn(SoakColleague& colleague) {
        const Json state = colleague.core->command(Json::object().set("cmd", "state"), 5s);
        return state["logged_in"].boolean();
    }

    void trafficLoop() {
        int second = 0;
        long long presenceSent = 0;
        int filesOffered = 0;
        int outages = 0;
        double lastOutage = -1e9;
        while (!m_stopping && elapsed() < duration()) {
            const double now = elapsed();
            // The dropped connection.
            if (now >= (outages + 1) * outagePeriod() && now < duration() - 30) {
                ++outages;
                lastOutage = now;
                {
                    std::lock_guard lock(m_samplesMutex);
                    m_outageTimes.push_back(now);
                }
                note("outage " + std::to_string(outages) + ": " +
                     control(Json::object().set("cmd", "outage").set("seconds", kSoakOutageSeconds)));
                m_outages = outages;
            }
            // 1,000 presence changes a minute, in steps of a second.
            const long long presenceDue = static_cast<long long>(now * kSoakPresencePerMinute / 60);
            if (presenceDue > presenceSent) {
                const auto reply = Json::parse(
                    control(Json::object().set("cmd", "demo_presence").set("count", presenceDue - presenceSent)));
                if (reply && (*reply)["ok"].boolean()) m_presenceChanges += (*reply)["changed"].integer(0);
                presenceSent = presenceDue;
            }
            const bool outageNow = now - lastOutage < kSoakOutageSeconds + 1;
            for (auto& colleague : m_colleagues) {
                if (outageNow) break;
                if (!signedIn(colleague)) {
                    note(colleague.user + " signs in again");
                    if (colleague.core->login(colleague.user, "123456")) ++colleague.logins;
                    continue;
                }
                sendChat(colleague, second);
                if ((second + colleague.index) % 5 == 0) sendGroup(colleague, false);
                if ((second + 2 * colleague.index) % 7 == 0) sendGroup(colleague, true);
            }
            // The files offered to zhangsan, spread over the run.
            const int filesDue =
                std::min(kSoakFilesEachWay, static_cast<int>(now / duration() * kSoakFilesEachWay + 0.5));
            if (!outageNow && !m_choosing && filesOffered < filesDue) {
                auto& colleague = m_colleagues[static_cast<std::size_t>(filesOffered) % m_colleagues.size()];
                offerFile(colleague, filesOffered);
                ++filesOffered;
            }
            ++second;
            const auto next = m_begin + std::chrono::seconds(second);
            while (!m_stopping && SoakClock::now() < next) std::this_thread::sleep_for(50ms);
        }
        m_trafficDone = true;
    }

    void sendChat(SoakColleague& colleague, int second) {
        const int number = static_cast<int>(colleague.chatIds.size()) + 1;
        const std::string id = soakId(1, colleague.index, number);
        Json request = Json::object()
                           .set("cmd", "send_chat")
                           .set("to", jidOf(m_start.user))
                           .set("id", id)
                           .set("body", colleague.user + " line " + std::to_string(number));
        if (number % 20 == 0) {
            const std::string picture = soakId(9, colleague.index, number);
            QImage image(160, 120, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((second * 37) % 360, 200, 220));
            image.save(QString::fromStdString(colleague.core->userCacheFolder() + picture + ".png"));
            request.set("body", colleague.user + " picture " + std::to_string(number) + " " + picture);
            request.set("pictures", Json::strings({picture}));
        }
        if (colleague.core->commandOk(request))
            colleague.chatIds.push_back(id);
        else
            ++colleague.failedSends;
    }

    void sendGroup(SoakColleague& colleague, bool discussion) {
        auto& ids = discussion ? colleague.discussionIds : colleague.groupIds;
        const int number = static_cast<int>(ids.size()) + 1;
        const std::string id = soakId(discussion ? 3 : 2, colleague.index, number);
        const Json request =
            Json::object()
                .set("cmd", discussion ? "send_discuss" : "send_group")
                .set(discussion ? "discussion" : "group", discussion ? kSoakDiscussionId : kSoakGroupId)
                .set("id", id)
                .set("body", colleague.user + (discussion ? " discussion " : " group ") + std::to_string(number));
        if (colleague.core->commandOk(request))
            ids.push_back(id);
        else
            ++colleague.failedSends;
    }

    void offerFile(SoakColleague& colleague, int number) {
        const std::string fid = "soakfid" + std::to_string(number);
        const std::string name = "offered" + std::to_string(number) + ".txt";
        const std::string bytes(20000 + number * 1000, static_cast<char>('a' + number % 26));
        control(Json::object()
                    .set("cmd", "offline_stream")
                    .set("fid", fid)
                    .set("text", bytes)
                    .set("fsize", static_cast<long long>(bytes.size())));
        if (colleague.core->commandOk(Json::object()
                                          .set("cmd", "offer_file")
                                          .set("to", jidOf(m_start.user))
                                          .set("fid", fid)
                                          .set("filename", name)
                                          .set("filesize", std::to_string(bytes.size())))) {
            colleague.offeredFiles.push_back(name);
            ++m_offered;
        }
    }

    // ---- the figures (their own thread) ----

    void samplerLoop() {
        long long lastTicks = kxbench::cpuTicks(kxPid());
        double lastAt = elapsed();
        const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
        while (!m_stopping && !m_samplingDone) {
            SoakSample sample;
            sample.at = elapsed();
            sample.rssMiB = kxbench::rssMiB(kxPid());
            sample.threads = soakEntriesOf(kxPid(), "task");
            sample.descriptors = soakEntriesOf(kxPid(), "fd");
            const long long ticks = kxbench::cpuTicks(kxPid());
            sample.cpuPercent =
                100.0 * static_cast<double>(ticks - lastTicks) / ticksPerSecond / std::max(0.001, sample.at - lastAt);
            lastTicks = ticks;
            lastAt = sample.at;
            {
                std::lock_guard lock(m_samplesMutex);
                m_samples.push_back(sample);
            }
            const auto next = SoakClock::now() + kSoakSampleEvery;
            while (!m_stopping && !m_samplingDone && SoakClock::now() < next) std::this_thread::sleep_for(100ms);
        }
    }

    // ---- the user (the main thread) ----

    bool kxSignedIn() { return !fullJid().empty(); }

    // Types kx's owed lines into the open chat with `colleague` until this
    // turn's time is up.
    void typeTurn(SoakColleague& colleague, SoakTyped& typed, double until) {
        while (!m_stopping && elapsed() < until) {
            const int owed = static_cast<int>(std::min(elapsed(), duration()));
            if (static_cast<int>(typed.tokens.size()) >= owed) break;
            if (!kxSignedIn()) return;  // offline: a person waits for the connection
            if (!m_focused) {
                focusWindow(mainWindow());
                const auto [x, y] = inputPoint();
                click(x, y);
            }
            const int number = static_cast<int>(typed.tokens.size()) + 1;
            char token[32];
            std::snprintf(token, sizeof token, "k2%s-%06d", colleague.user.c_str(), number);
            // A line kx refused (offline: it says so and keeps the text) is
            // not carried into the next one; emptied before the picture is
            // chosen, which goes into the input with the line.
            xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
            const bool withPicture = number % 20 == 0;
            if (withPicture) {
                const std::string path = picturesFolder() + "/" + token + ".png";
                QImage image(200, 150, QImage::Format_RGB32);
                image.fill(QColor::fromHsv((number * 53) % 360, 180, 200));
                image.save(QString::fromStdString(path));
                if (choosePicture(path)) typed.pictured.push_back(token);
                focusWindow(mainWindow());
                if (m_keepScreens) captureScreen(std::string(token) + "-chosen");
            }
            // Typed briskly: a person's pace cannot keep up a line a second
            // in each of two chats.
            xdotool({"type", "--delay", "12", "--", std::string(token) + " ok"});
            xdotool({"key", "--clearmodifiers", "Return"});
            if (m_keepScreens && withPicture) captureScreen(std::string(token) + "-sent");
            typed.tokens.push_back(token);
            typed.at[token] = elapsed();
            m_focused = windowIsActive(mainWindow());
            if (!m_focused) typed.unsure.push_back(token);
        }
    }

    // Gives a window the focus as a person's click would; true once the
    // window manager reports it active. (A waiting activation is not used:
    // it hangs while a dialog holds the focus.)
    bool focusWindow(const std::string& id) {
        if (id.empty()) return false;
        if (windowIsActive(id)) return true;
        for (const char* how : {"windowactivate", "windowfocus", "windowactivate"}) {
            xdotool({how, id});
            if (waitFor([&] { return windowIsActive(id); }, 4s)) return true;
        }
        return false;
    }

    // A dialog of kx that `open` brings up (one not listed before): its name
    // typed and Return, as a person answers a file chooser; true once it has
    // closed. A chooser that stays open is closed by the window manager.
    bool answerChooser(const std::function<bool()>& open, const std::string& typed) {
        // The colleagues hold their offers meanwhile: the transfer window
        // coming forward would take the keys meant for the chooser.
        m_choosing = true;
        const bool answered = answerChooserNow(open, typed);
        m_choosing = false;
        return answered;
    }
    bool answerChooserNow(const std::function<bool()>& open, const std::string& typed) {
        const std::string transfers = transferWindow();
        std::vector<std::string> before;
        for (const auto& window : otherWindows()) before.push_back(window.id);
        if (!open()) return false;
        std::string chooser;
        if (!waitFor(
                [&] {
                    // A dialog's size: the file button's menu and tips are smaller.
                    for (const auto& window : otherWindows())
                        if (window.width >= 400 && window.height >= 300 && window.id != transfers &&
                            window.id != transferWindow() &&
                            std::find(before.begin(), before.end(), window.id) == before.end())
                            chooser = window.id;
                    return !chooser.empty();
                },
                15s))
            return false;
        auto closed = [&](std::chrono::milliseconds timeout) {
            return waitFor(
                [&] {
                    for (const auto& window : otherWindows())
                        if (window.id == chooser) return false;
                    return true;
                },
                timeout);
        };
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!focusWindow(chooser)) continue;
            std::this_thread::sleep_for(400ms);  // the folder's listing
            if (attempt > 0) key({"ctrl+a"});
            type(typed);
            // The name field's completion list may take the first Return.
            for (int press = 0; press < 2; ++press) {
                key({"Return"});
                if (closed(press == 0 ? 3s : 10s)) return true;
            }
        }
        note("a chooser stayed open; closed by the window manager");
        xdotool({"windowclose", chooser});
        closed(10s);
        return false;
    }

    // A dialog left on the screen (not the transfer window), closed by the
    // window manager: it would take the keys of the next turn.
    void closeStrayDialogs() {
        const std::string transfers = transferWindow();
        for (const auto& window : otherWindows())
            if (window.id != transfers && window.width >= 400 && window.height >= 300) {
                note("a dialog was left open; closed by the window manager");
                xdotool({"windowclose", window.id});
            }
    }

    bool choosePicture(const std::string& path) {
        return answerChooser([&] { return click(kPictureButtonX, kToolButtonY); }, path);
    }

    // Sends ~/Documents/NAME to the open chat through the file button's
    // "Send File" and the chooser (it opens in that folder).
    bool sendFile(const std::string& name, const std::string& bytes) {
        const fs::path documents = fs::path(m_home.root()) / "home" / "Documents";
        std::error_code ignored;
        fs::create_directories(documents, ignored);
        std::ofstream(documents / name, std::ios::binary) << bytes;
        const auto main = geometry(mainWindow());
        if (!main) return false;
        const bool sent = answerChooser(
            [&] {
                if (!click(main->width - 27, kMenuBarHeight + 70)) return false;
                std::this_thread::sleep_for(600ms);
                return key({"Down", "Return"});
            },
            name);
        focusWindow(mainWindow());
        return sent;
    }

    std::string transferWindow() {
        if (!m_transferWindow.empty()) return m_transferWindow;
        const auto named = xdotool({"search", "--onlyvisible", "--name", "^" + kxText("File Transfer") + "$"});
        if (!named) return std::string();
        for (const auto& window : kxWindows())
            if (std::find(named->begin(), named->end(), window.id) != named->end()) {
                // Low on the left, clear of everything the user clicks in
                // the main window (the search field, the chat's buttons and
                // input); its first rows stay on the screen.
                xdotool({"windowmove", window.id, "0", "330"});
                m_transferWindow = window.id;
            }
        return m_transferWindow;
    }

    // Clicks every download button the transfer window shows.
    void takeOfferedFiles() {
        if (transferWindow().empty()) return;
        const auto window = geometry(transferWindow());
        if (!window) return;
        focusWindow(transferWindow());
        const auto capture = kxruntest::captureScreen(m_display, testFolder(), "transfers");
        if (!capture) return;
        const QImage image =
            QImage(QString::fromStdString(capture->path)).copy(window->x, window->y, window->width, window->height);
        for (const QPoint& disc :
             kxruntest::transferDiscs(image, kxruntest::TransferDisc::Download, kTransferTableTop)) {
            xdotool({"mousemove", "--window", transferWindow(), std::to_string(disc.x()), std::to_string(disc.y()),
                     "click", "1"});
            ++m_downloadClicks;
        }
        focusWindow(mainWindow());
    }

    std::size_t filesHeard() {
        std::size_t heard = 0;
        for (auto& colleague : m_colleagues) heard += colleague.core->events("OnOfflinefileRecved").size();
        return heard;
    }

    void userLoop(std::vector<SoakTyped>& typed) {
        int turn = 0;
        int filesSent = 0;
        double lastTake = 0;
        bool online = true;
        while (!m_stopping && elapsed() < duration()) {
            const std::size_t at = static_cast<std::size_t>(turn) % m_colleagues.size();
            SoakColleague& colleague = m_colleagues[at];
            if (!kxSignedIn()) {
                if (online) note("kx is offline");
                online = false;
                std::this_thread::sleep_for(500ms);
                continue;
            }
            if (!online) {
                note("kx is signed in again");
                // As a person does, a moment for the lists to fill again.
                std::this_thread::sleep_for(5s);
            }
            online = true;
            closeStrayDialogs();
            focusWindow(mainWindow());
            openChat(colleague.user);
            if (HasFatalFailure()) return;
            m_focused = windowIsActive(mainWindow());
            typeTurn(colleague, typed[at], elapsed() + 15);
            const int filesDue =
                std::min(kSoakFilesEachWay, static_cast<int>(elapsed() / duration() * kSoakFilesEachWay + 0.5));
            if (filesSent < filesDue && kxSignedIn()) {
                const std::string name = "sent" + std::to_string(filesSent) + "-" + colleague.user + ".bin";
                if (sendFile(name, std::string(30000 + filesSent * 700, 's'))) typed[at].files.push_back(name);
                note("sent " + name);
                ++filesSent;
            }
            if (static_cast<std::size_t>(m_offered) > filesHeard() && elapsed() - lastTake > 2) {
                takeOfferedFiles();
                lastTake = elapsed();
            }
            if (turn % 30 == 0) captureScreen("soak-" + std::to_string(turn));
            ++turn;
        }
    }

    // ---- the checks ----

    // The seq_id of each message stanza with a body the service delivered
    // to (direction "out") or received from `user`, with how often.
    std::map<std::string, int> serviceIds(const std::string& user, bool delivered) {
        std::map<std::string, int> ids;
        Json request = Json::object().set("cmd", "log").set("user", user).set("contains", "<body");
        if (delivered) request.set("direction", "out");
        const auto reply = Json::parse(m_service.control(request.dump(), 60000));
        static const std::regex seq(R"(seq_id=['"]([^'"]+)['"])");
        if (!reply) return ids;
        for (const Json& entry : (*reply)["log"].items()) {
            const std::string xml = entry["xml"].str();
            if (xml.rfind("<message", 0) != 0) continue;
            std::smatch match;
            if (std::regex_search(xml, match, seq)) ++ids[match[1].str()];
        }
        return ids;
    }
    // How often each text occurs among the bodies of `user`'s stanzas;
    // `pictured`: among those that carry pictures (they name the picture
    // service).
    std::map<std::string, int> serviceTokens(const std::string& user, bool delivered,
                                             const std::vector<std::string>& tokens, bool pictured = false) {
        std::map<std::string, int> counts;
        for (const auto& token : tokens) counts[token] = 0;
        Json request = Json::object().set("cmd", "log").set("user", user).set("contains", "k2");
        if (delivered) request.set("direction", "out");
        const auto reply = Json::parse(m_service.control(request.dump(), 60000));
        static const std::regex tokenText(R"(k2[a-z]+-[0-9]{6})");
        if (!reply) return counts;
        for (const Json& entry : (*reply)["log"].items()) {
            const std::string xml = entry["xml"].str();
            if (xml.rfind("<message", 0) != 0) continue;
            if (pictured && xml.find("picserver=") == std::string::npos) continue;
            std::smatch match;
            if (std::regex_search(xml, match, tokenText) && counts.count(match.str())) ++counts[match.str()];
        }
        return counts;
    }

    // How many messages the service delivered to USER naming each file (its
    // offline-file notice carries the name).
    std::map<std::string, int> serviceFileMessages(const std::string& user, const std::vector<std::string>& names) {
        std::map<std::string, int> counts;
        for (const auto& name : names) {
            counts[name] = 0;
            const Json request =
                Json::object().set("cmd", "log").set("user", user).set("contains", name).set("direction", "out");
            const auto reply = Json::parse(m_service.control(request.dump(), 60000));
            if (!reply) continue;
            for (const Json& entry : (*reply)["log"].items())
                if (entry["xml"].str().rfind("<message", 0) == 0) ++counts[name];
        }
        return counts;
    }

    // Written by the service into a connection of kx's that the outage cut
    // before kx read it: kx answers every line it reads with a receipt and
    // sent none for this one, and the connection it was written to is gone.
    // Lost on the service's side of the cut, not by kx.
    bool cutBeforeKxRead(const std::string& id) {
        const auto entries = [&](const std::string& direction) {
            Json request = Json::object().set("cmd", "log").set("user", m_start.user).set("contains", id);
            if (!direction.empty()) request.set("direction", direction);
            const auto reply = Json::parse(m_service.control(request.dump(), 60000));
            return reply ? (*reply)["log"] : Json::array();
        };
        const Json written = entries("out");
        if (written.size() != 1 || entries("").size() != 0) return false;
        const auto sessions = Json::parse(m_service.control(R"({"cmd": "sessions"})", 60000));
        if (!sessions) return false;
        for (const Json& session : (*sessions)["sessions"].items())
            if (session["id"].dump() == written[0]["session"].dump()) return false;
        return true;
    }

    struct SoakTally {
        std::size_t sent = 0, arrivedOnce = 0, lost = 0, doubled = 0, storedOnce = 0, storedNot = 0, storedTwice = 0;
        std::vector<std::string> faults;
    };
    static void tallyOne(SoakTally& tally, const std::string& what, int arrived, int stored) {
        ++tally.sent;
        if (arrived == 1) ++tally.arrivedOnce;
        if (arrived == 0) ++tally.lost;
        if (arrived > 1) ++tally.doubled;
        if (stored == 1) ++tally.storedOnce;
        if (stored == 0) ++tally.storedNot;
        if (stored > 1) ++tally.storedTwice;
        if ((arrived != 1 || stored != 1) && tally.faults.size() < 12)
            tally.faults.push_back(what + " arrived " + std::to_string(arrived) + " stored " + std::to_string(stored));
    }
    static void printTally(const std::string& name, const SoakTally& tally) {
        std::printf(
            "  %-34s sent %6zu  arrived once %6zu  lost %4zu  doubled %4zu  stored once %6zu  "
            "not stored %4zu  stored twice %4zu\n",
            name.c_str(), tally.sent, tally.arrivedOnce, tally.lost, tally.doubled, tally.storedOnce, tally.storedNot,
            tally.storedTwice);
        for (const auto& fault : tally.faults) std::printf("      %s\n", fault.c_str());
    }
    static bool clean(const SoakTally& tally) {
        return tally.sent > 0 && tally.arrivedOnce == tally.sent && tally.storedOnce == tally.sent;
    }

    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_trafficDone{false};
    std::atomic<bool> m_samplingDone{false};
    std::atomic<bool> m_choosing{false};
    std::atomic<int> m_outages{0};
    std::atomic<int> m_offered{0};
    std::atomic<long long> m_presenceChanges{0};
    int m_downloadClicks = 0;
    bool m_focused = false;
    // With KEEP_TEST_TMP set, the screen is kept before and after each line
    // that carries a picture.
    const bool m_keepScreens = TempFolder::keepRequested();
    SoakClock::time_point m_begin = SoakClock::now();
    std::vector<SoakColleague> m_colleagues;
    std::thread m_traffic, m_sampler;
    std::mutex m_samplesMutex, m_printMutex;
    std::vector<SoakSample> m_samples;
    std::vector<double> m_outageTimes;
    std::string m_transferWindow;
};

TEST_F(SoakRun, AWorkingDay) {
    ASSERT_NO_FATAL_FAILURE(startColleagues());
    note("kx (pid " + std::to_string(kxPid()) + ") signed in; colleagues lisi and demo signed in; running " +
         std::to_string(soakMinutes) + " minutes");
    m_begin = SoakClock::now();
    m_sampler = std::thread([this] { samplerLoop(); });
    m_traffic = std::thread([this] { trafficLoop(); });
    std::vector<SoakTyped> typed(m_colleagues.size());
    userLoop(typed);
    ASSERT_FALSE(HasFatalFailure());
    m_traffic.join();
    note("traffic over; kx settles");

    // The last files and messages arrive; kx is signed in at the end.
    EXPECT_TRUE(waitFor([&] { return kxSignedIn(); }, 90s)) << "kx is not signed in at the end";
    const auto settleUntil = SoakClock::now() + 90s;
    while (SoakClock::now() < settleUntil && filesHeard() < static_cast<std::size_t>(m_offered.load())) {
        takeOfferedFiles();
        std::this_thread::sleep_for(5s);
    }
    // Threads of Qt's pool end after half a minute idle.
    std::this_thread::sleep_for(45s);
    m_samplingDone = true;
    m_sampler.join();
    SoakSample last;
    last.at = elapsed();
    last.rssMiB = kxbench::rssMiB(kxPid());
    last.threads = soakEntriesOf(kxPid(), "task");
    last.descriptors = soakEntriesOf(kxPid(), "fd");
    captureScreen("soak-end");

    // ---- messages ----
    std::map<std::string, int> storedChat, storedGroup, storedDiscussion, ownTokens;
    for (const auto& row : storedHistory(HistoryKind::Chat)) {
        ++storedChat[row.msgid];
        if (row.own) {
            static const std::regex tokenText(R"(k2[a-z]+-[0-9]{6})");
            std::smatch match;
            // Counted under the conversation it was stored in.
            if (std::regex_search(row.content, match, tokenText)) ++ownTokens[row.conversation + " " + match.str()];
        }
    }
    for (const auto& row : storedHistory(HistoryKind::Group)) ++storedGroup[row.msgid];
    for (const auto& row : storedHistory(HistoryKind::Discussion)) ++storedDiscussion[row.msgid];
    const auto toKx = serviceIds(m_start.user, true);
    auto count = [](const std::map<std::string, int>& counts, const std::string& key) {
        const auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    };

    SoakTally chatsIn, groupIn, discussionIn, othersIn, chatsOut, filesIn, filesOut;
    std::set<std::string> soakIds;
    for (const auto& colleague : m_colleagues) {
        for (const auto& id : colleague.chatIds) {
            tallyOne(chatsIn, colleague.user + " " + id, count(toKx, id), count(storedChat, id));
            soakIds.insert(id);
        }
        for (const auto& id : colleague.groupIds) {
            tallyOne(groupIn, colleague.user + " " + id, count(toKx, id), count(storedGroup, id));
            soakIds.insert(id);
        }
        for (const auto& id : colleague.discussionIds) {
            tallyOne(discussionIn, colleague.user + " " + id, count(toKx, id), count(storedDiscussion, id));
            soakIds.insert(id);
        }
    }
    // What the group's other members answered (the service's own ids).
    std::vector<std::string> cutIds;
    for (const auto& [id, delivered] : toKx) {
        if (soakIds.count(id)) continue;
        const int stored = count(storedChat, id) + count(storedGroup, id) + count(storedDiscussion, id);
        if (delivered == 1 && stored == 0 && cutBeforeKxRead(id)) {
            cutIds.push_back(id);
            continue;
        }
        tallyOne(othersIn, id, delivered, stored);
    }
    // kx's lines: received by the service from kx once, delivered to the
    // colleague once, seen by the colleague's core once, stored once by kx.
    const auto fromKx = [&] {
        std::vector<std::string> all;
        for (const auto& lines : typed) all.insert(all.end(), lines.tokens.begin(), lines.tokens.end());
        return serviceTokens(m_start.user, false, all);
    }();
    std::size_t unsure = 0, refused = 0, misdirected = 0, misdirectedFiles = 0;
    // Lines sent with a picture chosen: delivered once, and with the picture.
    std::size_t picturesDelivered = 0, picturesCarried = 0;
    std::vector<std::string> picturesMissing;
    std::vector<std::string> misdirectedIds;
    // The file messages each colleague's core got, by file name.
    std::vector<std::map<std::string, int>> fileMessages(m_colleagues.size());
    for (std::size_t i = 0; i < m_colleagues.size(); ++i) {
        for (const Json& event : m_colleagues[i].core->events("OnMessageRecved"))
            ++fileMessages[i][event["message"]["fileObject"]["filename"].str()];
    }
    for (std::size_t i = 0; i < m_colleagues.size(); ++i) {
        const auto& colleague = m_colleagues[i];
        const auto delivered = serviceTokens(colleague.user, true, typed[i].tokens);
        // Lines that reached another colleague: typed into the chat still
        // shown when the switch through the search field had not happened.
        std::vector<std::pair<std::string, std::map<std::string, int>>> elsewhere;
        for (std::size_t j = 0; j < m_colleagues.size(); ++j) {
            if (j != i)
                elsewhere.emplace_back(jidOf(m_colleagues[j].user),
                                       serviceTokens(m_colleagues[j].user, true, typed[i].tokens));
        }
        std::map<std::string, int> seen;
        static const std::regex tokenText(R"(k2[a-z]+-[0-9]{6})");
        for (const Json& event : colleague.core->events("OnMessageRecved")) {
            const std::string body = event["message"]["messagebody"].str();
            std::smatch match;
            if (std::regex_search(body, match, tokenText)) ++seen[match.str()];
        }
        for (const auto& token : typed[i].tokens) {
            const bool doubtful =
                std::find(typed[i].unsure.begin(), typed[i].unsure.end(), token) != typed[i].unsure.end();
            const int sentOnce = count(fromKx, token);
            if (doubtful && sentOnce == 0) {
                ++unsure;
                continue;
            }
            // Typed as the connection dropped: kx refuses a line while it is
            // offline (and says so); one the service never got is not lost.
            const double at = typed[i].at[token];
            const int stored = count(ownTokens, jidOf(colleague.user) + " " + token);
            if (sentOnce == 0 && stored == 0 &&
                std::any_of(m_outageTimes.begin(), m_outageTimes.end(),
                            [&](double outage) { return at >= outage - 1 && at <= outage + 30; })) {
                ++refused;
                continue;
            }
            // Delivered once to another colleague and stored once under that
            // chat, nowhere else: kx sent what its user typed where it was
            // typed; counted apart, not as lost.
            if (sentOnce == 1 && stored == 0 && count(delivered, token) == 0 && count(seen, token) == 0) {
                const auto other = std::find_if(elsewhere.begin(), elsewhere.end(), [&](const auto& chat) {
                    return count(chat.second, token) == 1 && count(ownTokens, chat.first + " " + token) == 1;
                });
                if (other != elsewhere.end()) {
                    ++misdirected;
                    if (misdirectedIds.size() < 5) misdirectedIds.push_back(token + " -> " + other->first);
                    continue;
                }
            }
            const int arrived = std::max({count(delivered, token), count(seen, token), sentOnce});
            const bool agree = count(delivered, token) == count(seen, token) && count(seen, token) == sentOnce;
            tallyOne(chatsOut,
                     colleague.user + " " + token + " typed at " +
                         std::to_string(static_cast<int>(typed[i].at[token])) + " s" +
                         (agree ? ""
                                : " (service got " + std::to_string(sentOnce) + ", delivered " +
                                      std::to_string(count(delivered, token)) + ", the core saw " +
                                      std::to_string(count(seen, token)) + ")"),
                     agree ? arrived : std::max(2, arrived), stored);
        }
        const auto withPicture = serviceTokens(colleague.user, true, typed[i].pictured, true);
        for (const auto& token : typed[i].pictured) {
            if (count(delivered, token) != 1) continue;  // tallied with the lines above
            ++picturesDelivered;
            if (count(withPicture, token) == 1)
                ++picturesCarried;
            else if (picturesMissing.size() < 5)
                picturesMissing.push_back(colleague.user + " " + token);
        }
        // Files: each sent one reached the colleague as one file message,
        // by the service's log and by the colleague's core.
        const auto fileDelivered = serviceFileMessages(colleague.user, typed[i].files);
        for (const auto& name : typed[i].files) {
            const int seen = count(fileMessages[i], name);
            const int delivered = count(fileDelivered, name);
            // Sent into the other colleague's chat, still shown because the
            // switch had not happened (as with typed lines): delivered to
            // that colleague once and to this one never; counted apart.
            if (seen == 0 && delivered == 0) {
                std::string other;
                for (std::size_t j = 0; j < m_colleagues.size() && other.empty(); ++j) {
                    if (j != i && count(fileMessages[j], name) == 1 &&
                        count(serviceFileMessages(m_colleagues[j].user, {name}), name) == 1)
                        other = m_colleagues[j].user;
                }
                if (!other.empty()) {
                    ++misdirectedFiles;
                    misdirectedIds.push_back(name + " -> " + jidOf(other));
                    continue;
                }
            }
            const bool agree = seen == delivered;
            tallyOne(filesOut,
                     name + (agree ? ""
                                   : " (service delivered " + std::to_string(delivered) + ", the core saw " +
                                         std::to_string(seen) + ")"),
                     agree ? seen : std::max(2, std::max(seen, delivered)), 1);
        }
        std::map<std::string, int> arrivals;
        for (const Json& event : colleague.core->events("OnOfflinefileRecved")) ++arrivals[event["fileName"].str()];
        for (const auto& name : colleague.offeredFiles) tallyOne(filesIn, name, count(arrivals, name), 1);
    }

    // ---- the curves ----
    std::vector<SoakSample> samples;
    {
        std::lock_guard lock(m_samplesMutex);
        samples = m_samples;
    }
    std::printf("\n==== kx soak: %.1f minutes, kx pid %d ====\n", soakMinutes, kxPid());
    std::printf("curves (every %lld s): t_s rss_MiB threads fds cpu_%%\n",
                static_cast<long long>(std::chrono::seconds(kSoakSampleEvery).count()));
    for (const auto& sample : samples)
        std::printf("  %7.0f %8.1f %4zu %5zu %6.1f\n", sample.at, sample.rssMiB, sample.threads, sample.descriptors,
                    sample.cpuPercent);
    std::printf("  after settling: %.1f MiB, %zu threads, %zu fds\n", last.rssMiB, last.threads, last.descriptors);

    // The base: the first 5 minutes (a third of a shorter run) are warm-up.
    const double baseAt = std::min(300.0, duration() / 3);
    const SoakSample* base = nullptr;
    double peakThreads = 0, peakFds = 0, baseWindowThreads = 0, baseWindowFds = 0, peakRss = 0;
    for (const auto& sample : samples) {
        if (sample.at < baseAt) continue;
        if (!base) base = &sample;
        if (sample.at <= base->at + 60) {
            baseWindowThreads = std::max(baseWindowThreads, static_cast<double>(sample.threads));
            baseWindowFds = std::max(baseWindowFds, static_cast<double>(sample.descriptors));
        }
        peakThreads = std::max(peakThreads, static_cast<double>(sample.threads));
        peakFds = std::max(peakFds, static_cast<double>(sample.descriptors));
        peakRss = std::max(peakRss, sample.rssMiB);
    }
    ASSERT_NE(base, nullptr) << "no sample after " << baseAt << " s";
    const SoakSample& end = samples.back();
    const double growth = 100.0 * (end.rssMiB - base->rssMiB) / base->rssMiB;

    std::printf("\ntraffic: presence changes %lld; outages %d; colleague sign-ins lisi %d, demo %d; failed sends %d\n",
                m_presenceChanges.load(), m_outages.load(), m_colleagues[0].logins, m_colleagues[1].logins,
                m_colleagues[0].failedSends + m_colleagues[1].failedSends);
    std::printf(
        "kx typed: lisi %zu lines (%zu pictures), demo %zu lines (%zu pictures); %zu lines left out (the "
        "focus left the chat while typing and the service got nothing), %zu refused as the connection dropped; "
        "%zu lines typed and %zu files sent into the other colleague's chat (still shown: the switch had not "
        "happened) and delivered (and the lines stored) once there; download clicks %d\n",
        typed[0].tokens.size(), typed[0].pictured.size(), typed[1].tokens.size(), typed[1].pictured.size(), unsure,
        refused, misdirected, misdirectedFiles, m_downloadClicks);
    for (const auto& id : misdirectedIds) std::printf("      %s\n", id.c_str());
    std::printf("kx's lines with a picture chosen: %zu delivered, %zu of them with their picture\n", picturesDelivered,
                picturesCarried);
    for (const auto& id : picturesMissing) std::printf("      without it: %s\n", id.c_str());
    std::printf(
        "%zu of the other members' answers written into a connection of kx's as the outage cut it, never "
        "read by kx (no receipt from it) and not stored\n",
        cutIds.size());
    for (const auto& id : cutIds) std::printf("      %s\n", id.c_str());
    std::printf("messages (arrived: delivered by the service to the receiver; stored: rows of kx's history store):\n");
    printTally("colleagues -> kx, chat", chatsIn);
    printTally("colleagues -> group of 200", groupIn);
    printTally("colleagues -> discussion", discussionIn);
    printTally("other members' answers -> kx", othersIn);
    printTally("kx -> colleagues, chat (typed)", chatsOut);
    printTally("files colleagues -> kx (arrival)", filesIn);
    printTally("files kx -> colleagues (message)", filesOut);

    const bool messagesOk = clean(chatsIn) && clean(groupIn) && clean(discussionIn) && clean(chatsOut) &&
                            (othersIn.sent == 0 || clean(othersIn));
    const bool filesOk = clean(filesIn) && clean(filesOut) && filesIn.sent == kSoakFilesEachWay &&
                         filesOut.sent + misdirectedFiles == kSoakFilesEachWay;
    const bool picturesOk = picturesDelivered > 0 && picturesCarried == picturesDelivered;
    const bool memoryOk = growth <= 5.0;
    const bool threadsOk = static_cast<double>(last.threads) <= baseWindowThreads;
    const bool fdsOk = static_cast<double>(last.descriptors) <= baseWindowFds;
    std::printf("\nverdict:\n");
    std::printf("  messages every id once, stored once     %s\n", messagesOk ? "PASS" : "FAIL");
    std::printf("  files %d each way, each once             %s\n", kSoakFilesEachWay, filesOk ? "PASS" : "FAIL");
    std::printf("  kx's picture lines carry their pictures  %s\n", picturesOk ? "PASS" : "FAIL");
    std::printf("  memory %.1f MiB at %.0f s -> %.1f MiB at %.0f s (peak %.1f): %+.1f %% (goal <= 5 %%)  %s\n",
                base->rssMiB, base->at, end.rssMiB, end.at, peakRss, growth, memoryOk ? "PASS" : "FAIL");
    std::printf("  threads %zu at %.0f s (at most %.0f in the minute after; peak %.0f) -> %zu after settling  %s\n",
                base->threads, base->at, baseWindowThreads, peakThreads, last.threads, threadsOk ? "PASS" : "FAIL");
    std::printf(
        "  descriptors %zu at %.0f s (at most %.0f in the minute after; peak %.0f) -> %zu after settling  "
        "%s\n",
        base->descriptors, base->at, baseWindowFds, peakFds, last.descriptors, fdsOk ? "PASS" : "FAIL");
    const bool pass = messagesOk && filesOk && picturesOk && memoryOk && threadsOk && fdsOk;
    std::printf("  overall                                  %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    soakPassed = pass;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
            soakMinutes = std::atof(argv[++i]);
            continue;
        }
        rest.push_back(argv[i]);
    }
    if (!(soakMinutes > 0)) {
        std::fprintf(stderr, "usage: kx_soak [--minutes N]  (N > 0; default 30)\n");
        return 2;
    }
    int count = static_cast<int>(rest.size());
    ::testing::InitGoogleTest(&count, rest.data());
    const int status = RUN_ALL_TESTS();
    return status != 0 ? status : soakPassed ? 0 : 1;
}
