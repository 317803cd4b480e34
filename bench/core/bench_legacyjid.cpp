// The earlier JID value's parsing and bare form per call, beside the
// library's JID on the same texts: plain users, mail-form accounts carried
// with "#" or written with "@" before the service domain, full JIDs with
// resources.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/legacy/kxxmppjid.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/servicedomain.h"

namespace {

const std::vector<std::string>& legacyJidTexts() {
    static const std::vector<std::string> texts = [] {
        const std::string d = xmpp::SERVICE_DOMAIN;
        return std::vector<std::string>{
            "zhangwei",
            "zhangwei#corp.example@" + d,
            "zhangwei@corp.example@" + d + "/vudaz2008",
            "li.na@" + d + "/desktop-7",
            "wang@other.example/phone",
            "u#c@" + d + "/u#c",
        };
    }();
    return texts;
}

void BM_LegacyJidParseAndBare(benchmark::State& state) {
    const auto& texts = legacyJidTexts();
    std::size_t i = 0;
    for (auto _ : state) {
        const KXXmppJID jid = KXXmppJID::jidWithString(texts[i++ % texts.size()]);
        benchmark::DoNotOptimize(jid.bare());
    }
}
BENCHMARK(BM_LegacyJidParseAndBare);

void BM_LegacyJidCheckBare(benchmark::State& state) {
    const auto& texts = legacyJidTexts();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(KXXmppJID::checkBare(texts[i++ % texts.size()]));
}
BENCHMARK(BM_LegacyJidCheckBare);

void BM_LibraryJidParseAndBare(benchmark::State& state) {
    const auto& texts = legacyJidTexts();
    std::size_t i = 0;
    for (auto _ : state) {
        const xmpp::JID jid(texts[i++ % texts.size()]);
        benchmark::DoNotOptimize(jid.bare());
    }
}
BENCHMARK(BM_LibraryJidParseAndBare);

}  // namespace

BENCHMARK_MAIN();
