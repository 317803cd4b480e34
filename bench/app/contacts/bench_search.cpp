// Search as you type over 50,000 people in 2,000 departments up to five
// levels deep (the largest holding 3,000; tests/core/orggenerator.h), with
// Chinese and Latin names and their pinyin, mobile numbers and user ids,
// in the core's organisation tree.
//
// Each keystroke is timed on its own, on this one thread, offscreen:
// - BM_SearchKeystroke: what the field's edit costs the window: the search
//   controller's search (XmppProxy::search into the six reused lists), the
//   popup's model update and window height, and the synchronous paint of
//   the popup's visible rows (1280 x 800 screen, field 250 wide).
// - BM_SearchTypedKeys: each key as a key event to the focused field, to
//   the popup's rows painted (/0 the keys below, /1 Chinese names typed a
//   character at a time).
// - BM_ProxySearchAlone: XmppProxy::search alone on the same keys (/0, /1),
//   the floor beside the two above.
// Keys: words typed letter by letter (1 to 4 letters), pinyin initials
// (2 to 3 letters) and mobile prefixes of 3 to 6 digits, the popup staying
// open while a word is typed and closed (Escape) between words.
// Counters: p50_ms, p99_ms, max_ms per keystroke, first_ms (the first one), rows_per_key (organisation
// contacts found). Head pictures come from a stub (a 30 x 30 image for
// every other contact): the picture files are not what is measured.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/contacts/kxsearchcontroller.h"
#include "app/contacts/widgets/kxsearchfieldadapter.h"
#include "app/contacts/widgets/kxusersearchresultwindow.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/testmainloop.h"
#include "tests/core/orggenerator.h"

namespace {

using BenchClock = std::chrono::steady_clock;

struct SearchBenchWorld {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    // The process's toolkit: the one XmppProxy::search reads.
    std::shared_ptr<XmppToolkit> toolkit = XmppToolkit::instance();
    std::size_t orgContacts = 0;

    SearchBenchWorld() {
        orggen::Shape shape = orggen::largeDirectoryShape();
        const orggen::Organisation org = orggen::generate(shape);
        for (const orggen::Person& p : org.people) {
            auto node = toolkit->createUserNode(p.jid);
            node->setShowname(p.name);
            node->setUserid(p.user.substr(0, p.user.find('#')));
            if (!p.mobile.empty()) node->setMobi(p.mobile);
            node->setGroupItems(p.groupNames());
        }
        KXCoreManager::sharedInstance()->pinyinQueue()->theDispatchCallbackQueue()->sync([] {});
        toolkit->buildOrganisationTree();
        orgContacts = toolkit->orgContacts().size();
    }
};

SearchBenchWorld& searchWorld() {
    static SearchBenchWorld* world = new SearchBenchWorld;  // nodes' jobs may still hold the queue
    return *world;
}

// Words as typed: each entry is typed letter by letter, then Escape.
std::vector<std::string> searchBenchWords() {
    return {// 1 to 4 letters of names and full pinyin
            "zhan", "wang", "liuw", "chen", "xiao", "alic", "mari", "huan",
            // pinyin initials
            "zw", "lj", "zxd", "wjh", "czq", "hy",
            // mobile prefixes, 3 to 6 digits (the first two digits are typed too)
            "138123", "135000", "139876", "130555"};
}

// Chinese names as an input method hands them over, a character at a time:
// common surnames alone (thousands of matches) and whole names.
std::vector<std::string> searchBenchChineseWords() { return {"张伟", "王芳", "李", "刘洋", "陈", "张"}; }

// The prefixes a person types of word, one more character each (UTF-8).
std::vector<std::string> searchBenchPrefixes(const std::string& word) {
    std::vector<std::string> prefixes;
    for (std::size_t at = 1; at <= word.size(); ++at)
        if (at == word.size() || (static_cast<unsigned char>(word[at]) & 0xC0) != 0x80)
            prefixes.push_back(word.substr(0, at));
    return prefixes;
}

struct SearchBenchTimes {
    std::vector<double> ms;
    std::size_t rows = 0;
    void report(benchmark::State& state) {
        // The first keystroke also pays for the core's first search (it
        // builds its search index) and the popup window's first showing.
        state.counters["first_ms"] = ms.front();
        std::sort(ms.begin(), ms.end());
        state.counters["keystrokes"] = static_cast<double>(ms.size());
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        state.counters["max_ms"] = ms.back();
        state.counters["rows_per_key"] = static_cast<double>(rows) / static_cast<double>(ms.size());
    }
};

// The search controller with its field and popup on a 1280 x 800 window,
// shown, the field focused.
struct SearchBenchField {
    static KXSearchController::Services services() {
        KXSearchController::Services services;
        QImage head(30, 30, QImage::Format_ARGB32_Premultiplied);
        head.fill(QColor(90, 140, 200));
        services.popup.headImage = [head](const std::string& jid) { return jid.size() % 2 ? head : QImage(); };
        return services;
    }
    KXSearchController controller{services()};
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    QListView* list = nullptr;

    SearchBenchField() {
        window.setGeometry(0, 0, 1280, 800);
        field->setGeometry(0, 8, 250, 22);
        KXSearchFieldAdapter* adapter = kxInstallSearchField(field, &controller);
        window.show();
        field->setFocus();
        QCoreApplication::processEvents();
        list = adapter->popup()->listView();
    }
};

void BM_SearchKeystroke(benchmark::State& state) {
    SearchBenchWorld& world = searchWorld();
    SearchBenchField shown;
    KXSearchController& controller = shown.controller;
    QLineEdit* field = shown.field;
    QListView* list = shown.list;

    SearchBenchTimes times;
    for (auto _ : state) {
        for (const std::string& word : searchBenchWords()) {
            for (std::size_t n = 1; n <= word.size(); ++n) {
                field->setText(QString::fromStdString(word.substr(0, n)));
                const auto start = BenchClock::now();
                controller.controlTextDidChange();
                list->viewport()->repaint();
                const auto end = BenchClock::now();
                // Digit keys shorter than three digits are typed but are no
                // number search: only the measured sizes count.
                const bool digits = word[0] >= '0' && word[0] <= '9';
                if (digits && n < 3) continue;
                times.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
                times.rows += controller.lists().organzationList.size();
            }
            controller.doCommandBySelector(KXSearchController::Command::Complete);
            QCoreApplication::processEvents();
        }
    }
    state.counters["org_contacts"] = static_cast<double>(world.orgContacts);
    times.report(state);
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(20);

// Each key as the window system delivers it to the focused field (a key
// press carrying its text), from the event to the popup's rows painted:
// the field's edit, the search, the popup shown and sized. /0 the words of
// BM_SearchKeystroke, /1 Chinese names (searchBenchChineseWords).
void BM_SearchTypedKeys(benchmark::State& state) {
    SearchBenchWorld& world = searchWorld();
    SearchBenchField shown;
    KXSearchController& controller = shown.controller;
    QLineEdit* field = shown.field;
    QListView* list = shown.list;
    const auto send = [&](int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(field, &release);
    };

    const std::vector<std::string> words = state.range(0) == 1 ? searchBenchChineseWords() : searchBenchWords();
    SearchBenchTimes times;
    for (auto _ : state) {
        for (const std::string& word : words) {
            field->clear();
            const bool digits = word[0] >= '0' && word[0] <= '9';
            const std::vector<std::string> prefixes = searchBenchPrefixes(word);
            for (std::size_t n = 0; n < prefixes.size(); ++n) {
                const QString typed =
                    QString::fromStdString(prefixes[n])
                        .mid(n == 0 ? 0 : static_cast<int>(QString::fromStdString(prefixes[n - 1]).size()));
                const int key = typed.size() == 1 && typed[0].unicode() < 128 ? typed[0].toUpper().unicode() : 0;
                const auto start = BenchClock::now();
                send(key, typed);
                QApplication::sendPostedEvents();
                list->viewport()->repaint();
                const auto end = BenchClock::now();
                if (digits && n < 2) continue;
                times.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
                times.rows += controller.lists().organzationList.size();
            }
            send(Qt::Key_Escape, QString());
            QCoreApplication::processEvents();
        }
    }
    state.counters["org_contacts"] = static_cast<double>(world.orgContacts);
    times.report(state);
}
BENCHMARK(BM_SearchTypedKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ProxySearchAlone(benchmark::State& state) {
    searchWorld();
    auto proxy = XmppProxy::instance();
    KXSearchResultLists lists;
    SearchBenchTimes times;
    const std::vector<std::string> words = state.range(0) == 1 ? searchBenchChineseWords() : searchBenchWords();
    for (auto _ : state) {
        for (const std::string& word : words) {
            const std::vector<std::string> prefixes = searchBenchPrefixes(word);
            for (std::size_t n = 1; n <= prefixes.size(); ++n) {
                const bool digits = word[0] >= '0' && word[0] <= '9';
                if (digits && n < 3) continue;
                lists.clear();
                const std::string& key = prefixes[n - 1];
                const auto start = BenchClock::now();
                proxy->search(key, lists.organzationList, lists.friendList, lists.departmentList, lists.groupList,
                              lists.discussList, lists.appList);
                times.ms.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
                times.rows += lists.organzationList.size();
            }
        }
    }
    times.report(state);
}
BENCHMARK(BM_ProxySearchAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
