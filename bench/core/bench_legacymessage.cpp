// The earlier message handler's hot paths: FontMarkup written and read on
// 1 KiB bodies beside the live markup reader and writer on the same texts;
// 10,000 lines of one group held back, then replayed once the group is
// cached; and the memory of the received-id set after 100,000 ids beside the
// live handler's delivered-id set.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_message_slot.h"
#include "core/legacy/xmppmessage.h"
#include "core/model/groupnode.h"
#include "core/utility/fontmarkup.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

// About 1 KiB of chat text with a few characters that need escaping.
std::string legacyBenchText() {
    std::string text;
    while (text.size() < 1024) text += "Meeting at 10 <room 3> & 'lunch' after, \"ok\"? ";
    text.resize(1024);
    return text;
}

void BM_LegacyFontMarkupWrite(benchmark::State& state) {
    const std::string text = legacyBenchText();
    for (auto _ : state) {
        std::string body;
        XmppMessage::encodeFontMarkup(text, "Arial", "BI", "U", "0x000000", "12", body);
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LegacyFontMarkupWrite);

void BM_LegacyFontMarkupRead(benchmark::State& state) {
    std::string body;
    XmppMessage::encodeFontMarkup(legacyBenchText(), "Arial", "BI", "U", "0x000000", "12", body);
    for (auto _ : state) {
        std::string face, style, decoration, color, size, text;
        XmppMessage::decodeFontMarkup(body, face, style, decoration, color, size, text);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LegacyFontMarkupRead);

void BM_LiveFontMarkupWrite(benchmark::State& state) {
    const std::string text = legacyBenchText();
    for (auto _ : state) {
        std::string body = text;
        buildFontMarkup("Arial", "BI", "U", "0x000000", "12", body);
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveFontMarkupWrite);

void BM_LiveFontMarkupRead(benchmark::State& state) {
    std::string body = legacyBenchText();
    buildFontMarkup("Arial", "BI", "U", "0x000000", "12", body);
    for (auto _ : state) {
        std::string face, style, decoration, color, size, text;
        parseFontMarkup(body, face, style, decoration, color, size, text);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveFontMarkupRead);

// 10,000 lines of a group that is not cached, then the group arrives and
// one replay delivers them (no client: receipts are dropped, and no delegate
// takes the events).
void BM_LegacyGroupHoldThenReplay(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<xmpp::Stanza>> stanzas;
    for (int i = 0; i < lines; ++i) {
        xmpp::Tag tag("message");
        tag.setAttribute("type", "groupchat");
        tag.setAttribute("from", "g1@" + xmpp::GROUP_SERVICE_DOMAIN + "/Bob::bob@" + xmpp::SERVICE_DOMAIN);
        tag.setAttribute("seq_id", KXCoreManager::generateUUID());
        new xmpp::Tag(&tag, "body", "line " + std::to_string(i));
        stanzas.push_back(std::make_unique<xmpp::Stanza>(&tag));
    }
    for (auto _ : state) {
        XmppToolkit::Bridge bridge;
        bridge.sendTag = [](xmpp::Tag* tag) { delete tag; };
        auto toolkit = XmppToolkit::init(std::move(bridge));
        XmppMessage handler(toolkit);
        for (auto& stanza : stanzas) handler.onGroupMessage(stanza.get());
        auto group = GroupNode::init();
        group->setGroupid("g1");
        toolkit->addGroup(group);
        handler.replayGroupMessages("g1");
        if (handler.receivedCount() != static_cast<std::size_t>(lines)) state.SkipWithError("lines lost");
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_LegacyGroupHoldThenReplay)->Arg(10000)->Unit(benchmark::kMillisecond);

std::size_t legacyBenchHeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void legacyBenchRemember(XmppMessageBase& store, const std::string& id) { store.markReceived(id); }
void legacyBenchRemember(SeenMessageIds& store, const std::string& id) { store.insert(id); }

// The heap a store of received ids takes for state.range(0) random ids.
template <typename Store>
void legacyBenchIdsMemory(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(KXCoreManager::generateUUID());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::size_t before = legacyBenchHeapInUse();
        auto store = std::make_unique<Store>();
        for (const auto& id : ids) legacyBenchRemember(*store, id);
        bytes = legacyBenchHeapInUse() - before;
        benchmark::DoNotOptimize(store);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["bytes_per_id"] = static_cast<double>(bytes) / count;
}

void BM_LegacyReceivedIdsMemory(benchmark::State& state) { legacyBenchIdsMemory<XmppMessageBase>(state); }
BENCHMARK(BM_LegacyReceivedIdsMemory)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LiveSeenIdsMemory(benchmark::State& state) { legacyBenchIdsMemory<SeenMessageIds>(state); }
BENCHMARK(BM_LiveSeenIdsMemory)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
