// The web-application list as the core takes it in: one result of 2,000
// applications (Chinese and Latin names, a quarter of them in the service
// operator's web domain so both lists fill), from the wire text to the
// caches.
//
// - BM_AppListResult_2000: per result, the library's parse of the text and
//   the classified stanza made from the tree (as the client's receive path
//   does), then im_customiq::handleSaasListResult on the proxy queue (the
//   queue the readers run on): nodes, cache swap, the two events posted for
//   an application delegate that counts them. Setting a node's name posts
//   its pinyin job to the core's pinyin queue; the result counts as taken
//   in once that queue has run them all, so the wait for it is timed too.
//   Counters split the time: parse_ms, handler_ms, pinyin_wait_ms and
//   release_ms (freeing the stanza). The events are handed to the delegate
//   after each result, outside the time.
// - BM_AppListParseOnly_2000: the parse and the stanza alone.
// - BM_AppSearchPerKeystroke_2000: im_customiq::searchApps over the filled
//   caches, one keystroke per iteration, cycling through the prefixes of a
//   few typed queries; p50/p99/max of the calls in microseconds. The first
//   keystroke after the fill reads every node cold and is usually the max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge/delegateprotocols.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_customiq.h"
#include "core/model/saasappnode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/testmainloop.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

namespace {

constexpr int kApps = 2000;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The result text: names such as "邮件系统 12" or "Expense 7", every fourth
// application in the operator's domain.
std::string appListText() {
    static const char* const kNames[] = {"邮件系统", "报销审批", "考勤管理", "会议室预订", "人事档案", "项目管理",
                                         "知识库",   "客户关系", "采购申请", "合同管理",   "Expense",  "Travel",
                                         "Payroll",  "Helpdesk", "Wiki",     "Calendar"};
    const std::string operatorDomain = im_customiq::operatorWebDomain();
    std::string text = "<iq type='result' from='localhost'><query xmlns='netvela:saas:list'>";
    for (int i = 0; i < kApps; ++i) {
        const std::string n = std::to_string(i);
        const std::string domain = i % 4 == 3 ? operatorDomain : "corp.example.com";
        text += "<Item><show>1</show><top>" + std::to_string(i % 7 == 0) + "</top><sort>" + n +
                "</sort><appurl>http://apps." + domain + "/app" + n + "/index.jsp?lang=zh&amp;v=2</appurl><name>" +
                kNames[i % std::size(kNames)] + " " + std::to_string(i / std::size(kNames)) +
                "</name><Description>应用 " + n + " 的说明</Description><domain>" + domain + "</domain><appid>app" + n +
                "#corp@" + domain +
                "</appid><appuacflag>1</appuacflag><sessuacflag>1</sessuacflag><appshowtype>1</appshowtype>"
                "<awwidth>800px</awwidth><awheigth>600</awheigth><sessshowtype>2</sessshowtype>"
                "<swwidth>1024</swwidth><swheigth>768</swheigth><sessurl>http://apps." +
                domain + "/app" + n + "/session.jsp</sessurl></Item>";
    }
    return text + "</query></iq>";
}

const std::string& appListWireText() {
    static const std::string text = appListText();
    return text;
}

// Keeps the stanza made from each delivered element, as the client does.
class AppListStanzaKeeper : public xmpp::TagHandler {
public:
    void handleTag(xmpp::Tag* tag) override { stanza = std::make_unique<xmpp::Stanza>(tag); }
    std::unique_ptr<xmpp::Stanza> stanza;
};

std::unique_ptr<xmpp::Stanza> parseAppList(const std::string& text) {
    AppListStanzaKeeper keeper;
    xmpp::Parser parser(&keeper);
    parser.feed(text);
    return std::move(keeper.stanza);
}

class CountingAppDelegate : public RVAppProtocol {
public:
    void OnAppList(const SAASAppNodeList& apps) override {
        organisationApps += apps.size();
        ++events;
    }
    void OnVelaAppList(const SAASAppNodeList& apps) override {
        operatorApps += apps.size();
        ++events;
    }
    std::atomic<std::size_t> events{0};
    std::atomic<std::size_t> organisationApps{0};
    std::atomic<std::size_t> operatorApps{0};
};

std::shared_ptr<platform::DispatchQueue> proxyDispatchQueue() {
    return KXCoreManager::sharedInstance()->proxyQueue()->theDispatchCallbackQueue();
}

std::shared_ptr<platform::DispatchQueue> pinyinDispatchQueue() {
    return KXCoreManager::sharedInstance()->pinyinQueue()->theDispatchCallbackQueue();
}

void BM_AppListResult_2000(benchmark::State& state) {
    const std::string& text = appListWireText();
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    auto* centre = imXmppDelegateCenter::instance();
    auto delegate = std::make_shared<CountingAppDelegate>();
    centre->setAppDelegate(delegate);
    im_customiq handler;
    const auto proxy = proxyDispatchQueue();
    const auto pinyin = pinyinDispatchQueue();
    double parseMs = 0, handlerMs = 0, pinyinMs = 0, releaseMs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto stanza = parseAppList(text);
        parseMs += millisecondsSince(start);
        start = Clock::now();
        bool taken = false;
        proxy->sync([&] { taken = handler.handleSaasListResult(*stanza); });
        handlerMs += millisecondsSince(start);
        start = Clock::now();
        pinyin->sync([] {});
        pinyinMs += millisecondsSince(start);
        start = Clock::now();
        stanza.reset();
        releaseMs += millisecondsSince(start);

        state.PauseTiming();
        const std::size_t before = delegate->events.load();
        loop.runPending();
        if (!taken || delegate->events.load() != before + 2) state.SkipWithError("the list events were not delivered");
        state.ResumeTiming();
    }
    centre->setAppDelegate(nullptr);
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["parse_ms"] = parseMs / n;
    state.counters["handler_ms"] = handlerMs / n;
    state.counters["pinyin_wait_ms"] = pinyinMs / n;
    state.counters["release_ms"] = releaseMs / n;
    state.counters["organisation_apps"] = static_cast<double>(delegate->organisationApps.load()) / n;
    state.counters["operator_apps"] = static_cast<double>(delegate->operatorApps.load()) / n;
    state.counters["text_KB"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_AppListResult_2000)->Unit(benchmark::kMillisecond);

void BM_AppListParseOnly_2000(benchmark::State& state) {
    const std::string& text = appListWireText();
    for (auto _ : state) {
        auto stanza = parseAppList(text);
        benchmark::DoNotOptimize(stanza.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AppListParseOnly_2000)->Unit(benchmark::kMillisecond);

void BM_AppSearchPerKeystroke_2000(benchmark::State& state) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    {
        // Caches filled once, with every pinyin map in place.
        im_customiq handler;
        const auto stanza = parseAppList(appListWireText());
        proxyDispatchQueue()->sync([&] { handler.handleSaasListResult(*stanza); });
        pinyinDispatchQueue()->sync([] {});
        loop.runPending();
    }
    std::vector<std::string> keystrokes;
    for (const std::string word : {"yjxt", "exp", "邮件", "bxsp", "helpdesk"}) {
        // Prefixes that end on a whole UTF-8 character.
        for (std::size_t n = 1; n <= word.size(); ++n)
            if (n == word.size() || (static_cast<unsigned char>(word[n]) & 0xC0) != 0x80)
                keystrokes.push_back(word.substr(0, n));
    }
    std::vector<double> micros;
    std::size_t hits = 0, next = 0;
    for (auto _ : state) {
        const std::string& key = keystrokes[next++ % keystrokes.size()];
        std::vector<std::shared_ptr<SAASAppNode>> results;
        const auto start = Clock::now();
        im_customiq::searchApps(key, results);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        hits += results.size();
    }
    // Nearest-rank percentiles of the per-call times.
    std::sort(micros.begin(), micros.end());
    const auto rank = [&](double fraction) {
        const auto r = static_cast<std::size_t>(fraction * static_cast<double>(micros.size()) + 0.999999);
        return micros[std::min(micros.size() - 1, r == 0 ? 0 : r - 1)];
    };
    if (micros.empty()) return;
    state.counters["p50_us"] = rank(0.50);
    state.counters["p99_us"] = rank(0.99);
    state.counters["max_us"] = micros.back();
    state.counters["hits_per_key"] = static_cast<double>(hits) / static_cast<double>(micros.size());
}
BENCHMARK(BM_AppSearchPerKeystroke_2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
