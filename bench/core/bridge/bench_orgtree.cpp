// The organisation-tree rebuild over 50,000 people in 2,000 departments up
// to five deep (the largest with 3,000 members), one to three group paths
// each (tests/core/orggenerator.h), beside its peer: the rebuild as it was
// before the per-level index, kept below as a copy, which scans a level's
// entries by fullpath and holds the tree mutex for the whole build.
//
// Counters: cpu_ms (the rebuilding thread's CPU time), peak_heap_MB (the
// most heap live at once during one rebuild, above what was live before
// it), max_rss_MB (the process's resident high-water mark so far). The
// .../reader runs add a thread that asks for the roots every 20 us during
// each rebuild: lock_wait_max_ms is the longest one such call took, an
// upper bound of how long the rebuild held the tree mutex (the reader's
// allocations slow the rebuild a little). Run it with `taskset -c N` for
// one core; the reader needs a second one.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/benchheapcount.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "tests/core/orggenerator.h"

namespace {

using Clock = std::chrono::steady_clock;
using NodeRef = std::shared_ptr<BaseNode>;
using NodeArray = std::vector<NodeRef>;
using NodeMap = std::map<std::string, NodeRef>;

// ---- the former rebuild, kept as the peer -----------------------------------

constexpr const char* kFormerEnterpriseRoot = "Enterprise Address List(Reserve)";
constexpr const char* kFormerFrequentRoot = "Frequent Contact List(Reserve)";

std::vector<std::string> formerSplitPath(const std::string& path) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : path) {
        if (c == ':') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

std::int64_t formerLeadingNumber(const std::string& text) {
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (value > (INT64_MAX - 9) / 10) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The toolkit's tree fields and its rebuild as they were: the whole build
// under the tree mutex, each level searched entry by entry.
class FormerTree {
public:
    explicit FormerTree(const XmppToolkit& toolkit) : m_toolkit(toolkit) {}

    NodeArray rootGroups() const {
        std::lock_guard<std::mutex> lock(m_treeMutex);
        return m_rootGroups;
    }

    void buildOrganisationTree() {
        std::lock_guard<std::mutex> lock(m_treeMutex);
        clearOrganisationTree();
        const RosterMap contacts = m_toolkit.rosterMapSnapshot();
        m_rootGroups.clear();
        m_groupNodes.clear();
        m_orgContacts.clear();
        m_friendContacts.clear();
        m_ungroupedContacts.clear();
        m_building = true;
        for (const auto& [key, node] : contacts) {
            if (!node) continue;
            const std::string jid = node->jid().value_or(key);
            const std::vector<std::string> groups = node->groupItems();
            if (groups.empty()) {
                m_ungroupedContacts[jid] = node;
                continue;
            }
            std::set<std::string> counted;
            for (const std::string& path : groups) addGroupPath(node, path, counted);
            if (counted.count(kFormerEnterpriseRoot)) {
                m_orgContacts[jid] = node;
            } else {
                m_friendContacts[jid] = node;
            }
        }
        m_building = false;
        flushBuildChildren();
        m_orgList = std::make_shared<const NodeArray>(values(m_orgContacts));
        m_friendList = std::make_shared<const NodeArray>(values(m_friendContacts));
    }

private:
    static NodeArray values(const NodeMap& map) {
        NodeArray out;
        out.reserve(map.size());
        for (const auto& entry : map) out.push_back(entry.second);
        return out;
    }

    void clearOrganisationTree() {
        for (const auto& [jid, node] : m_toolkit.rosterMapSnapshot()) {
            if (!node) continue;
            node->setParents({});
            node->setLeaf(node->isLeaf());
        }
    }

    void flushBuildChildren() {
        for (const NodeRef& group : m_groupNodes) {
            const auto it = m_buildChildren.find(group.get());
            if (it != m_buildChildren.end()) group->setChildren(it->second);
        }
        m_buildChildren.clear();
    }

    void addGroupPath(const NodeRef& node, const std::string& path, std::set<std::string>& counted) {
        if (!node || path.empty()) return;
        const BaseNode* parent = nullptr;
        NodeArray parents = node->parents();
        std::string accumulated;
        for (const std::string& piece : formerSplitPath(path)) {
            accumulated = accumulated.empty() ? piece : accumulated + "::" + piece;
            NodeArray& level = parent ? m_buildChildren[parent] : m_rootGroups;
            NodeRef group;
            for (const NodeRef& entry : level) {
                if (!entry || entry->isLeaf()) continue;
                const OptionalText fullpath = entry->fullpath();
                if (fullpath && *fullpath == accumulated) {
                    group = entry;
                    break;
                }
            }
            if (group) {
                if (counted.insert(accumulated).second) {
                    group->setTotol_count(group->totol_count() + 1);
                    parents.push_back(group);
                }
            } else {
                group = BaseNode::init();
                group->setFullpath(accumulated);
                const std::size_t dollar = piece.find('$');
                if (dollar != std::string::npos) {
                    group->setShowname(piece.substr(0, dollar));
                    group->setSort_count(formerLeadingNumber(piece.substr(dollar + 1)));
                    level.push_back(group);
                } else if (piece == kFormerEnterpriseRoot) {
                    group->setShowname(std::string("Enterprise Address List"));
                    level.insert(level.begin(), group);
                } else if (piece == kFormerFrequentRoot) {
                    group->setShowname(std::string("Frequent Contact List"));
                    if (level.size() >= 2) {
                        level.insert(level.begin() + 1, group);
                    } else {
                        level.push_back(group);
                    }
                } else {
                    group->setShowname(piece);
                    level.push_back(group);
                }
                group->setTotol_count(1);
                group->setSubpath(piece);
                parents.push_back(group);
                counted.insert(accumulated);
                m_groupNodes.push_back(group);
            }
            parent = group.get();
        }
        if (parent) {
            m_buildChildren[parent].push_back(node);
        } else {
            m_rootGroups.push_back(node);
        }
        node->setParents(parents);
        if (!m_building) flushBuildChildren();
    }

    const XmppToolkit& m_toolkit;
    mutable std::mutex m_treeMutex;
    NodeArray m_rootGroups;
    NodeArray m_groupNodes;
    NodeMap m_orgContacts;
    NodeMap m_friendContacts;
    std::shared_ptr<const NodeArray> m_orgList;
    std::shared_ptr<const NodeArray> m_friendList;
    NodeMap m_ungroupedContacts;
    std::unordered_map<const BaseNode*, NodeArray> m_buildChildren;
    bool m_building = false;
};

// ---- the organisation -------------------------------------------------------

void drainPinyin() {
    KXCoreManager::sharedInstance()->pinyinQueue()->theDispatchCallbackQueue()->sync([] {});
}

struct OrgWorld {
    orggen::Organisation org;
    std::shared_ptr<XmppToolkit> toolkit = XmppToolkit::init({});
    FormerTree former{*toolkit};
    std::size_t paths = 0;

    OrgWorld() {
        orggen::Shape shape = orggen::largeDirectoryShape();
        org = orggen::generate(shape);
        // Everyone placed, whatever the subscription: the tree alone is measured.
        for (const orggen::Person& p : org.people) {
            auto node = toolkit->createUserNode(p.jid);
            node->setShowname(p.name);
            node->setUserid(p.user.substr(0, p.user.find('#')));
            node->setGroupItems(p.groupNames());
            paths += p.groups.size();
        }
        drainPinyin();
    }
};

OrgWorld& orgWorld() {
    static OrgWorld* world = new OrgWorld;  // lives for the program: nodes' jobs may still hold the queue
    return *world;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double maxRssMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Asks for the roots every 20 us on a thread of its own and keeps the
// longest call; finish() waits for the call under way.
class RootReader {
public:
    template <class Read>
    explicit RootReader(Read read)
        : m_thread([this, read] {
              while (!m_stop.load()) {
                  const auto start = Clock::now();
                  benchmark::DoNotOptimize(read().size());
                  m_maxMs = std::max(m_maxMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                  std::this_thread::sleep_for(std::chrono::microseconds(20));
              }
          }) {}
    ~RootReader() { finish(); }
    double finish() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        return m_maxMs;
    }

private:
    std::atomic<bool> m_stop{false};
    double m_maxMs = 0;  // the reader's own until finish() has joined it
    std::thread m_thread;
};

template <class Build, class Read>
void runRebuild(benchmark::State& state, Build build, Read read, bool withReader) {
    OrgWorld& w = orgWorld();
    double cpuMs = 0, waitMs = 0;
    long long peak = 0;
    for (auto _ : state) {
        const long long before = kxbench::heapLive.load();
        kxbench::heapPeak.store(before);
        double wait = 0;
        const double cpuStart = threadCpuMs();
        {
            std::optional<RootReader> reader;
            if (withReader) {
                reader.emplace(read);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const auto start = Clock::now();
            build();
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            if (reader) wait = reader->finish();
        }
        cpuMs += threadCpuMs() - cpuStart;
        waitMs = std::max(waitMs, wait);
        peak = std::max(peak, kxbench::heapPeak.load() - before);
        state.PauseTiming();
        drainPinyin();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_ms"] = cpuMs / n;
    if (withReader) state.counters["lock_wait_max_ms"] = waitMs;
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["max_rss_MB"] = maxRssMegabytes();
    state.counters["people"] = static_cast<double>(w.org.people.size());
    state.counters["paths"] = static_cast<double>(w.paths);
    state.counters["groups"] = static_cast<double>(w.toolkit->roster().groupNodes().size());
}

void BM_TreeRebuild(benchmark::State& state) {
    OrgWorld& w = orgWorld();
    runRebuild(
        state, [&] { w.toolkit->buildOrganisationTree(); }, [&] { return w.toolkit->rootGroups(); },
        state.range(0) != 0);
}
BENCHMARK(BM_TreeRebuild)
    ->ArgName("reader")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

void BM_TreeRebuildFormer(benchmark::State& state) {
    OrgWorld& w = orgWorld();
    runRebuild(
        state, [&] { w.former.buildOrganisationTree(); }, [&] { return w.former.rootGroups(); }, state.range(0) != 0);
}
BENCHMARK(BM_TreeRebuildFormer)
    ->ArgName("reader")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
