// The main window under load, offscreen (QT_QPA_PLATFORM=offscreen unless
// set), on Qt's event loop (KXQtMainLoop), with the process's service centre
// and its SQLite stores in a temporary home. 200 stored sessions of people
// whose contact records have nicks; the window 1280 x 800. Each figure
// beside its peer in the same run:
//
// BM_MessagesIntoLoadedWindow / BM_MessagesWindowNotLoaded: 1,000
//   one-to-one messages, 10 from each of 100 people (the lower half of the
//   list, so rows move), handed to KXAppDelegate::OnMessageRecved from a
//   second thread as the core's event queue does; the delegate posts
//   "reviceNewMessage", KXMainWindowController stores each in the history
//   and the session store and lists it in KXSessionListController, shown
//   by KXSessionListView. Done when every row of the 100 counts 10, the
//   list's total and the controller's total are 1,000 (loaded), or when all
//   1,000 have been handled (not loaded: only stored). Counters:
//   after_last_ms (from the last message handed over to done), wall_ms,
//   main_cpu_ms (the main thread's CPU time), stall_ms (the longest gap of a
//   5 ms watchdog timer on the main loop, less 5 ms). Banners are off
//   ("Notification"), the message sound goes to a silent player.
// BM_SessionListFrames / BM_PlainListViewFrames: one frame = one row of the
//   lower three quarters raised to the top by a message, pending events
//   processed, the list's viewport repainted at once; ours is
//   KXSessionListView in KXMainWindow, the peer a plain QListView over a
//   QStringListModel of the same texts ("name\nlast message"), same size,
//   its row moved and changed. Counters p50_ms, p99_ms, max_ms per frame.
// BM_PresenceIntoRows / BM_PresenceWindowNotLoaded: 5,000 presence changes
//   (25 for each person of the 200 rows, the last one "busy") through
//   KXAppDelegate::OnPresenceChange from a second thread into
//   "nodePresenceChange", observed by the session list and the contact
//   service. Done when every row shows busy (loaded) or all 5,000 were
//   handled. Counters main_cpu_ms, wall_ms, stall_ms as above.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <QStringListModel>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/common/kxsoundplayer.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindowcore.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/main/widgets/kxmainleftview.h"
#include "app/main/widgets/kxmainwindow.h"
#include "app/main/widgets/kxsessionlistview.h"
#include "app/main/widgets/kxtableview.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxqtmainloop.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxcontactservice.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxsessiondbservice.h"
#include "bench/app/main/mainbenchsupport.h"
#include "core/model/basenode.h"
#include "core/model/chatmessage.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxlogintestsupport.h"
#include "tests/support/temphome.h"

namespace {

using kxmainbench::Clock;
using namespace std::chrono_literals;

constexpr int kMainBenchRows = 200;
constexpr double kMainBenchReferenceEpoch = 978307200.0;

std::string mainBenchJid(int i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "person%04d@corp.example", i);
    return buffer;
}
std::string mainBenchNick(int i) { return "Person " + std::to_string(i); }

double mainBenchNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
           kMainBenchReferenceEpoch;
}

class MainBenchCore : public KXMainWindowCore {
public:
    void changePresence(std::int32_t) override {}
    void reconnect() override {}
    void logoutQuietly() override {}
    void requestMailParaAndFetchVCard(const std::string&) override {}
    void setWantsPresence(std::int32_t) override {}
};

class MainBenchSilentPlayer : public KXSoundPlayer {
public:
    void playResource(const std::string&) override { ++played; }
    std::uint32_t createSound(const std::string&, int& status) override {
        status = 0;
        return 1;
    }
    void playSound(std::uint32_t) override { ++played; }
    void disposeSound(std::uint32_t) override {}
    int played = 0;
};

class MainBenchShellWindow : public KXShellMainWindow {
public:
    void showWindow() override {}
    void setSignedInName(const std::string&) override {}
};

// The process's service centre in a temporary home, the signed-in account,
// the application delegate (the core's events), and the contact records of
// the people.
struct MainBenchWorld {
    TempHomeFolder home{"bench-mainwindow"};
    KXQtMainLoop mainLoop;
    KXServiceCenter* center = nullptr;
    KXSessionDBService* sessions = nullptr;
    KXMessageService* messages = nullptr;
    kxshelltest::FakeAlerts alerts;
    std::unique_ptr<KXAppDelegate> delegate;
    std::map<std::string, std::shared_ptr<KXContactData>> records;
    std::vector<std::shared_ptr<BaseNode>> nodes;

    MainBenchWorld() {
        platform::MainLoop::install(&mainLoop);
        center = &KXServiceCenter::defualtCenter();
        center->setCurrentLoginUserName("bench.user");
        center->setCurrentJID("bench.user@corp.example");
        center->initAccountCacheWithJID("bench.user");
        center->setIsNotificationOn(false);
        sessions = center->getService<KXSessionDBService>();
        messages = center->getService<KXMessageService>();
        // Stores the details of every presence change, as in the running
        // client.
        center->getService<KXContactService>();
        KXAppDelegate::Environment env;
        env.defaults = &platform::UserDefaults::standardUserDefaults();
        env.serviceCenter = center;
        env.alerts = &alerts;
        env.makeMainWindow = [] { return std::make_unique<MainBenchShellWindow>(); };
        delegate = std::make_unique<KXAppDelegate>(env);
        for (int i = 0; i < kMainBenchRows; ++i) {
            auto record = std::make_shared<KXContactData>();
            record->setJid(mainBenchJid(i));
            record->setNick(mainBenchNick(i));
            record->setType(0);
            record->setStatus(1);
            records[mainBenchJid(i)] = record;
            auto node = BaseNode::init();
            node->setJid(mainBenchJid(i));
            node->setShowname(mainBenchNick(i));
            node->setPresence(1);
            nodes.push_back(node);
        }
    }

    // 200 stored sessions, newest first person 0, no unread.
    void seedSessions() {
        const double now = mainBenchNow();
        for (int i = 0; i < kMainBenchRows; ++i)
            sessions->updateSessionWithJID(mainBenchJid(i), KXMessageData::OneToOne, "hello " + std::to_string(i),
                                           platform::Date{now - 60.0 * i}, 0, mainBenchNick(i));
        // The store's queue has written them when it answers.
        if (sessions->loadSessionList().size() != kMainBenchRows) {
            std::fprintf(stderr, "the sessions were not stored\n");
            std::exit(1);
        }
        QCoreApplication::processEvents();
    }
};

MainBenchWorld& mainBenchWorld() {
    static MainBenchWorld* world = new MainBenchWorld;  // lives as long as the process
    return *world;
}

// The main window's controller, its session list and its window, wired as
// KXMainWindowShell wires them; `load` shows the window (which loads the
// stored sessions) and waits for the rows.
struct MainBenchWindow {
    MainBenchCore core;
    MainBenchSilentPlayer player;
    std::unique_ptr<KXMainWindowController> controller;
    std::unique_ptr<KXSessionListController> list;
    std::unique_ptr<KXMainWindow> window;
    KXSessionListView* listView = nullptr;

    explicit MainBenchWindow(bool load) {
        MainBenchWorld& w = mainBenchWorld();
        KXMainWindowController::Environment env;
        env.serviceCenter = w.center;
        env.core = &core;
        env.appDelegate = w.delegate.get();
        env.soundPlayer = &player;
        env.installCustomIqDelegate = false;
        controller = std::make_unique<KXMainWindowController>(env);
        KXSessionListController::Services services;
        services.alerts = &w.alerts;
        services.contactRecord = [&w](const std::string& jid, std::uint64_t) -> std::shared_ptr<KXContactData> {
            auto found = w.records.find(jid);
            return found == w.records.end() ? nullptr : found->second;
        };
        list = std::make_unique<KXSessionListController>(services);
        window = std::make_unique<KXMainWindow>(*controller);
        listView = new KXSessionListView(list.get());
        window->mainLeftView()->setSessionListView(listView);
        controller->setSessionListController(list.get());
        controller->setWindow(window.get());
        window->resize(1280, 800);
        if (!load) return;
        controller->showWindow();
        kxmainbench::spin([this] { return list->rowCount() == kMainBenchRows; });
        // The first paint and the posted set-up.
        kxmainbench::spin([] { return false; }, 100ms);
    }
    ~MainBenchWindow() {
        controller->setWindow(nullptr);
        controller->setSessionListController(nullptr);
        window.reset();
        list.reset();
        controller.reset();
        QCoreApplication::processEvents();
    }
};

// ---- events from a second thread ----

// `count` events posted as `name` from a second thread into the window,
// loaded or not. Each iteration: the 200 stored sessions, prepare(iteration)
// giving the producer, the window made (and loaded). Done when the window's
// observations have handled every event and, loaded, listed(window) holds.
template <typename Prepare, typename Listed>
void mainBenchFlood(benchmark::State& state, bool load, const char* name, int count, Prepare prepare, Listed listed,
                    const char* failure, bool withAfterLast) {
    MainBenchWorld& w = mainBenchWorld();
    kxmainbench::FloodSamples samples;
    int iteration = 0;
    for (auto _ : state) {
        w.seedSessions();
        std::function<void()> produce = prepare(iteration++);
        MainBenchWindow setup(load);
        if (load && setup.list->rowCount() != kMainBenchRows) {
            state.SkipWithError("the stored sessions did not load");
            break;
        }
        int handled = 0;
        auto& centre = platform::NotificationCenter::defaultCenter();
        // After the window's own observations: counts what they handled.
        const auto token = centre.addObserver(name, [&handled](const platform::Notification&) { ++handled; });
        const kxmainbench::Flood run =
            kxmainbench::flood(produce, [&] { return handled == count && (!load || listed(setup)); });
        centre.removeObserver(token);
        if (!run.finished) {
            state.SkipWithError(failure);
            break;
        }
        samples.add(run);
        state.SetIterationTime(run.wallMs / 1e3);
    }
    samples.report(state, withAfterLast);
}

// ---- messages ----

void mainBenchMessages(benchmark::State& state, bool load) {
    constexpr int kPeers = 100, kEach = 10, kMessages = kPeers * kEach;
    MainBenchWorld& w = mainBenchWorld();
    auto prepare = [&w](int iteration) -> std::function<void()> {
        std::vector<std::shared_ptr<ChatMessage>> stanzas;
        for (int k = 0; k < kMessages; ++k) {
            auto message = ChatMessage::init();
            const int peer = 100 + k % kPeers;
            message->setGuid(std::to_string(iteration) + "-m" + std::to_string(k));
            message->setFromgid(mainBenchJid(peer));
            message->setFromnick(mainBenchNick(peer));
            message->setMessagebody("message " + std::to_string(k) + " of the morning");
            stanzas.push_back(message);
        }
        return [&w, stanzas] {
            for (const auto& stanza : stanzas) w.delegate->OnMessageRecved(stanza);
        };
    };
    auto listed = [](const MainBenchWindow& setup) {
        if (setup.list->allunreadCount() != kMessages || setup.controller->unreadTotal() != kMessages) return false;
        for (int p = 0; p < kPeers; ++p) {
            auto session = setup.list->sessionWithJID(mainBenchJid(100 + p));
            if (!session || session->unreadnum() != kEach) return false;
            if (setup.list->indexWithJID(mainBenchJid(100 + p)) >= kPeers) return false;
        }
        return true;
    };
    mainBenchFlood(state, load, "reviceNewMessage", kMessages, prepare, listed,
                   "not every message was listed with its count", true);
}

void BM_MessagesIntoLoadedWindow(benchmark::State& state) { mainBenchMessages(state, true); }
void BM_MessagesWindowNotLoaded(benchmark::State& state) { mainBenchMessages(state, false); }
BENCHMARK(BM_MessagesIntoLoadedWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_MessagesWindowNotLoaded)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// ---- frames ----

constexpr int kMainBenchFrames = 600;

// Frames of a list: each raises a row of the lower three quarters
// (raise(row, frame)), lets pending events run and repaints the viewport at
// once. Counters: p50_ms, p99_ms, max_ms per frame.
template <typename Raise>
void mainBenchFrames(benchmark::State& state, QWidget* viewport, Raise raise) {
    std::mt19937 random(7);
    std::vector<double> samples;
    int n = 0;
    for (auto _ : state) {
        for (int frame = 0; frame < kMainBenchFrames; ++frame) {
            const int row = 50 + static_cast<int>(random() % (kMainBenchRows - 50));
            const auto start = Clock::now();
            raise(row, n++);
            QCoreApplication::processEvents();
            viewport->repaint();
            samples.push_back(kxmainbench::ms(Clock::now() - start));
        }
    }
    state.counters["frames"] = static_cast<double>(samples.size());
    state.counters["p50_ms"] = kxmainbench::percentile(samples, 0.5);
    state.counters["p99_ms"] = kxmainbench::percentile(samples, 0.99);
    state.counters["max_ms"] = kxmainbench::percentile(samples, 1);
}

void BM_SessionListFrames(benchmark::State& state) {
    MainBenchWorld& w = mainBenchWorld();
    w.seedSessions();
    MainBenchWindow setup(true);
    if (setup.list->rowCount() != kMainBenchRows) {
        state.SkipWithError("the stored sessions did not load");
        return;
    }
    mainBenchFrames(state, setup.listView->tableView()->viewport(), [&setup](int row, int frame) {
        KXMessageData message;
        message.setJid(setup.list->sessionIDList()[static_cast<std::size_t>(row)]->jid().value_or(""));
        message.setChatType(KXMessageData::OneToOne);
        message.setMsgContent("frame " + std::to_string(frame));
        message.setMsgCreateTime(platform::Date{mainBenchNow()});
        setup.list->addMessageToArray(message);
    });
}
BENCHMARK(BM_SessionListFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PlainListViewFrames(benchmark::State& state) {
    MainBenchWorld& w = mainBenchWorld();
    w.seedSessions();
    // The same texts as the session list's rows, in a list of the same size.
    QStringList texts;
    for (int i = 0; i < kMainBenchRows; ++i)
        texts << QString::fromStdString(mainBenchNick(i) + "\nhello " + std::to_string(i));
    QStringListModel model(texts);
    QWidget top;
    top.resize(1280, 800);
    QListView view(&top);
    view.setModel(&model);
    view.setGeometry(0, 40, KXMainWindowController::kLeftPaneWidth, 800 - 40);
    top.show();
    kxmainbench::spin([] { return false; }, 100ms);
    mainBenchFrames(state, view.viewport(), [&model](int row, int frame) {
        const QString name = model.data(model.index(row), Qt::DisplayRole).toString().section('\n', 0, 0);
        model.moveRows(QModelIndex(), row, 1, QModelIndex(), 0);
        model.setData(model.index(0), name + "\nframe " + QString::number(frame));
    });
}
BENCHMARK(BM_PlainListViewFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- presence ----

void mainBenchPresence(benchmark::State& state, bool load) {
    constexpr int kChanges = 5000;
    constexpr std::int32_t kBusy = 4, kOnline = 1;
    MainBenchWorld& w = mainBenchWorld();
    auto prepare = [&w](int) -> std::function<void()> {
        for (auto& node : w.nodes) node->setPresence(kOnline);
        // 25 rounds over the 200 people, alternating; the last is busy.
        return [&w] {
            for (int k = 0; k < kChanges; ++k) {
                const auto& node = w.nodes[static_cast<std::size_t>(k % kMainBenchRows)];
                node->setPresence((k / kMainBenchRows) % 2 == 0 ? kBusy : kOnline);
                w.delegate->OnPresenceChange(node, true);
            }
        };
    };
    auto listed = [](const MainBenchWindow& setup) {
        for (int row = 0; row < setup.list->rowCount(); ++row)
            if (setup.list->data(setup.list->index(row), KXSessionListController::PresenceRole).toLongLong() != kBusy)
                return false;
        return true;
    };
    mainBenchFlood(state, load, "nodePresenceChange", kChanges, prepare, listed, "the changes did not reach every row",
                   false);
}

void BM_PresenceIntoRows(benchmark::State& state) { mainBenchPresence(state, true); }
void BM_PresenceWindowNotLoaded(benchmark::State& state) { mainBenchPresence(state, false); }
BENCHMARK(BM_PresenceIntoRows)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PresenceWindowNotLoaded)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return kxmainbench::runOffscreen(argc, argv); }
