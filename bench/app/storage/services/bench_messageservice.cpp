// The message service on a chat history of a million one-to-one rows
// (1,000 conversations, KXChatHistory.sqlite in the store's schema, made once
// per program run with raw SQLite and copied for each run), each figure
// beside raw SQLite on a copy of the same file.
//
// Durable insert: 100,000 received 200-byte messages over the 1,000
// conversations through reviceMessage, timed from the first call until the
// store's commit observer reports the last of them committed. Counters:
// rows_per_s, commits_per_s, call_p50_us / call_p99_us / call_max_us (the
// caller's time in each reviceMessage), caller_s (the caller's whole loop),
// faults_per_call (page faults while the caller ran) and vs_raw (rows_per_s
// over the raw peer's). The raw peer enciphers the same rows with
// KXStoredCipher and inserts them with one prepared statement in one
// transaction (cipher_share: the part of its time spent enciphering). /0
// runs at the store's synchronous=FULL, /1 at NORMAL on both sides.
// --store_shapes adds the runs that show where the difference comes from.
//
// Paging: the newest page of 15 through loadHistoryMessageWithJid (after
// resetMessageOffsetWithJID) on the main thread, deciphered; pages at offsets
// 1,000 and 10,000 of the ten deep conversations (25,000 rows each: the pages
// before are loaded untimed, then one is timed). The raw peer runs the
// store's page select (ORDER BY seq DESC, id DESC LIMIT 15 OFFSET n on the
// page index) and deciphers; BM_RawPageAfterKey reads the same page from the
// last row handed out instead of an offset. Under flood, a thread calls
// reviceMessage at 5,000 a second while the main thread pages (2 ms between
// loads); its raw peer is a writer thread with the store's commit rule on
// its copy and a second connection reading pages there. Paging counters:
// p50_us, p99_us, max_us; offset; flood_per_s and commits_per_s under flood.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/storage/kxchathistorystorage.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "bench/app/storage/storagebenchsupport.h"
#include "platform/testmainloop.h"

namespace {

using namespace storagebench;
using Kind = KXChatHistoryStorage::Kind;

constexpr std::size_t kIncoming = 100000;
constexpr int kConversations = 1000;
constexpr int kDeepConversations = 10;
constexpr std::int64_t kPageSize = 15;
constexpr double kFloodRate = 5000;
constexpr std::size_t kFloodMessages = 120000;
constexpr auto kFloodPause = std::chrono::milliseconds(2);

struct HistoryWorld {
    TempHomeFolder home{"bench-messageservice"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    StoreLogCounter storeLog;
    HistoryFile base;
    std::vector<KXMessageData> incoming;
    std::vector<KXMessageData> flood;
    storage::Blob piclist;
    int runs = 0;
    // Raw rows per second by synchronous level, for vs_raw.
    double rawRowsPerSecond[2] = {0, 0};

    HistoryWorld() {
        KXServiceCenter::defualtCenter().setCurrentLoginUserName(kLoginName);
        HistoryShape shape;
        shape.conversations = kConversations;
        shape.deepConversations = kDeepConversations;
        base = buildHistoryFile(home.root() + "/base", shape);
        std::fprintf(stderr, "history of %d rows made in %.1f s, %.0f MB\n", shape.rows, base.buildSeconds,
                     fileMegabytes(base.path));
        incoming = receivedMessages(kIncoming, kConversations, base.lastDate + 60, 11);
        flood = receivedMessages(kFloodMessages, kConversations, base.lastDate + 1e5, 12, 0.0002);
        piclist = KXMessageService::archivedPiclist({});
    }

    std::string freshFolder(const std::string& stem) {
        return home.root() + "/runs/" + stem + "-" + std::to_string(++runs);
    }
};

std::unique_ptr<HistoryWorld> g_historyWorld;

HistoryWorld& historyWorld() {
    if (!g_historyWorld) g_historyWorld = std::make_unique<HistoryWorld>();
    return *g_historyWorld;
}

// Page faults of the process so far (the queue's thread touches little
// memory while the caller runs, so these are mostly the caller's).
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

std::int64_t rowsAfter(RawDatabase& db, std::int64_t lastRowId) {
    return db.integer("SELECT count(*) FROM ChatHistoryCoreDataStorageObject WHERE id > " + std::to_string(lastRowId));
}

// ---- durable insert ------------------------------------------------------------

// Args: synchronous level (0 FULL, 1 NORMAL), rows per transaction (0: all
// in one), WAL pages between automatic checkpoints (0: SQLite's 1,000).
void BM_RawDurableInsert(benchmark::State& state) {
    HistoryWorld& w = historyWorld();
    const bool normal = state.range(0) != 0;
    const auto batchRows = static_cast<std::size_t>(state.range(1));
    const std::int64_t checkpointPages = state.range(2);
    const std::int64_t cacheKiB = state.range(3);
    double seconds = 0;
    double cipherSeconds = 0;
    std::size_t commits = 0;
    for (auto _ : state) {
        const std::string folder = w.freshFolder("raw-insert");
        const std::string path = folder + "/KXChatHistory.sqlite";
        copyDatabaseFile(w.base.path, path);
        double elapsed = 0;
        {
            RawDatabase db(path, normal ? RawDatabase::Sync::Normal : RawDatabase::Sync::Full);
            if (checkpointPages > 0) db.execute("PRAGMA wal_autocheckpoint=" + std::to_string(checkpointPages));
            if (cacheKiB > 0) db.execute("PRAGMA cache_size=-" + std::to_string(cacheKiB));
            sqlite3_stmt* insert = db.prepare(kRawChatInsert);
            const std::string key = historyKeyText();
            Clock::duration cipher{};
            std::size_t inBatch = 0;
            const auto start = Clock::now();
            db.execute("BEGIN IMMEDIATE");
            for (const KXMessageData& message : w.incoming) {
                const auto cipherStart = Clock::now();
                const std::string content = KXStoredCipher::encipherWithPrefix(*message.msgContent(), key);
                cipher += Clock::now() - cipherStart;
                bindReceivedRow(insert, message, content, w.piclist);
                db.run(insert);
                if (batchRows > 0 && ++inBatch == batchRows) {
                    db.execute("COMMIT");
                    db.execute("BEGIN IMMEDIATE");
                    inBatch = 0;
                    ++commits;
                }
            }
            db.execute("COMMIT");
            ++commits;
            elapsed = secondsOf(Clock::now() - start);
            cipherSeconds += secondsOf(cipher);
            if (rowsAfter(db, w.base.lastRowId) != static_cast<std::int64_t>(kIncoming))
                state.SkipWithError("the raw peer did not insert every row");
        }
        TempFolder::remove(folder);
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    const double rows = static_cast<double>(state.iterations()) * kIncoming;
    if (batchRows == 0 && checkpointPages == 0 && cacheKiB == 0) w.rawRowsPerSecond[normal ? 1 : 0] = rows / seconds;
    state.counters["rows_per_s"] = rows / seconds;
    state.counters["commits_per_s"] = static_cast<double>(commits) / seconds;
    state.counters["cipher_share"] = cipherSeconds / seconds;
}
// The peers of the service's figures: every row in one transaction. main()
// adds the store's commit shape on request (see there).
BENCHMARK(BM_RawDurableInsert)
    ->Args({0, 0, 0, 0})
    ->Args({1, 0, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// Args: synchronous level (0 FULL, 1 NORMAL), then, for the store-shape
// runs, WAL pages between automatic checkpoints and the page cache in KiB
// set on the store's connection (0: the store's own settings).
void BM_ServiceDurableInsert(benchmark::State& state) {
    HistoryWorld& w = historyWorld();
    const bool normal = state.range(0) != 0;
    const std::int64_t checkpointPages = state.range(1);
    const std::int64_t cacheKiB = state.range(2);
    Samples calls;
    double seconds = 0;
    double callerSeconds = 0;
    double callerFaults = 0;
    std::size_t commits = 0;
    for (auto _ : state) {
        const std::string folder = w.freshFolder("service-insert");
        copyDatabaseFile(w.base.path, folder + "/KXChatHistory.sqlite");
        auto store = KXChatHistoryStorage::openInFolder(folder);
        if (!store || !store->isAvailable()) {
            state.SkipWithError("the history store does not open");
            break;
        }
        if (normal && !setStoreSynchronousNormal(*store)) {
            state.SkipWithError("synchronous=NORMAL was refused");
            break;
        }
        if (checkpointPages > 0 || cacheKiB > 0) {
            store->executeBlock([&](storage::Database& db) {
                if (checkpointPages > 0) db.execute("PRAGMA wal_autocheckpoint=" + std::to_string(checkpointPages));
                if (cacheKiB > 0) db.execute("PRAGMA cache_size=-" + std::to_string(cacheKiB));
            });
        }
        if (storeSynchronousLevel(*store) != (normal ? "1" : "2")) {
            state.SkipWithError("the store runs at another synchronous level");
            break;
        }
        std::vector<KXMessageData> messages = w.incoming;
        KXMessageService service(store.get());
        std::optional<Clock::time_point> lastCommit;
        Clock::time_point start;
        {
            CommitCounter counter(*store);
            const long faultsBefore = minorFaults();
            start = Clock::now();
            for (KXMessageData& message : messages) {
                const auto callStart = Clock::now();
                service.reviceMessage(message);
                calls.add(Clock::now() - callStart);
            }
            callerSeconds += secondsOf(Clock::now() - start);
            callerFaults += static_cast<double>(minorFaults() - faultsBefore);
            lastCommit = counter.waitForJobs(messages.size());
            commits += counter.commits();
        }
        if (!lastCommit) {
            state.SkipWithError("the inserts were not all committed");
            break;
        }
        const double elapsed = secondsOf(*lastCommit - start);
        std::int64_t stored = 0;
        store->executeBlock([&](storage::Database& db) {
            stored = db.queryInteger("SELECT count(*) FROM ChatHistoryCoreDataStorageObject WHERE id > " +
                                     std::to_string(w.base.lastRowId));
        });
        if (stored != static_cast<std::int64_t>(kIncoming)) state.SkipWithError("a received message is missing");
        store.reset();
        TempFolder::remove(folder);
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    if (seconds <= 0) return;
    const double rows = static_cast<double>(state.iterations()) * kIncoming;
    state.counters["rows_per_s"] = rows / seconds;
    state.counters["commits_per_s"] = static_cast<double>(commits) / seconds;
    state.counters["call_p50_us"] = calls.percentile(0.50);
    state.counters["call_p99_us"] = calls.percentile(0.99);
    state.counters["call_max_us"] = calls.max();
    state.counters["caller_s"] = callerSeconds / static_cast<double>(state.iterations());
    state.counters["faults_per_call"] = callerFaults / rows;
    const double raw = w.rawRowsPerSecond[normal ? 1 : 0];
    if (raw > 0) state.counters["vs_raw"] = rows / seconds / raw;
}
BENCHMARK(BM_ServiceDurableInsert)
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// ---- paging ----------------------------------------------------------------------

// One copy for the service's store and one for the raw peer, kept for every
// paging benchmark; the flood runs come last and add rows to both.
struct PagingWorld {
    std::string storeFolder;
    std::string rawPath;
    std::unique_ptr<KXChatHistoryStorage> store;
    std::unique_ptr<KXMessageService> service;
    std::unique_ptr<RawDatabase> raw;

    PagingWorld() {
        HistoryWorld& w = historyWorld();
        storeFolder = w.home.root() + "/paging/store";
        copyDatabaseFile(w.base.path, storeFolder + "/KXChatHistory.sqlite");
        rawPath = w.home.root() + "/paging/raw/KXChatHistory.sqlite";
        copyDatabaseFile(w.base.path, rawPath);
        store = KXChatHistoryStorage::openInFolder(storeFolder);
        if (!store || !store->isAvailable()) throw std::runtime_error("the paging store does not open");
        service = std::make_unique<KXMessageService>(store.get());
        raw = std::make_unique<RawDatabase>(rawPath);
    }
    ~PagingWorld() {
        service.reset();
        store.reset();
        raw.reset();
    }
};

std::unique_ptr<PagingWorld> g_pagingWorld;

PagingWorld& pagingWorld() {
    if (!g_pagingWorld) g_pagingWorld = std::make_unique<PagingWorld>();
    return *g_pagingWorld;
}

// A page as the raw peer hands it out: the rows newest first, each content
// deciphered.
struct RawPageRow {
    KXChatHistoryRecord record;
    std::optional<std::string> text;
};

std::vector<RawPageRow> readRawPage(sqlite3_stmt* statement, const std::string& key) {
    std::vector<RawPageRow> page;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        RawPageRow row;
        row.record.id = sqlite3_column_int64(statement, 0);
        row.record.msgid = columnText(statement, 1);
        row.record.jid = columnText(statement, 2);
        row.record.date = platform::Date{sqlite3_column_double(statement, 5)};
        row.record.content = columnText(statement, 6);
        row.record.isSelfSender = sqlite3_column_int64(statement, 7) != 0;
        if (sqlite3_column_type(statement, 9) != SQLITE_NULL) {
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 9));
            row.record.piclist.assign(bytes, bytes + sqlite3_column_bytes(statement, 9));
        }
        row.record.picserver = columnText(statement, 10);
        row.record.senderName = columnText(statement, 11);
        row.record.messageType = sqlite3_column_int64(statement, 12);
        row.record.seq = sqlite3_column_int64(statement, 13);
        row.text = KXStoredCipher::decipherWithPrefix(row.record.content, key);
        page.push_back(std::move(row));
    }
    sqlite3_reset(statement);
    return page;
}

std::vector<RawPageRow> rawPage(RawDatabase& db, const std::string& jid, std::int64_t offset) {
    sqlite3_stmt* statement = db.prepare(KXChatHistoryStorage::pageQuery(Kind::Chat));
    bindText(statement, 1, jid);
    sqlite3_bind_int64(statement, 2, kPageSize);
    sqlite3_bind_int64(statement, 3, offset);
    auto page = readRawPage(statement, historyKeyText());
    sqlite3_clear_bindings(statement);
    return page;
}

bool pageIsComplete(const std::vector<KXMessageData>& page) {
    return page.size() == static_cast<std::size_t>(kPageSize) && page.front().msgContent() &&
           page.back().msgContent() && page.back().msgContent()->size() == kMessageBytes;
}

bool rawPageIsComplete(const std::vector<RawPageRow>& page) {
    return page.size() == static_cast<std::size_t>(kPageSize) && page.front().text &&
           page.back().text->size() == kMessageBytes;
}

void reportPercentiles(benchmark::State& state, const Samples& samples) {
    state.counters["p50_us"] = samples.percentile(0.50);
    state.counters["p99_us"] = samples.percentile(0.99);
    state.counters["max_us"] = samples.max();
}

void BM_ServicePageNewest(benchmark::State& state) {
    PagingWorld& p = pagingWorld();
    HistoryWorld& w = historyWorld();
    Samples samples;
    int n = 0;
    for (auto _ : state) {
        const std::string jid = conversationJid(n++ % kConversations);
        p.service->resetMessageOffsetWithJID(jid);
        const auto start = Clock::now();
        const auto page = p.service->loadHistoryMessageWithJid(jid, kPageSize);
        const auto spent = Clock::now() - start;
        samples.add(spent);
        state.SetIterationTime(secondsOf(spent));
        if (!pageIsComplete(page)) {
            state.SkipWithError("a newest page is not complete");
            break;
        }
        // The page notifications the service posts to the main loop.
        if (n % 64 == 0) w.loop.runPending();
    }
    w.loop.runPending();
    reportPercentiles(state, samples);
}
BENCHMARK(BM_ServicePageNewest)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3000);

void BM_RawPageNewest(benchmark::State& state) {
    PagingWorld& p = pagingWorld();
    Samples samples;
    int n = 0;
    for (auto _ : state) {
        const std::string jid = conversationJid(n++ % kConversations);
        const auto start = Clock::now();
        const auto page = rawPage(*p.raw, jid, 0);
        const auto spent = Clock::now() - start;
        samples.add(spent);
        state.SetIterationTime(secondsOf(spent));
        if (!rawPageIsComplete(page)) {
            state.SkipWithError("a raw newest page is not complete");
            break;
        }
    }
    reportPercentiles(state, samples);
}
BENCHMARK(BM_RawPageNewest)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3000);

// Pages loaded before the timed one: the timed page starts at the first
// multiple of 15 at or past the offset.
std::int64_t pagesBefore(std::int64_t offset) { return (offset + kPageSize - 1) / kPageSize; }

void BM_ServicePageAtOffset(benchmark::State& state) {
    PagingWorld& p = pagingWorld();
    HistoryWorld& w = historyWorld();
    const std::int64_t before = pagesBefore(state.range(0));
    Samples samples;
    int n = 0;
    for (auto _ : state) {
        const std::string jid = conversationJid(n++ % kDeepConversations);
        p.service->resetMessageOffsetWithJID(jid);
        for (std::int64_t i = 0; i < before; ++i) p.service->loadHistoryMessageWithJid(jid, kPageSize);
        w.loop.runPending();
        const auto start = Clock::now();
        const auto page = p.service->loadHistoryMessageWithJid(jid, kPageSize);
        const auto spent = Clock::now() - start;
        samples.add(spent);
        state.SetIterationTime(secondsOf(spent));
        if (!pageIsComplete(page)) {
            state.SkipWithError("a deep page is not complete");
            break;
        }
    }
    w.loop.runPending();
    reportPercentiles(state, samples);
    state.counters["offset"] = static_cast<double>(before * kPageSize);
}
BENCHMARK(BM_ServicePageAtOffset)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(60);

// The pages before the timed one are read as the service reads them
// (untimed), so the peer's page cache holds what the store's holds.
void BM_RawPageAtOffset(benchmark::State& state) {
    PagingWorld& p = pagingWorld();
    const std::int64_t before = pagesBefore(state.range(0));
    Samples samples;
    int n = 0;
    for (auto _ : state) {
        const std::string jid = conversationJid(n++ % kDeepConversations);
        for (std::int64_t i = 0; i < before; ++i) rawPage(*p.raw, jid, i * kPageSize);
        const auto start = Clock::now();
        const auto page = rawPage(*p.raw, jid, before * kPageSize);
        const auto spent = Clock::now() - start;
        samples.add(spent);
        state.SetIterationTime(secondsOf(spent));
        if (!rawPageIsComplete(page)) {
            state.SkipWithError("a raw deep page is not complete");
            break;
        }
    }
    reportPercentiles(state, samples);
    state.counters["offset"] = static_cast<double>(before * kPageSize);
}
BENCHMARK(BM_RawPageAtOffset)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(60);

// The same page read from the last row handed out (seq, id) instead of
// counting past the rows before it; the pages before are read the same way,
// untimed.
void BM_RawPageAfterKey(benchmark::State& state) {
    PagingWorld& p = pagingWorld();
    const std::int64_t before = pagesBefore(state.range(0));
    const std::string select = KXChatHistoryStorage::pageQuery(Kind::Chat);
    // The page select with "(seq, id) < (?, ?)" in place of the offset.
    const std::string query =
        select.substr(0, select.find(" ORDER BY")) + " AND (seq, id) < (?, ?) ORDER BY seq DESC, id DESC LIMIT ?";
    auto pageAfter = [&](const std::string& jid, std::int64_t seq, std::int64_t id) {
        sqlite3_stmt* statement = p.raw->prepare(query);
        bindText(statement, 1, jid);
        sqlite3_bind_int64(statement, 2, seq);
        sqlite3_bind_int64(statement, 3, id);
        sqlite3_bind_int64(statement, 4, kPageSize);
        return readRawPage(statement, historyKeyText());
    };
    Samples samples;
    int n = 0;
    for (auto _ : state) {
        const std::string jid = conversationJid(n++ % kDeepConversations);
        std::int64_t seq = std::numeric_limits<std::int64_t>::max();
        std::int64_t id = 0;
        for (std::int64_t i = 0; i < before; ++i) {
            const auto page = pageAfter(jid, seq, id);
            if (page.empty()) break;
            seq = page.back().record.seq;
            id = page.back().record.id;
        }
        const auto start = Clock::now();
        const auto page = pageAfter(jid, seq, id);
        const auto spent = Clock::now() - start;
        samples.add(spent);
        state.SetIterationTime(secondsOf(spent));
        if (!rawPageIsComplete(page)) {
            state.SkipWithError("a raw keyed page is not complete");
            break;
        }
    }
    reportPercentiles(state, samples);
    state.counters["offset"] = static_cast<double>(before * kPageSize);
}
BENCHMARK(BM_RawPageAfterKey)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(60);

// ---- paging while messages arrive ------------------------------------------------

void BM_ServicePageNewestUnderFlood(benchmark::State& state) {
    PagingWorld& p = pagingWorld();
    HistoryWorld& w = historyWorld();
    std::vector<KXMessageData> flood = w.flood;
    Samples samples;
    std::size_t commits = 0;
    double floodRate = 0;
    {
        CommitCounter counter(*p.store);
        PacedFeeder feeder(flood.size(), kFloodRate, [&](std::size_t i, bool) { p.service->reviceMessage(flood[i]); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto started = Clock::now();
        int n = 0;
        for (auto _ : state) {
            const std::string jid = conversationJid(n++ % kConversations);
            p.service->resetMessageOffsetWithJID(jid);
            const auto start = Clock::now();
            const auto page = p.service->loadHistoryMessageWithJid(jid, kPageSize);
            const auto spent = Clock::now() - start;
            samples.add(spent);
            state.SetIterationTime(secondsOf(spent));
            if (page.size() != static_cast<std::size_t>(kPageSize)) {
                state.SkipWithError("a page under flood is not complete");
                break;
            }
            if (n % 64 == 0) w.loop.runPending();
            std::this_thread::sleep_for(kFloodPause);
        }
        const double seconds = secondsOf(Clock::now() - started);
        feeder.stop();
        floodRate = feeder.rate();
        commits = counter.commits();
        state.counters["commits_per_s"] = static_cast<double>(commits) / seconds;
    }
    p.store->flush();
    w.loop.runPending();
    reportPercentiles(state, samples);
    state.counters["flood_per_s"] = floodRate;
}
BENCHMARK(BM_ServicePageNewestUnderFlood)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1500);

void BM_RawPageNewestUnderFlood(benchmark::State& state) {
    PagingWorld& p = pagingWorld();
    HistoryWorld& w = historyWorld();
    Samples samples;
    double floodRate = 0;
    {
        RawGroupWriter writer(p.rawPath, RawDatabase::Sync::Full);
        PacedFeeder feeder(w.flood.size(), kFloodRate,
                           [&](std::size_t i, bool nextDue) { writer.write(w.flood[i], w.piclist, nextDue); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto started = Clock::now();
        int n = 0;
        for (auto _ : state) {
            const std::string jid = conversationJid(n++ % kConversations);
            const auto start = Clock::now();
            const auto page = rawPage(*p.raw, jid, 0);
            const auto spent = Clock::now() - start;
            samples.add(spent);
            state.SetIterationTime(secondsOf(spent));
            if (page.size() != static_cast<std::size_t>(kPageSize)) {
                state.SkipWithError("a raw page under flood is not complete");
                break;
            }
            std::this_thread::sleep_for(kFloodPause);
        }
        const double seconds = secondsOf(Clock::now() - started);
        feeder.stop();
        writer.finish();
        floodRate = feeder.rate();
        state.counters["commits_per_s"] = static_cast<double>(writer.commits()) / seconds;
    }
    reportPercentiles(state, samples);
    state.counters["flood_per_s"] = floodRate;
}
BENCHMARK(BM_RawPageNewestUnderFlood)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1500);

// --store_shapes adds the runs that explain the durable-insert figure: raw
// SQLite committing every 500 rows as the store does (with SQLite's
// checkpoints, with checkpoints every 10,000 WAL pages, with a 64 MB page
// cache, both, and 5,000 rows a commit), and the service with the store's
// connection set to checkpoints every 10,000 pages and a 64 MB page cache, and
// with the 64 MB page cache alone (the store holds 8 MB).
void registerStoreShapes() {
    auto* raw = benchmark::RegisterBenchmark("BM_RawDurableInsert", BM_RawDurableInsert);
    for (const auto& args : std::vector<std::vector<std::int64_t>>{
             {0, 500, 0, 0}, {0, 500, 10000, 0}, {0, 500, 0, 65536}, {0, 500, 10000, 65536}, {0, 5000, 0, 0}})
        raw->Args(args);
    raw->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    benchmark::RegisterBenchmark("BM_ServiceDurableInsert", BM_ServiceDurableInsert)
        ->Args({0, 10000, 65536})
        ->Args({0, 0, 65536})
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (storagebench::takeFlag(argc, argv, "--store_shapes")) registerStoreShapes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The stores close before their folder goes.
    g_pagingWorld.reset();
    if (g_historyWorld && g_historyWorld->storeLog.lines() > 0)
        std::fprintf(stderr, "the stores logged %d lines\n", g_historyWorld->storeLog.lines());
    g_historyWorld.reset();
    return 0;
}
