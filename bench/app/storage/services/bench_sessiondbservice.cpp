// The recent-session service on a session store of 5,000 conversations,
// each with a 48x48 PNG head image in the global cache folder (named as
// KXHeadImageHelper names it), each figure beside raw SQLite on a copy of
// the same KXSession.sqlite.
//
// BM_ServiceLoadSessionList: loadSessionList on the main thread (the 200
// newest rows as items with their small head images, which a first load
// had decoded off the main thread, as when the list is shown again). Its
// peers:
// the store's list select alone (BM_RawLoadSessionList) and the select with
// the 200 files decoded one after another on the calling thread
// (BM_RawLoadSessionListWithImages).
//
// BM_ServiceUnreadUpdate: updateSessionWithJID(jid, type, lasMsg, date, name), which
// waits for the store, for random conversations; the peer runs the store's
// upsert as a transaction of its own at synchronous=FULL. The UnderFlood
// forms run the same while a thread hands received messages to the message
// service at 5,000 a second, into a copy of a million-row history (the
// peer: a raw writer with the store's commit rule into its own copy).
//
// Counters: p50_us, p99_us, max_us; flood_per_s and history_commits_per_s
// for the flood runs (--store_shapes adds runs with other synchronous
// levels and commit rules). The head-image worker is stopped: the lookups
// queue their download requests and nothing leaves the process.
#include <benchmark/benchmark.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/storage/kxchathistorystorage.h"
#include "app/storage/kxsessionstorage.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxsessiondbservice.h"
#include "bench/app/storage/storagebenchsupport.h"
#include "core/services/curlproxy.h"
#include "platform/testmainloop.h"

namespace {

using namespace storagebench;

constexpr int kSessions = 5000;
constexpr std::size_t kListed = KXSessionStorage::kMaxListedSessions;
constexpr double kSessionFloodRate = 5000;
constexpr std::size_t kSessionFloodMessages = 100000;
constexpr auto kUpdatePause = std::chrono::milliseconds(1);

const char* const kSessionListSelect =
    "SELECT id, chatjid, content, date, jid, ownerjid, startdate, type, unreadmsg, name "
    "FROM SessionCoreDataStorageObject ORDER BY seq DESC, id DESC LIMIT ?";
const char* const kUnreadUpsert =
    "INSERT INTO SessionCoreDataStorageObject(jid, content, date, unreadmsg, seq) VALUES(?, ?, ?, 1, "
    "(SELECT IFNULL(MAX(seq), 0) + 1 FROM SessionCoreDataStorageObject)) "
    "ON CONFLICT(jid) DO UPDATE SET content = excluded.content, date = excluded.date, "
    "unreadmsg = IFNULL(unreadmsg, 0) + 1, seq = excluded.seq";

// A head image as people have them: a soft gradient with some grain.
QImage headImage(std::mt19937_64& rng) {
    QImage image(48, 48, QImage::Format_ARGB32);
    const int hue = static_cast<int>(rng() % 360);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const int grain = static_cast<int>(rng() % 24);
            image.setPixelColor(x, y, QColor::fromHsv(hue, 60 + (x + y) * 2, 120 + y * 2 + grain));
        }
    }
    return image;
}

struct SessionWorld {
    TempHomeFolder home{"bench-sessiondbservice"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    StoreLogCounter storeLog;
    std::string basePath;
    std::vector<std::string> jids;
    HistoryFile history;
    std::vector<KXMessageData> flood;
    storage::Blob piclist;
    int runs = 0;

    SessionWorld() {
        KXServiceCenter::defualtCenter().setCurrentLoginUserName(kLoginName);
        // Head-image lookups queue downloads; the worker never runs them.
        CurlProxy::instance().stop();
        const std::string baseFolder = home.root() + "/base";
        {
            auto store = KXSessionStorage::openInFolder(baseFolder);
            if (!store || !store->isAvailable()) throw std::runtime_error("the session store does not open");
            basePath = store->databasePath();
            store->flush();
        }
        std::mt19937_64 rng(3);
        {
            RawDatabase db(basePath);
            db.execute("BEGIN IMMEDIATE");
            sqlite3_stmt* insert = db.prepare(
                "INSERT INTO SessionCoreDataStorageObject(chatjid, content, date, jid, ownerjid, startdate, type,"
                " unreadmsg, name) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
            const std::string owner = conversationJid(99999);
            for (int i = 0; i < kSessions; ++i) {
                jids.push_back(conversationJid(i));
                const std::string text = chatText(rng, 40);
                const std::string name = "Person " + std::to_string(i);
                const double date = kHistoryStart + 60.0 * i;
                bindText(insert, 1, "");
                bindText(insert, 2, text);
                sqlite3_bind_double(insert, 3, date);
                bindText(insert, 4, jids.back());
                bindText(insert, 5, owner);
                sqlite3_bind_double(insert, 6, date - 3600);
                sqlite3_bind_int64(insert, 7, static_cast<std::int64_t>(rng() % 10 < 8 ? 0 : 1 + rng() % 2));
                sqlite3_bind_int64(insert, 8, static_cast<std::int64_t>(rng() % 10));
                bindText(insert, 9, name);
                db.run(insert);
            }
            db.execute("COMMIT");
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        makeDurable(basePath);
        // A head image for every conversation, so the list shows one for
        // each row whatever the updates moved to the top.
        std::filesystem::create_directories(KXCoreDataStorage::globalCacheDirectory());
        for (const std::string& jid : jids) {
            const auto path = KXHeadImageHelper::localHeadImagePath(jid, 1);
            if (!path || !headImage(rng).save(QString::fromStdString(*path), "PNG"))
                throw std::runtime_error("cannot write the head image of " + jid);
            makeDurable(*path);
        }
        history = buildHistoryFile(home.root() + "/history");
        flood = receivedMessages(kSessionFloodMessages, 1000, history.lastDate + 60, 21, 0.0002);
        piclist = KXMessageService::archivedPiclist({});
    }

    std::string freshFolder(const std::string& stem) {
        return home.root() + "/runs/" + stem + "-" + std::to_string(++runs);
    }
};

std::unique_ptr<SessionWorld> g_sessionWorld;

SessionWorld& sessionWorld() {
    if (!g_sessionWorld) g_sessionWorld = std::make_unique<SessionWorld>();
    return *g_sessionWorld;
}

// One store and one service on a copy, one raw connection on another.
struct SessionStores {
    std::unique_ptr<KXSessionStorage> store;
    std::unique_ptr<KXSessionDBService> service;
    std::unique_ptr<RawDatabase> raw;
    std::string rawPath;

    SessionStores() {
        SessionWorld& w = sessionWorld();
        const std::string folder = w.freshFolder("sessions");
        copyDatabaseFile(w.basePath, folder + "/store/KXSession.sqlite");
        rawPath = folder + "/raw/KXSession.sqlite";
        copyDatabaseFile(w.basePath, rawPath);
        store = KXSessionStorage::openInFolder(folder + "/store");
        if (!store || !store->isAvailable()) throw std::runtime_error("the session store copy does not open");
        service = std::make_unique<KXSessionDBService>(store.get());
        raw = std::make_unique<RawDatabase>(rawPath);
    }
    ~SessionStores() {
        service.reset();
        store.reset();
    }
};

std::unique_ptr<SessionStores> g_sessionStores;

SessionStores& sessionStores() {
    if (!g_sessionStores) g_sessionStores = std::make_unique<SessionStores>();
    return *g_sessionStores;
}

void reportSamples(benchmark::State& state, const Samples& samples) {
    state.counters["p50_us"] = samples.percentile(0.50);
    state.counters["p99_us"] = samples.percentile(0.99);
    state.counters["max_us"] = samples.max();
}

// ---- the list ----------------------------------------------------------------

void BM_ServiceLoadSessionList(benchmark::State& state) {
    SessionStores& s = sessionStores();
    // The main thread decodes no head image: a first load has them decoded.
    s.service->loadSessionList();
    if (!KXHeadImageHelper::waitForDecodes(std::chrono::seconds(60))) {
        state.SkipWithError("the head images were not decoded");
        return;
    }
    Samples samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::vector<KXSessionItem> items = s.service->loadSessionList();
        const auto spent = Clock::now() - start;
        samples.add(spent);
        state.SetIterationTime(secondsOf(spent));
        if (items.size() != kListed || items.front().headImage().isNull() || items.back().headImage().isNull()) {
            state.SkipWithError("the list is not complete");
            break;
        }
    }
    reportSamples(state, samples);
}
BENCHMARK(BM_ServiceLoadSessionList)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(300);

struct RawSession {
    std::int64_t id = 0;
    std::string chatjid;
    std::string content;
    std::optional<double> date;
    std::string jid;
    std::string ownerjid;
    std::optional<double> startdate;
    std::int64_t type = 0;
    std::int64_t unreadmsg = 0;
    std::string name;
    QImage image;
};

std::vector<RawSession> rawSessionList(RawDatabase& db) {
    sqlite3_stmt* select = db.prepare(kSessionListSelect);
    sqlite3_bind_int64(select, 1, static_cast<std::int64_t>(kListed));
    std::vector<RawSession> sessions;
    while (sqlite3_step(select) == SQLITE_ROW) {
        RawSession session;
        session.id = sqlite3_column_int64(select, 0);
        session.chatjid = columnText(select, 1);
        session.content = columnText(select, 2);
        if (sqlite3_column_type(select, 3) != SQLITE_NULL) session.date = sqlite3_column_double(select, 3);
        session.jid = columnText(select, 4);
        session.ownerjid = columnText(select, 5);
        if (sqlite3_column_type(select, 6) != SQLITE_NULL) session.startdate = sqlite3_column_double(select, 6);
        session.type = sqlite3_column_int64(select, 7);
        session.unreadmsg = sqlite3_column_int64(select, 8);
        session.name = columnText(select, 9);
        sessions.push_back(std::move(session));
    }
    sqlite3_reset(select);
    return sessions;
}

void BM_RawLoadSessionList(benchmark::State& state) {
    SessionStores& s = sessionStores();
    Samples samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto sessions = rawSessionList(*s.raw);
        const auto spent = Clock::now() - start;
        samples.add(spent);
        state.SetIterationTime(secondsOf(spent));
        if (sessions.size() != kListed) {
            state.SkipWithError("the raw list is not complete");
            break;
        }
    }
    reportSamples(state, samples);
}
BENCHMARK(BM_RawLoadSessionList)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(300);

void BM_RawLoadSessionListWithImages(benchmark::State& state) {
    SessionStores& s = sessionStores();
    Samples samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto sessions = rawSessionList(*s.raw);
        for (RawSession& session : sessions) {
            if (const auto path = KXHeadImageHelper::localHeadImagePath(session.jid, 1))
                session.image = QImage(QString::fromStdString(*path));
        }
        const auto spent = Clock::now() - start;
        samples.add(spent);
        state.SetIterationTime(secondsOf(spent));
        if (sessions.size() != kListed || sessions.back().image.isNull()) {
            state.SkipWithError("the raw list with images is not complete");
            break;
        }
    }
    reportSamples(state, samples);
}
BENCHMARK(BM_RawLoadSessionListWithImages)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(300);

// ---- the unread update ---------------------------------------------------------

void BM_ServiceUnreadUpdate(benchmark::State& state) {
    SessionStores& s = sessionStores();
    std::mt19937_64 rng(5);
    Samples samples;
    for (auto _ : state) {
        const std::string& jid = sessionWorld().jids[rng() % kSessions];
        const platform::Date date = KXSessionStorage::currentDate();
        const auto start = Clock::now();
        s.service->updateSessionWithJID(jid, 0, "see you at three", date, "Ann");
        const auto spent = Clock::now() - start;
        samples.add(spent);
        state.SetIterationTime(secondsOf(spent));
    }
    reportSamples(state, samples);
}
BENCHMARK(BM_ServiceUnreadUpdate)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(2000);

void rawUnreadUpdate(RawDatabase& db, const std::string& jid, const std::string& text, platform::Date date) {
    sqlite3_stmt* upsert = db.prepare(kUnreadUpsert);
    bindText(upsert, 1, jid);
    bindText(upsert, 2, text);
    sqlite3_bind_double(upsert, 3, date.secondsSinceReference);
    db.run(upsert);
}

void BM_RawUnreadUpdate(benchmark::State& state) {
    SessionStores& s = sessionStores();
    std::mt19937_64 rng(5);
    Samples samples;
    for (auto _ : state) {
        const std::string& jid = sessionWorld().jids[rng() % kSessions];
        const platform::Date date = KXSessionStorage::currentDate();
        const auto start = Clock::now();
        rawUnreadUpdate(*s.raw, jid, "see you at three", date);
        const auto spent = Clock::now() - start;
        samples.add(spent);
        state.SetIterationTime(secondsOf(spent));
    }
    reportSamples(state, samples);
}
BENCHMARK(BM_RawUnreadUpdate)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(2000);

// ---- the unread update while messages arrive -------------------------------------

// Arg: 0 both stores as they open (synchronous=FULL); 1 the history store
// at NORMAL; 2 the session store at NORMAL (put back after the run).
void BM_ServiceUnreadUpdateUnderFlood(benchmark::State& state) {
    SessionWorld& w = sessionWorld();
    SessionStores& s = sessionStores();
    const std::string folder = w.freshFolder("service-history");
    copyDatabaseFile(w.history.path, folder + "/KXChatHistory.sqlite");
    auto history = KXChatHistoryStorage::openInFolder(folder);
    if (!history || !history->isAvailable()) {
        state.SkipWithError("the history store does not open");
        return;
    }
    if ((state.range(0) == 1 && !setStoreSynchronousNormal(*history)) ||
        (state.range(0) == 2 && !setStoreSynchronousNormal(*s.store))) {
        state.SkipWithError("synchronous=NORMAL was refused");
        return;
    }
    KXMessageService messages(history.get());
    std::vector<KXMessageData> flood = w.flood;
    std::mt19937_64 rng(6);
    Samples samples;
    {
        CommitCounter commits(*history);
        PacedFeeder feeder(flood.size(), kSessionFloodRate,
                           [&](std::size_t i, bool) { messages.reviceMessage(flood[i]); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto started = Clock::now();
        for (auto _ : state) {
            const std::string& jid = w.jids[rng() % kSessions];
            const platform::Date date = KXSessionStorage::currentDate();
            const auto start = Clock::now();
            s.service->updateSessionWithJID(jid, 0, "see you at three", date, "Ann");
            const auto spent = Clock::now() - start;
            samples.add(spent);
            state.SetIterationTime(secondsOf(spent));
            std::this_thread::sleep_for(kUpdatePause);
        }
        const double seconds = secondsOf(Clock::now() - started);
        feeder.stop();
        state.counters["flood_per_s"] = feeder.rate();
        state.counters["history_commits_per_s"] = static_cast<double>(commits.commits()) / seconds;
    }
    history.reset();
    TempFolder::remove(folder);
    if (state.range(0) == 2) {
        s.store->executeBlock([](storage::Database& db) {
            db.execute("RELEASE kx_job");
            db.execute("PRAGMA synchronous=FULL");
            db.execute("SAVEPOINT kx_job");
        });
    }
    reportSamples(state, samples);
}
BENCHMARK(BM_ServiceUnreadUpdateUnderFlood)->Arg(0)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3000);

// Args: the writer's synchronous level (0 FULL, 1 NORMAL), its commit rule
// (0 the store's, 1 only after 500 rows or 20 ms), and the session
// connection's level (0 FULL, 1 NORMAL).
void BM_RawUnreadUpdateUnderFlood(benchmark::State& state) {
    SessionWorld& w = sessionWorld();
    const auto sync = state.range(0) != 0 ? RawDatabase::Sync::Normal : RawDatabase::Sync::Full;
    const bool commitWhenIdle = state.range(1) == 0;
    std::unique_ptr<RawDatabase> normalSessions;
    if (state.range(2) != 0)
        normalSessions = std::make_unique<RawDatabase>(sessionStores().rawPath, RawDatabase::Sync::Normal);
    SessionStores& s = sessionStores();
    const std::string folder = w.freshFolder("raw-history");
    const std::string path = folder + "/KXChatHistory.sqlite";
    copyDatabaseFile(w.history.path, path);
    std::mt19937_64 rng(6);
    Samples samples;
    {
        RawGroupWriter writer(path, sync, commitWhenIdle);
        PacedFeeder feeder(w.flood.size(), kSessionFloodRate,
                           [&](std::size_t i, bool nextDue) { writer.write(w.flood[i], w.piclist, nextDue); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto started = Clock::now();
        for (auto _ : state) {
            const std::string& jid = w.jids[rng() % kSessions];
            const platform::Date date = KXSessionStorage::currentDate();
            const auto start = Clock::now();
            rawUnreadUpdate(normalSessions ? *normalSessions : *s.raw, jid, "see you at three", date);
            const auto spent = Clock::now() - start;
            samples.add(spent);
            state.SetIterationTime(secondsOf(spent));
            std::this_thread::sleep_for(kUpdatePause);
        }
        const double seconds = secondsOf(Clock::now() - started);
        feeder.stop();
        writer.finish();
        state.counters["flood_per_s"] = feeder.rate();
        state.counters["history_commits_per_s"] = static_cast<double>(writer.commits()) / seconds;
    }
    TempFolder::remove(folder);
    reportSamples(state, samples);
}
BENCHMARK(BM_RawUnreadUpdateUnderFlood)
    ->Args({0, 0, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(3000);

// --store_shapes adds the runs that explain the figure under flood: the
// history store or the session store at synchronous=NORMAL, and raw peers
// with the writer at NORMAL, the writer committing only every 500 rows or
// 20 ms, or the session connection at NORMAL.
void registerStoreShapes() {
    benchmark::RegisterBenchmark("BM_ServiceUnreadUpdateUnderFlood", BM_ServiceUnreadUpdateUnderFlood)
        ->Arg(1)
        ->Arg(2)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(3000);
    benchmark::RegisterBenchmark("BM_RawUnreadUpdateUnderFlood", BM_RawUnreadUpdateUnderFlood)
        ->Args({1, 0, 0})
        ->Args({0, 1, 0})
        ->Args({0, 0, 1})
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(3000);
}

}  // namespace

int main(int argc, char** argv) {
    if (storagebench::takeFlag(argc, argv, "--store_shapes")) registerStoreShapes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The stores close before their folder goes.
    g_sessionStores.reset();
    if (g_sessionWorld && g_sessionWorld->storeLog.lines() > 0)
        std::fprintf(stderr, "the stores logged %d lines\n", g_sessionWorld->storeLog.lines());
    g_sessionWorld.reset();
    return 0;
}
