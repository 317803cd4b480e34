// The organisation tab over 50,000 people in 2,000 departments up to five
// deep, the largest with 3,000 members (tests/core/orggenerator.h, the tree
// built by the core's toolkit), offscreen (QT_QPA_PLATFORM=offscreen unless
// set), in a 280 x 800 outline (the left pane of a 1280 x 800 window), on
// Qt's event loop with the application's main loop installed.
//
//   BM_OpenTab            the list handed to a new controller, the outline
//                         shown and painted: first_paint_ms.
//   BM_ExpandLargest      the 3,000-person department opened and painted
//                         (its ancestors open already): expand_ms.
//   BM_ScrollPages        that department scrolled page by page, each page
//                         painted: p50_ms, p99_ms, max_ms per page.
//   BM_ClickOpenLargest/0 the largest department opened by a left click on
//                         its row, from the press to the rows painted:
//                         open_ms; /1 the same in the 300-person directory
//                         of the demo (largest 40), the peer.
//   BM_WheelStep/0        one wheel notch in the opened largest department,
//                         from the event to the rows painted, 400 steps
//                         down and back up: p50_ms, p99_ms, max_ms; /1 the
//                         same in the 300-person directory.
//   BM_PresenceBurst/0    5,000 presence changes of the department's people
//                         within one second (five every millisecond), each
//                         posted as "nodePresenceChange", with the
//                         department open and shown: settle_ms (from the
//                         last change to the rows sorted and painted),
//                         stall_ms (the 5 ms watchdog's longest gap, less
//                         5 ms), main_cpu_ms.
//   BM_PresenceBurst/2    the same with the lists' settle interval (16 ms,
//                         as the application makes them).
//   BM_PresenceBurst/1    the same over a QStandardItemModel holding the
//                         same tree behind a dynamically sorting
//                         QSortFilterProxyModel with the same comparator
//                         and delegate, changed with setData.
//   BM_Memory             the heap the model holds with every level loaded,
//                         per person (bytes_per_person), and the picture
//                         cache full (picture_cache_MB).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QWheelEvent>
#include <QWindow>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <unordered_map>
#include <vector>

#include "app/contacts/kxorganzationcontroller.h"
#include "app/contacts/widgets/kxorganzationlistview.h"
#include "app/shell/kxqtmainloop.h"
#include "app/storage/kxstoragenotices.h"
#include "bench/app/main/mainbenchsupport.h"
#include "bench/benchheapcount.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "tests/core/orggenerator.h"

namespace {

using kxmainbench::Clock;
using kxmainbench::ms;
using NodeRef = std::shared_ptr<BaseNode>;
using Org = KXOrganzationController;

constexpr int kOrgBenchWidth = 280;
constexpr int kOrgBenchHeight = 800;

struct OrgBenchWorld {
    orggen::Organisation org;
    std::shared_ptr<XmppToolkit> toolkit = XmppToolkit::init({});
    std::vector<NodeRef> list;  // the enterprise root's children
    std::vector<NodeRef> path;  // top-level node .. the largest department
    std::vector<NodeRef> largestPeople;
    std::size_t people = 0;

    explicit OrgBenchWorld(const orggen::Shape& shape) {
        org = orggen::generate(shape);
        std::mt19937 rng(7);
        for (const orggen::Person& p : org.people) {
            auto node = toolkit->createUserNode(p.jid);
            node->setShowname(p.name);
            node->setGroupItems(p.groupNames());
            if (!p.desc.empty()) node->setSignature(p.desc);
            const std::int32_t presences[] = {1, 1, 4, 5, 6, 6, 6, 7, 255};
            node->setPresence(presences[rng() % std::size(presences)]);
        }
        people = org.people.size();
        KXCoreManager::sharedInstance()->pinyinQueue()->theDispatchCallbackQueue()->sync([] {});
        toolkit->buildOrganisationTree();
        for (const NodeRef& root : toolkit->rootGroups())
            if (root && root->fullpath() == std::optional<std::string>(orggen::kEnterpriseRoot))
                list = root->children();
        if (list.empty() && !toolkit->rootGroups().empty()) list = toolkit->rootGroups().front()->children();
        // The department with the most people directly under it, and its path.
        std::size_t best = 0;
        std::vector<NodeRef> stack;
        std::function<void(const NodeRef&)> walk = [&](const NodeRef& node) {
            stack.push_back(node);
            std::vector<NodeRef> leaves;
            for (const NodeRef& child : node->children()) {
                if (!child || child == node) continue;
                if (child->isLeaf())
                    leaves.push_back(child);
                else
                    walk(child);
            }
            if (leaves.size() > best) {
                best = leaves.size();
                path = stack;
                largestPeople = leaves;
            }
            stack.pop_back();
        };
        for (const NodeRef& top : list) walk(top);
    }
};

// The 50,000-person directory, or (small) the 300-person one of the demo:
// each made once and kept for the program, as the core's nodes are.
OrgBenchWorld& orgBenchWorld(bool small = false) {
    static OrgBenchWorld* large = nullptr;
    static OrgBenchWorld* demo = nullptr;
    OrgBenchWorld*& world = small ? demo : large;
    if (!world) world = new OrgBenchWorld(small ? orggen::Shape() : orggen::largeDirectoryShape());
    return *world;
}

Org::Services orgBenchServices() {
    Org::Services services;
    services.getVCardInfo = [](const std::string&) {};
    // A picture per person, as if every one were stored.
    services.tree.loadHeadImage = [](const std::string& jid) {
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(QColor::fromHsv(static_cast<int>(std::hash<std::string>()(jid) % 360), 160, 200));
        return image;
    };
    return services;
}

// Shows a window and waits until the platform exposes it, so that repaint()
// really paints.
void orgBenchShow(QWidget& window) {
    window.show();
    kxmainbench::spin([&] { return window.windowHandle() && window.windowHandle()->isExposed(); },
                      std::chrono::seconds(5));
    QApplication::processEvents();
}

// The tab page: a pane holding the outline, shown and exposed.
struct OrgBenchView {
    std::unique_ptr<Org> org;
    QWidget host;
    KXContactListOutline* outline;
    explicit OrgBenchView(bool showOutline = true, std::chrono::milliseconds settleInterval = {}) {
        Org::Services services = orgBenchServices();
        services.tree.settleInterval = settleInterval;
        org = std::make_unique<Org>(services);
        outline = new KXContactListOutline(*org, &host);
        host.resize(kOrgBenchWidth, kOrgBenchHeight);
        outline->setGeometry(0, 0, kOrgBenchWidth, kOrgBenchHeight);
        outline->setVisible(showOutline);
        orgBenchShow(host);
    }
    void paint() {
        host.repaint();
        QApplication::sendPostedEvents();
    }
    // Opens the path to the largest department, that one included when asked.
    QModelIndex openPath(bool openLargest, const OrgBenchWorld& world = orgBenchWorld()) {
        QModelIndex parent;
        const auto& path = world.path;
        for (std::size_t level = 0; level < path.size(); ++level) {
            QModelIndex found;
            for (int row = 0; row < org->rowCount(parent) && !found.isValid(); ++row)
                if (org->nodeAt(org->index(row, 0, parent)) == path[level]) found = org->index(row, 0, parent);
            if (!found.isValid()) return {};
            if (level + 1 < path.size() || openLargest) outline->expand(found);
            parent = found;
        }
        return parent;
    }
};

void BM_OpenTab(benchmark::State& state) {
    OrgBenchWorld& world = orgBenchWorld();
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        OrgBenchView view(false);
        state.ResumeTiming();
        // The roster arrives, then the tab is chosen.
        const auto start = Clock::now();
        view.org->setOrganzationList(world.list);
        view.outline->show();
        view.paint();
        samples.push_back(ms(Clock::now() - start));
    }
    state.counters["first_paint_ms"] = kxmainbench::percentile(samples, 0.5);
    state.counters["first_paint_max_ms"] = kxmainbench::percentile(samples, 1);
}

void BM_ExpandLargest(benchmark::State& state) {
    OrgBenchWorld& world = orgBenchWorld();
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        OrgBenchView view;
        view.org->setOrganzationList(world.list);
        const QModelIndex largest = view.openPath(false);
        view.outline->scrollTo(largest, QAbstractItemView::PositionAtTop);
        view.paint();
        state.ResumeTiming();
        const auto start = Clock::now();
        view.outline->expand(largest);
        view.paint();
        samples.push_back(ms(Clock::now() - start));
        state.counters["rows"] = view.org->rowCount(largest);
    }
    state.counters["expand_ms"] = kxmainbench::percentile(samples, 0.5);
    state.counters["expand_max_ms"] = kxmainbench::percentile(samples, 1);
}

void BM_ScrollPages(benchmark::State& state) {
    OrgBenchWorld& world = orgBenchWorld();
    OrgBenchView view;
    view.org->setOrganzationList(world.list);
    const QModelIndex largest = view.openPath(true);
    std::vector<double> samples;
    for (auto _ : state) {
        view.outline->scrollTo(largest, QAbstractItemView::PositionAtTop);
        view.paint();
        QScrollBar* bar = view.outline->verticalScrollBar();
        const int end = bar->value() + view.org->rowCount(largest);
        while (bar->value() < std::min(end, bar->maximum())) {
            const auto start = Clock::now();
            bar->setValue(bar->value() + bar->pageStep());
            view.paint();
            samples.push_back(ms(Clock::now() - start));
        }
    }
    state.counters["pages"] = static_cast<double>(samples.size()) / static_cast<double>(state.iterations());
    state.counters["p50_ms"] = kxmainbench::percentile(samples, 0.5);
    state.counters["p99_ms"] = kxmainbench::percentile(samples, 0.99);
    state.counters["max_ms"] = kxmainbench::percentile(samples, 1);
}

// A left press and release on the viewport at `point`, as the window system
// delivers a click.
void orgBenchClick(QWidget* viewport, const QPoint& point) {
    const QPointF local(point);
    const QPointF global(viewport->mapToGlobal(point));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
}

// Painted as the window system would ask next: the layouts and updates the
// event left posted, then the viewport.
void orgBenchSettleAndPaint(QWidget* viewport) {
    QApplication::sendPostedEvents();
    viewport->repaint();
}

// The directory of range(0): 0 the 50,000 people, 1 the 300 of the demo.
OrgBenchWorld& orgBenchWorldOf(const benchmark::State& state) { return orgBenchWorld(state.range(0) == 1); }

// The largest department opened by a click on its row (its ancestors open,
// the row at the top of the outline): from the press to the rows painted.
void BM_ClickOpenLargest(benchmark::State& state) {
    OrgBenchWorld& world = orgBenchWorldOf(state);
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        OrgBenchView view;
        view.org->setOrganzationList(world.list);
        const QModelIndex largest = view.openPath(false, world);
        view.outline->scrollTo(largest, QAbstractItemView::PositionAtTop);
        view.paint();
        const QPoint row = view.outline->visualRect(largest).center();
        state.ResumeTiming();
        const auto start = Clock::now();
        orgBenchClick(view.outline->viewport(), row);
        orgBenchSettleAndPaint(view.outline->viewport());
        samples.push_back(ms(Clock::now() - start));
        if (!view.outline->isExpanded(largest)) state.SkipWithError("the click did not open the department");
        state.counters["rows"] = view.org->rowCount(largest);
    }
    state.counters["open_ms"] = kxmainbench::percentile(samples, 0.5);
    state.counters["open_max_ms"] = kxmainbench::percentile(samples, 1);
}

// Wheel steps (one notch each, as a mouse sends them) down through the
// opened largest department and back up, 400 in all, each painted:
// p50_ms, p99_ms and max_ms of one step from the event to the rows painted.
void BM_WheelStep(benchmark::State& state) {
    OrgBenchWorld& world = orgBenchWorldOf(state);
    OrgBenchView view;
    view.org->setOrganzationList(world.list);
    const QModelIndex largest = view.openPath(true, world);
    QWidget* viewport = view.outline->viewport();
    const QPoint at = viewport->rect().center();
    std::vector<double> samples;
    for (auto _ : state) {
        view.outline->scrollTo(largest, QAbstractItemView::PositionAtTop);
        view.paint();
        QScrollBar* bar = view.outline->verticalScrollBar();
        int direction = -120;  // down
        for (int step = 0; step < 400; ++step) {
            if (direction < 0 && bar->value() >= bar->maximum()) direction = 120;
            if (direction > 0 && bar->value() <= bar->minimum()) direction = -120;
            QWheelEvent wheel(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, direction),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            const auto start = Clock::now();
            QApplication::sendEvent(viewport, &wheel);
            orgBenchSettleAndPaint(viewport);
            samples.push_back(ms(Clock::now() - start));
        }
    }
    state.counters["p50_ms"] = kxmainbench::percentile(samples, 0.5);
    state.counters["p99_ms"] = kxmainbench::percentile(samples, 0.99);
    state.counters["max_ms"] = kxmainbench::percentile(samples, 1);
}

// ---- the peer: a standard item model behind a sorting proxy ----

class OrgBenchSortProxy : public QSortFilterProxyModel {
protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        return kxOrganzationRowBefore(keyOf(left), keyOf(right));
    }

private:
    static KXContactSortKey keyOf(const QModelIndex& index) {
        KXContactSortKey key;
        key.isLeaf = index.data(KXContactTreeModel::KindRole).toInt() == 1;
        key.topCount = index.data(Qt::UserRole + 20).toLongLong();
        key.sortCount = index.data(Qt::UserRole + 21).toLongLong();
        key.presence = index.data(KXContactTreeModel::PresenceRole).toInt();
        return key;
    }
};

struct OrgBenchPeer {
    QStandardItemModel model;
    OrgBenchSortProxy proxy;
    std::unordered_map<const BaseNode*, std::vector<QStandardItem*>> items;
    std::unique_ptr<Org> pictures = std::make_unique<Org>(orgBenchServices());
    KXOrganzationView view;
    KXContactCell cell;

    QStandardItem* itemFor(const NodeRef& node, int depth) {
        auto* item = new QStandardItem;
        item->setData(node->isLeaf() ? 1 : 0, KXContactTreeModel::KindRole);
        const QString name = QString::fromStdString(node->showname().value_or(std::string()));
        item->setData(name, KXContactTreeModel::NameRole);
        item->setData(
            node->isLeaf() ? name : name + QStringLiteral("(%1/%2)").arg(node->online_count()).arg(node->totol_count()),
            Qt::DisplayRole);
        item->setData(node->presence(), KXContactTreeModel::PresenceRole);
        item->setData(QString::fromStdString(node->jid().value_or(std::string())), KXContactTreeModel::JidRole);
        if (auto signature = node->signature())
            item->setData(QString::fromStdString(*signature), KXContactTreeModel::SignatureRole);
        item->setData(static_cast<qlonglong>(node->top_count()), Qt::UserRole + 20);
        item->setData(static_cast<qlonglong>(node->sort_count()), Qt::UserRole + 21);
        item->setEditable(false);
        items[node.get()].push_back(item);
        if (!node->isLeaf() && depth < 16)
            for (const NodeRef& child : node->children())
                if (child && child != node) item->appendRow(itemFor(child, depth + 1));
        return item;
    }

    OrgBenchPeer() {
        for (const NodeRef& top : orgBenchWorld().list) model.appendRow(itemFor(top, 0));
        proxy.setSourceModel(&model);
        proxy.setDynamicSortFilter(true);
        proxy.sort(0);
        cell.setDataDelegate(pictures.get());
        view.setItemDelegate(&cell);
        view.setModel(&proxy);
        view.resize(kOrgBenchWidth, kOrgBenchHeight);
        orgBenchShow(view);
    }
    QModelIndex openPath() {
        QModelIndex parent;
        for (const NodeRef& node : orgBenchWorld().path) {
            const QStandardItem* item = items[node.get()].front();
            parent = proxy.mapFromSource(item->index());
            view.expand(parent);
        }
        return parent;
    }
};

void BM_PresenceBurst(benchmark::State& state) {
    OrgBenchWorld& world = orgBenchWorld();
    const bool peer = state.range(0) == 1;
    std::unique_ptr<OrgBenchView> ours;
    std::unique_ptr<OrgBenchPeer> theirs;
    QWidget* shown = nullptr;
    if (peer) {
        theirs = std::make_unique<OrgBenchPeer>();
        theirs->view.scrollTo(theirs->openPath(), QAbstractItemView::PositionAtTop);
        shown = theirs->view.viewport();
    } else {
        ours = std::make_unique<OrgBenchView>(true, std::chrono::milliseconds(state.range(0) == 2 ? 16 : 0));
        ours->org->setOrganzationList(world.list);
        ours->outline->scrollTo(ours->openPath(true), QAbstractItemView::PositionAtTop);
        shown = ours->outline->viewport();
    }
    std::mt19937 rng(11);
    const std::int32_t presences[] = {1, 4, 5, 6, 7, 255};
    std::vector<double> settle, stall, cpu;
    for (auto _ : state) {
        kxmainbench::Watchdog watchdog;
        int sent = 0;
        bool lastSent = false;
        Clock::time_point last;
        const double cpuStart = kxmainbench::threadCpuMs();
        watchdog.start();
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            for (int i = 0; i < 5 && sent < 5000; ++i, ++sent) {
                const NodeRef& node = world.largestPeople[rng() % world.largestPeople.size()];
                const std::int32_t presence = presences[rng() % std::size(presences)];
                node->setPresence(presence);
                if (peer) {
                    for (QStandardItem* item : theirs->items[node.get()])
                        item->setData(presence, KXContactTreeModel::PresenceRole);
                } else {
                    platform::post(platform::NotificationCenter::defaultCenter(), KXNodePresenceDidChange{node});
                }
            }
            if (sent < 5000) return;
            beat.stop();
            last = Clock::now();
            lastSent = true;
        });
        beat.start();
        // Settled: our changes sorted (the peer sorts as each arrives), then painted.
        kxmainbench::spin([&] { return lastSent && (peer || !ours->org->settlePending()); }, std::chrono::seconds(60));
        QApplication::processEvents();
        shown->repaint();
        watchdog.stop();
        settle.push_back(ms(Clock::now() - last));
        stall.push_back(watchdog.stallMs());
        cpu.push_back(kxmainbench::threadCpuMs() - cpuStart);
    }
    state.counters["settle_ms"] = kxmainbench::percentile(settle, 0.5);
    state.counters["stall_ms"] = kxmainbench::percentile(stall, 1);
    state.counters["main_cpu_ms"] = kxmainbench::percentile(cpu, 0.5);
}

void BM_Memory(benchmark::State& state) {
    OrgBenchWorld& world = orgBenchWorld();
    for (auto _ : state) {
        const long long before = kxbench::heapLive.load();
        auto org = std::make_unique<Org>(orgBenchServices());
        org->setOrganzationList(world.list);
        std::function<void(const QModelIndex&)> loadAll = [&](const QModelIndex& parent) {
            for (int row = 0; row < org->rowCount(parent); ++row) loadAll(org->index(row, 0, parent));
        };
        loadAll({});
        const long long modelBytes = kxbench::heapLive.load() - before;
        const long long beforePictures = kxbench::heapLive.load();
        for (std::size_t i = 0; i < 600 && i < world.largestPeople.size(); ++i) {
            auto jid = world.largestPeople[i]->jid().value_or(std::string());
            org->headImageViewJID(jid, 0, false);
            org->headImageViewJID(jid, 0, true);
        }
        const long long pictureBytes = kxbench::heapLive.load() - beforePictures;
        state.counters["rows"] = static_cast<double>(org->loadedRowCount());
        state.counters["bytes_per_person"] = static_cast<double>(modelBytes) / static_cast<double>(world.people);
        state.counters["picture_cache_entries"] = static_cast<double>(org->pictureCacheCount());
        // QImage pixel buffers come from malloc, not operator new: counted by size.
        state.counters["picture_cache_MB"] =
            (static_cast<double>(pictureBytes) + static_cast<double>(org->pictureCacheCount()) * 2 * 48 * 48 * 4) /
            (1024.0 * 1024.0);
    }
}

BENCHMARK(BM_OpenTab)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExpandLargest)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScrollPages)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClickOpenLargest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WheelStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PresenceBurst)->Arg(0)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Memory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return kxmainbench::runOffscreenOnMainLoop(argc, argv); }
