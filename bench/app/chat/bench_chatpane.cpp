// The chat pane switching conversations: two conversations of 5,000
// bubbles each (text with an emoticon code every tenth message, own and
// others' alternating), the assembled pane (header, log view, input) in a
// 1280 x 800 window offscreen (QT_QPA_PLATFORM=offscreen unless set), on
// Qt's event loop with the application's main loop installed.
//
//   BM_SwitchConversations  from one conversation to the other, the log's
//                           view painted: p50_ms, p99_ms, max_ms per switch.
//   BM_ParkedMemory         the heap a parked conversation of 5,000 bubbles
//                           holds: parked_MB (through new),
//                           parked_malloc_MB (all the heap).
//   BM_PlainTextEditSwitch  the peer: a plain QTextEdit swapping two
//                           documents of the same texts: p50_ms, p99_ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include <memory>
#include <vector>

#include "app/chat/kxchattingviewcontroller.h"
#include "app/chat/widgets/kxchattingview.h"
#include "app/chat/widgets/kxchatviews.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "app/shell/kxqtmainloop.h"
#include "app/storage/services/kxsessionitem.h"
#include "bench/app/chat/chatbenchsupport.h"
#include "bench/app/main/mainbenchsupport.h"
#include "bench/benchheapcount.h"

namespace {

using kxmainbench::Clock;

constexpr int kKXPaneBenchBubbles = 5000;

std::shared_ptr<KXSessionItem> kxPaneBenchConversation(const std::string& jid, int count) {
    auto item = std::make_shared<KXSessionItem>();
    item->setJid(jid);
    std::vector<KXMessageData> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        KXMessageData message;
        message.setJid(jid);
        message.setIsSendFromSelf(n % 2 == 0);
        message.setMsgID(jid + std::to_string(n));
        message.setMsgContent("message " + std::to_string(n) + " of a long conversation" + (n % 10 == 0 ? " :)" : ""));
        message.setMsgCreateTime(platform::Date{800000000.0 + 30.0 * n});
        records.push_back(std::move(message));
    }
    item->setMessageArray(std::move(records));
    return item;
}

struct KXPaneBench {
    KXPaneBench() {
        controller = std::make_unique<KXChattingViewController>(kxChatBenchServices());
        view.reset(kxMakeChattingView(*controller));
        view->resize(1000, 800);
        view->show();
        log = view->logPane()->findChild<KXMessageTextView*>();
        QApplication::processEvents();
    }
    void show(const std::shared_ptr<KXSessionItem>& item) {
        controller->setChatItem(item);
        log->viewport()->repaint();
    }

    std::unique_ptr<KXChattingViewController> controller;
    std::unique_ptr<KXChattingView> view;
    KXMessageTextView* log = nullptr;
};

void BM_SwitchConversations(benchmark::State& state) {
    KXPaneBench bench;
    auto a = kxPaneBenchConversation("a@bench", kKXPaneBenchBubbles);
    auto b = kxPaneBenchConversation("b@bench", kKXPaneBenchBubbles);
    bench.show(a);
    bench.show(b);
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            bench.show(i % 2 == 0 ? a : b);
            samples.push_back(kxmainbench::ms(Clock::now() - start));
            QApplication::processEvents();
        }
    }
    if (std::getenv("KX_BENCH_SAMPLES"))
        for (double sample : samples) std::fprintf(stderr, "%.1f ", sample);
    state.counters["p50_ms"] = kxmainbench::percentile(samples, 0.5);
    state.counters["p99_ms"] = kxmainbench::percentile(samples, 0.99);
    state.counters["max_ms"] = kxmainbench::percentile(samples, 1.0);
}

void BM_ParkedMemory(benchmark::State& state) {
    KXPaneBench bench;
    auto empty = std::make_shared<KXSessionItem>();
    empty->setJid(std::string("empty@bench"));
    bench.show(empty);
    double parkedMB = 0, parkedMallocMB = 0;
    for (auto _ : state) {
        const long long before = kxbench::heapLive.load();
        const struct mallinfo2 mallocBefore = ::mallinfo2();
        // Its records are shown and let go of; what stays is the parked log.
        auto a = kxPaneBenchConversation("a@bench", kKXPaneBenchBubbles);
        bench.show(a);
        bench.show(empty);
        parkedMB = double(kxbench::heapLive.load() - before) / (1024.0 * 1024.0);
        const struct mallinfo2 mallocAfter = ::mallinfo2();
        parkedMallocMB =
            (double(mallocAfter.uordblks + mallocAfter.hblkhd) - double(mallocBefore.uordblks + mallocBefore.hblkhd)) /
            (1024.0 * 1024.0);
    }
    state.counters["parked_MB"] = parkedMB;
    state.counters["parked_malloc_MB"] = parkedMallocMB;
}

// The peer: a plain QTextEdit swapping two documents of the same texts (no
// bubbles, no emoticons), scrolled to the end and painted; /1 lays the text
// out unshaped as the log does.
void BM_PlainTextEditSwitch(benchmark::State& state) {
    QTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(1000, 600);
    edit.show();
    QTextDocument documents[2];
    for (int d = 0; d < 2; ++d) {
        if (state.range(0) == 1) {
            QFont font = documents[d].defaultFont();
            font.setStyleStrategy(QFont::PreferNoShaping);
            documents[d].setDefaultFont(font);
        }
        QTextCursor cursor(&documents[d]);
        for (int n = 0; n < kKXPaneBenchBubbles; ++n) {
            cursor.insertText(QStringLiteral("message %1 of a long conversation").arg(n));
            cursor.insertBlock();
        }
    }
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            edit.setDocument(&documents[i % 2]);
            edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
            edit.viewport()->repaint();
            samples.push_back(kxmainbench::ms(Clock::now() - start));
            QApplication::processEvents();
        }
    }
    edit.setDocument(nullptr);
    state.counters["p50_ms"] = kxmainbench::percentile(samples, 0.5);
    state.counters["p99_ms"] = kxmainbench::percentile(samples, 0.99);
}

BENCHMARK(BM_SwitchConversations)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParkedMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainTextEditSwitch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return kxmainbench::runOffscreenOnMainLoop(argc, argv); }
