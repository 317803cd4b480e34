// The chat log with long histories: the assembled pane (header, log view,
// input) in a 1280 x 800 window offscreen (QT_QPA_PLATFORM=offscreen unless
// set), on Qt's event loop with the application's main loop installed.
// Records carry text, an emoticon code every tenth message and a picture id
// every twentieth (a 240 x 160 PNG file in the account folder); own and others'
// messages alternate.
//
//   BM_OpenConversation/N  an empty pane to a conversation of N records,
//                          the log painted: p50_ms, p99_ms per open.
//   BM_OlderPage           15 older records put above a log of 10,000:
//                          p50_ms, p99_ms; then all 10,000 paged in 15 at a
//                          time: all_total_s, all_new_MB (through new),
//                          all_malloc_MB (all the heap).
//   BM_ScrollRepaint       the 10,000-record log scrolled top to bottom a
//                          viewport at a time: repaint p50_ms, p99_ms.
//   BM_Append/N            a new message added to a log of N bubbles,
//                          scrolled to the end and painted: mean_ms per
//                          message over 200.
//   BM_PlainTextEditAppend/N  the peer: a plain QTextEdit appending the same
//                          texts (no bubbles, no attachments), painted.
//   BM_WheelStep/0         2,000 messages with 200 pictures (640 x 400 JPEG
//                          files) scrolled top to bottom with the wheel: the
//                          time from a wheel step to its repaint, first pass
//                          (pictures decoded as they come into view)
//                          first_p50_ms, first_p99_ms, then again p50_ms,
//                          p99_ms; /1 the peer, a plain QTextEdit of the
//                          same size with the same text.
//   BM_PictureMemory/V     200 received 4000 x 3000 pictures (JPEG files),
//                          each painted once: the process's growth,
//                          resident_MiB and malloc_MiB. V 0: the log 640
//                          wide (the default window), 1: 1280 wide, 2: the
//                          peer, a plain QTextEdit 640 wide with the same
//                          text and the pictures decoded at the size the
//                          log shows them. The decoded pictures are the
//                          process's: run each alone
//                          (--benchmark_filter=BM_PictureMemory/0/).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QWheelEvent>

#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxchatnotices.h"
#include "app/chat/kxchattingviewcontroller.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxmessagelogpane.h"
#include "app/chat/widgets/kxchattingview.h"
#include "app/chat/widgets/kxchatviews.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxqtmainloop.h"
#include "app/storage/kxchathistorystorage.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxsessionitem.h"
#include "bench/app/chat/chatbenchsupport.h"
#include "bench/app/main/mainbenchsupport.h"
#include "bench/benchheapcount.h"
#include "platform/notice.h"
#include "tests/support/temphome.h"

namespace {

using kxmainbench::Clock;

// Bytes held through malloc (Qt's strings and arrays as well as new).
double kxLogBenchMallocMB() {
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

KXMessageData kxLogBenchRecord(const std::string& jid, int n) {
    KXMessageData message;
    message.setJid(jid);
    message.setIsSendFromSelf(n % 2 == 0);
    message.setMsgID(jid + std::to_string(n));
    std::string body = "message " + std::to_string(n) + " of a long conversation";
    if (n % 10 == 0) body += " :)";
    if (n % 20 == 0) {
        const std::string picture = "benchpicture" + std::to_string(100000 + n);
        body += " " + picture;
        message.setPiclist({picture});
    }
    message.setMsgContent(body);
    message.setMsgCreateTime(platform::Date{800000000.0 + 30.0 * n});
    return message;
}

std::vector<KXMessageData> kxLogBenchRecords(const std::string& jid, int from, int count) {
    std::vector<KXMessageData> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int n = from; n < from + count; ++n) records.push_back(kxLogBenchRecord(jid, n));
    return records;
}

std::shared_ptr<KXSessionItem> kxLogBenchConversation(const std::string& jid, int count) {
    auto item = std::make_shared<KXSessionItem>();
    item->setJid(jid);
    item->setMessageArray(kxLogBenchRecords(jid, 0, count));
    return item;
}

// The pictures of the records (every twentieth, 240 x 160 PNG files in the
// account folder), written once per run.
void kxLogBenchPictures() {
    static bool written = false;
    if (written) return;
    written = true;
    static TempFolder folder("bench-chatlog-pictures");
    const QString account = QString::fromStdString(folder.path()) + "/";
    KXChatImageHelper::setAccountFolder(account);
    QImage image(240, 160, QImage::Format_RGB32);
    image.fill(QColor(0x40, 0x80, 0xc0));
    const QString first = account + QStringLiteral("benchpicture-first.png");
    image.save(first, "PNG");
    for (int n = -2000; n < 12000; n += 20)
        QFile::copy(first, account + QStringLiteral("benchpicture%1.png").arg(100000 + n));
}

struct KXLogBench {
    explicit KXLogBench(QSize size = QSize(1280, 800)) {
        kxLogBenchPictures();
        controller = std::make_unique<KXChattingViewController>(kxChatBenchServices());
        view.reset(kxMakeChattingView(*controller));
        view->resize(size);
        view->show();
        log = view->logPane()->findChild<KXMessageTextView*>();
        messages = &dynamic_cast<KXMessageLogPane*>(controller->logPane())->messageController();
        QApplication::processEvents();
    }
    void show(const std::shared_ptr<KXSessionItem>& item) {
        controller->setChatItem(item);
        log->viewport()->repaint();
    }
    std::shared_ptr<KXSessionItem> empty(const std::string& jid) {
        auto item = std::make_shared<KXSessionItem>();
        item->setJid(jid);
        return item;
    }

    std::unique_ptr<KXChattingViewController> controller;
    std::unique_ptr<KXChattingView> view;
    KXMessageTextView* log = nullptr;
    KXMessageController* messages = nullptr;
};

// The history store of the signed-in account in a temporary folder, with
// the message service on it; conversations stored as received.
struct KXLogBenchHistory {
    KXLogBenchHistory() {
        KXServiceCenter::defualtCenter().setCurrentLoginUserName("bench.user");
        store = KXChatHistoryStorage::openInFolder(home.root() + "/account");
        service = std::make_unique<KXMessageService>(store.get());
    }
    void fill(const std::string& jid, int count) {
        for (int n = 0; n < count; ++n) {
            KXMessageData record = kxLogBenchRecord(jid, n);
            service->reviceMessage(record);
        }
    }
    // The newest page again, as a session selected the first time.
    std::vector<KXMessageData> newestPage(const std::string& jid) {
        service->resetMessageOffsetWithJID(jid);
        return service->loadHistoryMessageWithJid(jid, 15);
    }

    TempHomeFolder home{"bench-chatlog"};
    std::unique_ptr<KXChatHistoryStorage> store;
    std::unique_ptr<KXMessageService> service;
};

KXLogBenchHistory& kxLogBenchHistory() {
    static KXLogBenchHistory history;
    return history;
}

void BM_OpenConversation(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    KXLogBenchHistory& history = kxLogBenchHistory();
    const std::string jid = "open" + std::to_string(count) + "@bench";
    history.fill(jid, count);
    history.newestPage(jid);  // waits for the inserts
    KXLogBench bench;
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < 30; ++i) {
            bench.show(bench.empty("idle@bench"));
            QApplication::processEvents();
            // Selection: the newest page from the store, the pane shows it.
            const auto start = Clock::now();
            auto item = std::make_shared<KXSessionItem>();
            item->setJid(jid);
            item->setMessageArray(history.newestPage(jid));
            bench.show(item);
            samples.push_back(kxmainbench::ms(Clock::now() - start));
        }
    }
    state.counters["p50_ms"] = kxmainbench::percentile(samples, 0.5);
    state.counters["p99_ms"] = kxmainbench::percentile(samples, 0.99);
}

void BM_OlderPage(benchmark::State& state) {
    constexpr int kTotal = 10000;
    KXLogBenchHistory& history = kxLogBenchHistory();
    const std::string jid = "page@bench";
    history.fill(jid, kTotal + 1000);
    KXLogBench bench;
    std::vector<double> samples;
    double totalS = 0, heapMB = 0, mallocMB = 0;
    for (auto _ : state) {
        // All 10,000 paged in from the store, 15 at a time, each shown.
        bench.show(bench.empty("idle@bench"));
        QApplication::processEvents();
        const long long before = kxbench::heapLive.load();
        const double mallocBefore = kxLogBenchMallocMB();
        const auto start = Clock::now();
        auto item = std::make_shared<KXSessionItem>();
        item->setJid(jid);
        item->setMessageArray(history.newestPage(jid));
        bench.show(item);
        for (int shown = 15; shown < kTotal; shown += 15) {
            bench.messages->insertOlderMessages(history.service->loadHistoryMessageWithJid(jid, 15));
            bench.log->viewport()->repaint();
        }
        totalS = kxmainbench::ms(Clock::now() - start) / 1000.0;
        QApplication::processEvents();
        heapMB = double(kxbench::heapLive.load() - before) / (1024.0 * 1024.0);
        mallocMB = kxLogBenchMallocMB() - mallocBefore;
        // Pages of 15 above the 10,000: loaded, put in place, painted.
        for (int p = 0; p < 60; ++p) {
            const auto pageStart = Clock::now();
            bench.messages->insertOlderMessages(history.service->loadHistoryMessageWithJid(jid, 15));
            bench.log->viewport()->repaint();
            samples.push_back(kxmainbench::ms(Clock::now() - pageStart));
        }
    }
    state.counters["p50_ms"] = kxmainbench::percentile(samples, 0.5);
    state.counters["p99_ms"] = kxmainbench::percentile(samples, 0.99);
    state.counters["all_total_s"] = totalS;
    state.counters["all_new_MB"] = heapMB;
    state.counters["all_malloc_MB"] = mallocMB;
}

void BM_ScrollRepaint(benchmark::State& state) {
    KXLogBench bench;
    bench.show(kxLogBenchConversation("scroll@bench", 10000));
    QScrollBar* bar = bench.log->verticalScrollBar();
    std::vector<double> samples;
    for (auto _ : state) {
        const int step = std::max(1, bench.log->viewport()->height() / 2);
        for (int value = bar->minimum(); value <= bar->maximum(); value += step) {
            bar->setValue(value);
            const auto start = Clock::now();
            bench.log->viewport()->repaint();
            samples.push_back(kxmainbench::ms(Clock::now() - start));
        }
    }
    state.counters["p50_ms"] = kxmainbench::percentile(samples, 0.5);
    state.counters["p99_ms"] = kxmainbench::percentile(samples, 0.99);
    state.counters["repaints"] = double(samples.size());
}

void BM_Append(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    KXLogBench bench;
    bench.show(kxLogBenchConversation("push@bench", count));
    const auto pushed = kxLogBenchRecords("push@bench", count, 200);
    double meanMs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& message : pushed) {
            bench.messages->addMessage(message);
            bench.log->viewport()->repaint();
        }
        meanMs = kxmainbench::ms(Clock::now() - start) / double(pushed.size());
    }
    state.counters["mean_ms"] = meanMs;
}

void BM_PushedThousand(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    KXLogBench bench;
    kxmainbench::FloodSamples samples;
    int round = 0;
    for (auto _ : state) {
        const std::string jid = "flood" + std::to_string(round++) + "@bench";
        bench.show(kxLogBenchConversation(jid, count));
        QApplication::processEvents();
        const int blocksBefore = bench.log->document()->blockCount();
        const auto pushed = kxLogBenchRecords(jid, count, 1000);
        int delivered = 0;
        QScrollBar* bar = bench.log->verticalScrollBar();
        // A thread hands 1,000 messages to the main loop within a second, as
        // the core does; each is posted to the shown conversation's log.
        const auto run = kxmainbench::flood(
            [&] {
                const auto start = Clock::now();
                for (std::size_t i = 0; i < pushed.size(); ++i) {
                    std::this_thread::sleep_until(start + std::chrono::microseconds(999 * i));
                    platform::MainLoop::instance().post([&, i] {
                        platform::post(platform::NotificationCenter::defaultCenter(), KXNewChatMessage{pushed[i]});
                        ++delivered;
                    });
                }
            },
            [&] {
                return delivered == int(pushed.size()) &&
                       bench.log->document()->blockCount() >= blocksBefore + int(pushed.size()) &&
                       bar->value() == bar->maximum();
            });
        samples.add(run);
        state.counters["all_shown"] = run.finished ? 1 : 0;
    }
    samples.report(state, true);
}

void BM_PlainTextEditAppend(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    QTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(1280, 600);
    edit.show();
    {
        QTextCursor cursor(edit.document());
        for (const auto& message : kxLogBenchRecords("plain@bench", 0, count)) {
            cursor.insertText(QString::fromStdString(message.msgContent().value_or("")));
            cursor.insertBlock();
        }
    }
    edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
    QApplication::processEvents();
    const auto pushed = kxLogBenchRecords("plain@bench", count, 200);
    double meanMs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& message : pushed) {
            QTextCursor cursor(edit.document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QString::fromStdString(message.msgContent().value_or("")));
            cursor.insertBlock();
            edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
            edit.viewport()->repaint();
        }
        meanMs = kxmainbench::ms(Clock::now() - start) / double(pushed.size());
    }
    state.counters["mean_ms"] = meanMs;
}

// ---- wheel steps and pictures ----

// Resident and malloc'ed megabytes of the process, freed memory given back
// first.
struct KXLogBenchMemory {
    double residentMB = 0;
    double mallocMB = 0;
    static KXLogBenchMemory now() {
        QApplication::processEvents();
        ::malloc_trim(0);
        KXLogBenchMemory memory;
        memory.mallocMB = kxLogBenchMallocMB();
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (statm.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = statm.readAll().split(' ');
            if (fields.size() > 1)
                memory.residentMB = fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
        }
        return memory;
    }
};

// `count` pictures "<stem><n>.jpg" of `size` in the account folder, each its
// own file (hard links to one JPEG: decoded one by one, stored once).
void kxLogBenchPictureFiles(const QString& stem, QSize size, int count) {
    kxLogBenchPictures();  // the account folder
    const QString folder = KXChatImageHelper::accountFolder();
    const QString first = folder + stem + QStringLiteral("-source.jpg");
    if (QFile::exists(first)) return;
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(0x30, 0x60, 0xa0));
    gradient.setColorAt(1, QColor(0xe0, 0xa0, 0x40));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    image.save(first, "JPEG", 85);
    for (int n = 0; n < count; ++n) {
        std::error_code ignored;
        std::filesystem::create_hard_link(
            first.toStdString(), (folder + stem + QString::number(n) + QStringLiteral(".jpg")).toStdString(), ignored);
    }
}

// `count` records, a picture "<stem><n>" in every `every`-th (received
// ones when `others`, else own and others' alternating).
std::vector<KXMessageData> kxLogBenchPictureRecords(const std::string& jid, const QString& stem, int count, int every,
                                                    bool others) {
    std::vector<KXMessageData> records = kxLogBenchRecords(jid, 0, count);
    int picture = 0;
    for (int n = 0; n < count; ++n) {
        KXMessageData& record = records[std::size_t(n)];
        if (others) record.setIsSendFromSelf(false);
        std::string body = "message " + std::to_string(n) + " of a conversation with pictures";
        if (n % every == every - 1) {
            const std::string id = stem.toStdString() + std::to_string(picture++);
            body += " " + id;
            record.setPiclist({id});
        } else {
            record.setPiclist({});
        }
        record.setMsgContent(body);
    }
    return records;
}

// The same texts in a plain QTextEdit, one paragraph a message; with
// `pictures`, each picture id shown as that picture.
void kxLogBenchPlainText(QTextEdit& edit, const std::vector<KXMessageData>& records,
                         const std::function<QImage(const std::string&)>& pictures = {}) {
    edit.setReadOnly(true);
    QTextCursor cursor(edit.document());
    for (const auto& record : records) {
        QString body = QString::fromStdString(record.msgContent().value_or(""));
        if (pictures && !record.piclist().empty()) {
            const std::string id = record.piclist().front();
            body.remove(QString::fromStdString(id));
            cursor.insertText(body);
            const QImage image = pictures(id);
            edit.document()->addResource(QTextDocument::ImageResource, QUrl(QString::fromStdString(id)), image);
            QTextImageFormat format;
            format.setName(QString::fromStdString(id));
            format.setWidth(image.width());
            format.setHeight(image.height());
            cursor.insertText(QString(QChar::LineSeparator));
            cursor.insertImage(format);
        } else {
            cursor.insertText(body);
        }
        cursor.insertBlock();
    }
}

// One wheel step down over the viewport, painted: the time until the
// screen shows it.
double kxLogBenchWheelStep(QWidget* viewport) {
    const auto start = Clock::now();
    QWheelEvent wheel(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    QApplication::processEvents();
    return kxmainbench::ms(Clock::now() - start);
}

// A log of 2,000 messages with 200 pictures (640 x 400 JPEG files, every
// tenth message) scrolled top to bottom with the wheel, a step at a time:
// the first pass decodes every picture as it comes into view, the second
// finds them decoded. Arg 0: the chat log; arg 1: the peer, a plain
// QTextEdit of the same size holding the same text.
void BM_WheelStep(benchmark::State& state) {
    const bool plain = state.range(0) == 1;
    const QString stem = QStringLiteral("wheelpicture");
    kxLogBenchPictureFiles(stem, QSize(640, 400), 200);
    const auto records = kxLogBenchPictureRecords("wheel@bench", stem, 2000, 10, false);
    std::unique_ptr<KXLogBench> bench;
    QTextEdit edit;
    QAbstractScrollArea* area = nullptr;
    if (plain) {
        kxLogBenchPlainText(edit, records);
        edit.resize(1280, 560);
        edit.show();
        area = &edit;
    } else {
        bench = std::make_unique<KXLogBench>();
        auto item = std::make_shared<KXSessionItem>();
        item->setJid("wheel@bench");
        item->setMessageArray(records);
        bench->show(item);
        area = bench->log;
    }
    QApplication::processEvents();
    std::vector<double> first, second;
    for (auto _ : state) {
        for (std::vector<double>* samples : {&first, &second}) {
            area->verticalScrollBar()->setValue(0);
            QApplication::processEvents();
            while (area->verticalScrollBar()->value() < area->verticalScrollBar()->maximum())
                samples->push_back(kxLogBenchWheelStep(area->viewport()));
        }
    }
    state.counters["first_p50_ms"] = kxmainbench::percentile(first, 0.5);
    state.counters["first_p99_ms"] = kxmainbench::percentile(first, 0.99);
    state.counters["p50_ms"] = kxmainbench::percentile(second, 0.5);
    state.counters["p99_ms"] = kxmainbench::percentile(second, 0.99);
    state.counters["steps"] = double(second.size());
}

// Memory of a log of 200 received 4000 x 3000 pictures (JPEG files), every
// one painted once (scrolled through a viewport at a time): the growth of
// the process's resident and malloc'ed memory from the empty log. Arg 0:
// the chat log at the default window's width (a log 640 wide); arg 1: the
// chat log 1280 wide; arg 2: the peer, a plain QTextEdit 640 wide holding
// the same text and the same pictures decoded at the size the log shows
// them (holding the originals would take 200 x 46 MiB).
void BM_PictureMemory(benchmark::State& state) {
    const int variant = int(state.range(0));
    const QString stem = QStringLiteral("bigpicture");
    kxLogBenchPictureFiles(stem, QSize(4000, 3000), 200);
    const auto records = kxLogBenchPictureRecords("big@bench", stem, 200, 1, true);
    const QSize size = variant == 1 ? QSize(1280, 800) : QSize(640, 680);
    double residentMB = 0, mallocMB = 0, totalS = 0;
    for (auto _ : state) {
        KXLogBench bench(size);
        QTextEdit edit;
        const auto before = KXLogBenchMemory::now();
        const auto start = Clock::now();
        QAbstractScrollArea* area = bench.log;
        if (variant == 2) {
            // Others' pictures at the width the log gives them.
            const qreal shown = 0.7 * (bench.log->viewport()->width() - 2 * 4);
            kxLogBenchPlainText(edit, records, [&](const std::string& id) {
                QImageReader reader(KXChatImageHelper::accountFolder() + QString::fromStdString(id) + ".jpg");
                reader.setScaledSize(QSize(int(shown), int(shown * 3 / 4)));
                return reader.read();
            });
            edit.resize(bench.log->size());
            edit.show();
            area = &edit;
        } else {
            auto item = std::make_shared<KXSessionItem>();
            item->setJid("big@bench");
            item->setMessageArray(records);
            bench.show(item);
        }
        for (int value = 0; value <= area->verticalScrollBar()->maximum(); value += area->viewport()->height()) {
            area->verticalScrollBar()->setValue(value);
            area->viewport()->repaint();
        }
        totalS = kxmainbench::ms(Clock::now() - start) / 1000.0;
        const auto after = KXLogBenchMemory::now();
        residentMB = after.residentMB - before.residentMB;
        mallocMB = after.mallocMB - before.mallocMB;
    }
    state.counters["resident_MiB"] = residentMB;
    state.counters["malloc_MiB"] = mallocMB;
    state.counters["total_s"] = totalS;
}

BENCHMARK(BM_OpenConversation)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OlderPage)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScrollRepaint)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Append)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PushedThousand)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainTextEditAppend)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WheelStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PictureMemory)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return kxmainbench::runOffscreenOnMainLoop(argc, argv); }
