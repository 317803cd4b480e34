// The contact service with 50,000 people, each figure beside raw SQLite on
// a copy of the same KXContact.sqlite.
//
// BM_ServicePresenceChanges: 50,000 presence changes through
// handlePresenceChange, each with a contact leaf (BaseNode::initLeaf) whose
// name, title, telephone, mobile, fax and signature are set; the core has no
// login, so each change only enciphers the five fields and queues the
// store's upsert. Counters: call_p50_us / call_p99_us (main-thread time of
// one change), main_ms (all of them), committed_ms (first call until the
// commit observer reports the last upsert durable), commits, file_MB after
// the store's flush. The peer enciphers the same fields with KXStoredCipher
// and runs the store's upsert in one transaction.
//
// BM_ServiceFirstAssembly: getContactWithJid(jid, 0) once for each of the
// 50,000 people, with an empty cache. The assembly fills a person from the
// core only while the core holds a client: the program logs the core in to
// a loopback listener that accepts and never answers, so a client exists
// (connecting) and no byte leaves the machine. Each person has a roster node
// with a name and a presence but no title or numbers, so the assembly reads
// the person's stored row and deciphers the title, telephone and mobile;
// it also queues one vCard request (never sent: the stream never comes up)
// and looks for two head-image files (there are none; the download worker
// is stopped). Counters: p50_us, p99_us, total_ms. The peer selects each
// row by its JID with the store's select and deciphers the same three
// fields. Between the two, BM_StoreContactReads is the store's part alone
// (contactWithJID and the three fields deciphered) and BM_StoreRoundTrip an
// empty job waited for on the store's queue.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/storage/kxcontactstorage.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/kxstoredcipher.h"
#include "app/storage/services/kxcontactservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "bench/app/storage/storagebenchsupport.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/services/curlproxy.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"

namespace {

using namespace storagebench;

constexpr int kPeople = 50000;

const char* const kContactUpsert =
    "INSERT INTO ContactCoreDataStorageObject(jid, department, title, email, telephone, mobile, "
    "sigintext, name, fax) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(jid) DO UPDATE SET "
    "department = excluded.department, title = excluded.title, email = excluded.email, "
    "telephone = excluded.telephone, mobile = excluded.mobile, sigintext = excluded.sigintext, "
    "name = excluded.name, fax = excluded.fax";
const char* const kContactSelect =
    "SELECT id, jid, department, title, email, telephone, mobile, sigintext, name, fax "
    "FROM ContactCoreDataStorageObject WHERE jid = ?";

// Accepts connections (the kernel completes them) and never reads or
// answers: the core's client stays connecting for as long as it lives.
class SilentLoopbackListener {
public:
    SilentLoopbackListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 8) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback listener");
        m_port = ntohs(address.sin_port);
    }
    ~SilentLoopbackListener() { ::close(m_fd); }
    SilentLoopbackListener(const SilentLoopbackListener&) = delete;
    SilentLoopbackListener& operator=(const SilentLoopbackListener&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

std::string personField(const char* kind, int index) { return std::string(kind) + " " + std::to_string(index); }

struct ContactWorld {
    TempHomeFolder home{"bench-contactservice"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    StoreLogCounter storeLog;
    std::vector<std::string> jids;
    std::vector<std::shared_ptr<BaseNode>> leaves;
    std::string emptyFile;
    int runs = 0;

    ContactWorld() {
        KXServiceCenter::defualtCenter().setCurrentLoginUserName(kLoginName);
        // Head-image lookups queue downloads; the worker never runs them.
        CurlProxy::instance().stop();
        for (int i = 0; i < kPeople; ++i) {
            jids.push_back(conversationJid(i));
            auto leaf = BaseNode::initLeaf();
            leaf->setJid(jids.back());
            leaf->setShowname(personField("Person", i));
            leaf->setTitle(personField("Engineer grade", i % 12));
            leaf->setTel("010-5555" + std::to_string(1000 + i % 9000));
            leaf->setMobi("139" + std::to_string(10000000 + i));
            leaf->setFax("010-6666" + std::to_string(1000 + i % 9000));
            leaf->setSignature("Back on Monday " + std::to_string(i));
            leaf->setPresence(1);
            leaves.push_back(std::move(leaf));
        }
        const std::string folder = home.root() + "/empty";
        auto store = KXContactStorage::openInFolder(folder);
        if (!store || !store->isAvailable()) throw std::runtime_error("the contact store does not open");
        emptyFile = store->databasePath();
        store->flush();
    }

    std::string freshFolder(const std::string& stem) {
        return home.root() + "/runs/" + stem + "-" + std::to_string(++runs);
    }
};

std::unique_ptr<ContactWorld> g_contactWorld;

ContactWorld& contactWorld() {
    if (!g_contactWorld) g_contactWorld = std::make_unique<ContactWorld>();
    return *g_contactWorld;
}

void reportSamples(benchmark::State& state, const Samples& samples, const char* p50, const char* p99) {
    state.counters[p50] = samples.percentile(0.50);
    state.counters[p99] = samples.percentile(0.99);
    state.counters["max_us"] = samples.max();
}

// ---- presence changes ------------------------------------------------------------

void BM_ServicePresenceChanges(benchmark::State& state) {
    ContactWorld& w = contactWorld();
    Samples calls;
    double committedMs = 0;
    double commits = 0;
    double fileMB = 0;
    for (auto _ : state) {
        const std::string folder = w.freshFolder("service-presence");
        copyDatabaseFile(w.emptyFile, folder + "/KXContact.sqlite");
        auto store = KXContactStorage::openInFolder(folder);
        if (!store || !store->isAvailable()) {
            state.SkipWithError("the contact store does not open");
            break;
        }
        auto service = std::make_unique<KXContactService>(store.get());
        std::optional<Clock::time_point> lastCommit;
        Clock::time_point start;
        {
            CommitCounter counter(*store);
            start = Clock::now();
            for (const auto& leaf : w.leaves) {
                const KXNodePresenceDidChange notice{leaf};
                const auto callStart = Clock::now();
                service->handlePresenceChange(notice);
                calls.add(Clock::now() - callStart);
            }
            lastCommit = counter.waitForJobs(w.leaves.size());
            commits += static_cast<double>(counter.commits());
        }
        if (!lastCommit) {
            state.SkipWithError("the presence changes were not all committed");
            break;
        }
        const double elapsed = secondsOf(*lastCommit - start);
        committedMs += elapsed * 1e3;
        service.reset();
        store->flush();
        fileMB = fileMegabytes(store->databasePath());
        std::int64_t rows = 0;
        store->executeBlock([&](storage::Database& db) {
            rows = db.queryInteger("SELECT count(*) FROM ContactCoreDataStorageObject");
        });
        if (rows != kPeople) state.SkipWithError("a contact row is missing");
        store.reset();
        TempFolder::remove(folder);
        state.SetIterationTime(elapsed);
    }
    const double n = static_cast<double>(state.iterations());
    reportSamples(state, calls, "call_p50_us", "call_p99_us");
    state.counters["main_ms"] = calls.total() / 1e3 / n;
    state.counters["committed_ms"] = committedMs / n;
    state.counters["commits"] = commits / n;
    state.counters["file_MB"] = fileMB;
}
BENCHMARK(BM_ServicePresenceChanges)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

std::string cipheredField(const std::optional<std::string>& text) {
    if (!text || text->empty()) return {};
    return KXStoredCipher::encipherWithPrefix(*text, KXStoredCipher::contactFieldKeyText);
}

void BM_RawPresenceWrites(benchmark::State& state) {
    ContactWorld& w = contactWorld();
    double fileMB = 0;
    double committedMs = 0;
    for (auto _ : state) {
        const std::string folder = w.freshFolder("raw-presence");
        const std::string path = folder + "/KXContact.sqlite";
        copyDatabaseFile(w.emptyFile, path);
        double elapsed = 0;
        {
            RawDatabase db(path);
            sqlite3_stmt* upsert = db.prepare(kContactUpsert);
            const auto start = Clock::now();
            db.execute("BEGIN IMMEDIATE");
            for (const auto& leaf : w.leaves) {
                const std::string jid = *leaf->jid();
                const std::string title = cipheredField(leaf->title());
                const std::string email = cipheredField(GlobalConfig::jidToUser(jid));
                const std::string telephone = cipheredField(leaf->tel());
                const std::string mobile = cipheredField(leaf->mobi());
                const std::string name = cipheredField(leaf->showname());
                const std::string fax = leaf->fax().value_or("");
                const std::string signature = leaf->signature().value_or("");
                bindText(upsert, 1, jid);
                bindText(upsert, 2, "");
                bindText(upsert, 3, title);
                bindText(upsert, 4, email);
                bindText(upsert, 5, telephone);
                bindText(upsert, 6, mobile);
                bindText(upsert, 7, signature);
                bindText(upsert, 8, name);
                bindText(upsert, 9, fax);
                db.run(upsert);
            }
            db.execute("COMMIT");
            elapsed = secondsOf(Clock::now() - start);
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
            if (db.integer("SELECT count(*) FROM ContactCoreDataStorageObject") != kPeople)
                state.SkipWithError("a raw contact row is missing");
        }
        fileMB = fileMegabytes(path);
        TempFolder::remove(folder);
        state.SetIterationTime(elapsed);
        committedMs += elapsed * 1e3;
    }
    state.counters["committed_ms"] = committedMs / static_cast<double>(state.iterations());
    state.counters["file_MB"] = fileMB;
}
BENCHMARK(BM_RawPresenceWrites)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---- first assembly --------------------------------------------------------------

// The contact file after every presence change, the core logged in to the
// silent listener, and a roster node (name and presence only) for each
// person in the toolkit.
struct AssemblyWorld {
    SilentLoopbackListener listener;
    std::string folder;
    std::string rawPath;
    std::unique_ptr<KXContactStorage> store;
    std::unique_ptr<RawDatabase> raw;

    AssemblyWorld() {
        ContactWorld& w = contactWorld();
        folder = w.home.root() + "/assembly/store";
        copyDatabaseFile(w.emptyFile, folder + "/KXContact.sqlite");
        store = KXContactStorage::openInFolder(folder);
        if (!store || !store->isAvailable()) throw std::runtime_error("the contact store does not open");
        {
            KXContactService filler(store.get());
            for (const auto& leaf : w.leaves) filler.handlePresenceChange(KXNodePresenceDidChange{leaf});
        }
        store->flush();
        rawPath = w.home.root() + "/assembly/raw/KXContact.sqlite";
        copyDatabaseFile(store->databasePath(), rawPath);
        raw = std::make_unique<RawDatabase>(rawPath);

        GlobalConfig::instance().setLoginServer("127.0.0.1");
        GlobalConfig::instance().setPort(listener.port());
        auto core = KXCoreManager::sharedInstance();
        auto proxy = XmppProxy::instance();
        bool started = false;
        core->proxyQueue()->theDispatchCallbackQueue()->sync(
            [&] { started = proxy->login(kLoginName, "secret", 1, true); });
        if (!started || !XmppToolkit::instance()->hasClient())
            throw std::runtime_error("the core has no client on the loopback listener");
        auto toolkit = XmppToolkit::instance();
        for (int i = 0; i < kPeople; ++i) {
            auto node = toolkit->createUserNode(w.jids[static_cast<std::size_t>(i)]);
            node->setShowname(personField("Person", i));
            node->setPresence(1);
        }
    }
    ~AssemblyWorld() {
        XmppProxy::resetForTesting();
        XmppToolkit::destroyInstance();
        raw.reset();
        store.reset();
    }
};

std::unique_ptr<AssemblyWorld> g_assemblyWorld;

AssemblyWorld& assemblyWorld() {
    if (!g_assemblyWorld) g_assemblyWorld = std::make_unique<AssemblyWorld>();
    return *g_assemblyWorld;
}

void BM_ServiceFirstAssembly(benchmark::State& state) {
    ContactWorld& w = contactWorld();
    AssemblyWorld& a = assemblyWorld();
    Samples calls;
    double totalMs = 0;
    for (auto _ : state) {
        auto service = std::make_unique<KXContactService>(a.store.get());
        std::size_t withStoredTitle = 0;
        const auto start = Clock::now();
        for (const std::string& jid : w.jids) {
            const auto callStart = Clock::now();
            const auto data = service->getContactWithJid(jid, 0);
            calls.add(Clock::now() - callStart);
            if (data && data->title()) ++withStoredTitle;
        }
        const double elapsed = secondsOf(Clock::now() - start);
        totalMs += elapsed * 1e3;
        state.SetIterationTime(elapsed);
        service.reset();
        // The vCard requests the assemblies queued; the stream never came up.
        XmppProxy::instance()->taskLists().clear();
        if (withStoredTitle != w.jids.size()) {
            state.SkipWithError("an assembly did not read the stored fields");
            break;
        }
    }
    reportSamples(state, calls, "p50_us", "p99_us");
    state.counters["total_ms"] = totalMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ServiceFirstAssembly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The store's part of the assembly alone: contactWithJID for each person
// (a wait for the store's queue) and the three fields deciphered.
void BM_StoreContactReads(benchmark::State& state) {
    ContactWorld& w = contactWorld();
    AssemblyWorld& a = assemblyWorld();
    const std::string key = KXStoredCipher::contactFieldKeyText;
    Samples calls;
    double totalMs = 0;
    for (auto _ : state) {
        std::size_t withTitle = 0;
        const auto start = Clock::now();
        for (const std::string& jid : w.jids) {
            const auto callStart = Clock::now();
            const auto contact = a.store->contactWithJID(jid);
            std::optional<std::string> title, telephone, mobile;
            if (contact) {
                title = KXStoredCipher::decipherWithPrefix(contact->title, key);
                telephone = KXStoredCipher::decipherWithPrefix(contact->telephone, key);
                mobile = KXStoredCipher::decipherWithPrefix(contact->mobile, key);
            }
            calls.add(Clock::now() - callStart);
            if (title && telephone && mobile) ++withTitle;
        }
        const double elapsed = secondsOf(Clock::now() - start);
        totalMs += elapsed * 1e3;
        state.SetIterationTime(elapsed);
        if (withTitle != w.jids.size()) {
            state.SkipWithError("a store read found no stored fields");
            break;
        }
    }
    reportSamples(state, calls, "p50_us", "p99_us");
    state.counters["total_ms"] = totalMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StoreContactReads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// What every synchronous store call pays before SQLite: an empty job run
// on the store's queue while the caller waits.
void BM_StoreRoundTrip(benchmark::State& state) {
    AssemblyWorld& a = assemblyWorld();
    Samples calls;
    for (auto _ : state) {
        const auto callStart = Clock::now();
        a.store->executeBlock([](storage::Database&) {});
        const auto spent = Clock::now() - callStart;
        calls.add(spent);
        state.SetIterationTime(secondsOf(spent));
    }
    reportSamples(state, calls, "p50_us", "p99_us");
}
BENCHMARK(BM_StoreRoundTrip)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(50000);

void BM_RawContactReads(benchmark::State& state) {
    ContactWorld& w = contactWorld();
    AssemblyWorld& a = assemblyWorld();
    sqlite3_stmt* select = a.raw->prepare(kContactSelect);
    const std::string key = KXStoredCipher::contactFieldKeyText;
    Samples calls;
    double totalMs = 0;
    for (auto _ : state) {
        std::size_t withTitle = 0;
        const auto start = Clock::now();
        for (const std::string& jid : w.jids) {
            const auto callStart = Clock::now();
            KXContactStorage::Contact contact;
            std::optional<std::string> title, telephone, mobile;
            bindText(select, 1, jid);
            if (sqlite3_step(select) == SQLITE_ROW) {
                contact.id = sqlite3_column_int64(select, 0);
                contact.jid = columnText(select, 1);
                contact.department = columnText(select, 2);
                contact.title = columnText(select, 3);
                contact.email = columnText(select, 4);
                contact.telephone = columnText(select, 5);
                contact.mobile = columnText(select, 6);
                contact.sigintext = columnText(select, 7);
                contact.name = columnText(select, 8);
                contact.fax = columnText(select, 9);
                title = KXStoredCipher::decipherWithPrefix(contact.title, key);
                telephone = KXStoredCipher::decipherWithPrefix(contact.telephone, key);
                mobile = KXStoredCipher::decipherWithPrefix(contact.mobile, key);
            }
            sqlite3_reset(select);
            calls.add(Clock::now() - callStart);
            if (title && telephone && mobile) ++withTitle;
        }
        const double elapsed = secondsOf(Clock::now() - start);
        totalMs += elapsed * 1e3;
        state.SetIterationTime(elapsed);
        if (withTitle != w.jids.size()) {
            state.SkipWithError("a raw read found no stored fields");
            break;
        }
    }
    reportSamples(state, calls, "p50_us", "p99_us");
    state.counters["total_ms"] = totalMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RawContactReads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The core lets go of its client and the stores close before their
    // folder goes.
    g_assemblyWorld.reset();
    if (g_contactWorld && g_contactWorld->storeLog.lines() > 0)
        std::fprintf(stderr, "the stores logged %d lines\n", g_contactWorld->storeLog.lines());
    g_contactWorld.reset();
    return 0;
}
