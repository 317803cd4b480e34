/*
 * Keeps one queue of alerts per window in a map, with the null key for alerts that have no window,
 * and passes the front of each queue to the presenter. show appends an alert and calls showNext,
 * which opens the front unless a sheet is already open. The presenter's answer reaches answered,
 * which removes the alert, runs its completion and calls showNext again. An entry lives only while
 * it has sheets: showNext erases it once they run out, and windowDestroyed erases it with its
 * window.
 */
#include "app/common/kxalertqueue.h"

#include <algorithm>

KXAlertQueue::KXAlertQueue(std::shared_ptr<KXAlertPresenter> presenter) : m_presenter(std::move(presenter)) {}

KXAlertQueue::~KXAlertQueue() {
    *m_alive = false;
    // The connections have no receiver object that would end them, and their closures hold this,
    // so they must be cut by hand before the queue goes.
    for (auto& [window, queue] : m_windows) QObject::disconnect(queue.destroyedConnection);
}

KXAlertQueue& KXAlertQueue::shared() {
    static KXAlertQueue queue;
    return queue;
}

void KXAlertQueue::setPresenter(std::shared_ptr<KXAlertPresenter> presenter) { m_presenter = std::move(presenter); }

std::uint64_t KXAlertQueue::showSheetModalForWindow(QObject* window, const std::string& message,
                                                    const std::string& informativeText, int alertStyle,
                                                    const std::optional<std::string>& defaultButtonTitle,
                                                    const std::optional<std::string>& alternateButtonTitle,
                                                    AlertCompletionHanlder completion) {
    return show(
        KXAlertRequest{window, message, informativeText, alertStyle, defaultButtonTitle, alternateButtonTitle, {}},
        std::move(completion));
}

std::uint64_t KXAlertQueue::show(KXAlertRequest request, AlertCompletionHanlder completion) {
    if (!m_presenter) return 0;
    // A window that died before the call reads as null here, so its alert joins the free-standing
    // ones.
    QObject* window = request.window.data();
    auto [found, made] = m_windows.try_emplace(window);
    WindowQueue& queue = found->second;
    if (made && window) {
        // The map is keyed by bare address. Without this removal, a new object at the same address
        // would inherit the dead window's sheets. One connection is made per entry.
        queue.destroyedConnection =
            QObject::connect(window, &QObject::destroyed, [this, window] { windowDestroyed(window); });
    }
    Pending pending;
    pending.id = m_nextId++;
    pending.request = std::move(request);
    pending.request.id = pending.id;
    pending.completion = std::move(completion);
    // Kept apart because pending is moved away next, and an answer inside showNext may already
    // have removed the alert.
    const std::uint64_t id = pending.id;
    queue.sheets.push_back(std::move(pending));
    showNext(window);
    return id;
}

void KXAlertQueue::withdraw(std::uint64_t id) {
    for (auto& [window, queue] : m_windows) {
        const auto found = std::find_if(queue.sheets.begin(), queue.sheets.end(),
                                        [id](const Pending& pending) { return pending.id == id; });
        if (found == queue.sheets.end()) continue;
        const bool wasOpen = queue.open && found == queue.sheets.begin();
        queue.sheets.erase(found);
        // A waiting sheet was not on screen, and the open one ahead of it keeps the entry in use,
        // so nothing else needs doing.
        if (!wasOpen) return;
        queue.open = false;
        // Copies: the presenter and showNext may change the map.
        QObject* const owner = window;
        const std::shared_ptr<KXAlertPresenter> presenter = m_presenter;
        if (presenter) presenter->withdraw(id);
        showNext(owner);
        // The loop must end here: the calls above may have erased the entry it stands on.
        return;
    }
}

std::size_t KXAlertQueue::pendingCount(QObject* window) const {
    const auto found = m_windows.find(window);
    return found == m_windows.end() ? 0 : found->second.sheets.size();
}

void KXAlertQueue::showNext(QObject* window) {
    const auto found = m_windows.find(window);
    if (found == m_windows.end()) return;
    WindowQueue& queue = found->second;
    if (queue.open) return;
    if (queue.sheets.empty()) {
        QObject::disconnect(queue.destroyedConnection);
        m_windows.erase(found);
        return;
    }
    // Set before the presenter is called, as answered rejects an answer while no sheet is marked
    // open.
    queue.open = true;
    const Pending& front = queue.sheets.front();
    const std::uint64_t id = front.id;
    // Copies: the presenter may answer inside show, which pops the front.
    const KXAlertRequest request = front.request;
    const std::shared_ptr<KXAlertPresenter> presenter = m_presenter;
    // The presenter may keep the closure longer than the queue lives, so the flag is tested before
    // this is touched.
    std::weak_ptr<bool> alive = m_alive;
    presenter->show(request, [this, alive, window, id](long returnCode) {
        if (alive.expired() || !*alive.lock()) return;
        answered(window, id, returnCode);
    });
}

void KXAlertQueue::answered(QObject* window, std::uint64_t id, long returnCode) {
    const auto found = m_windows.find(window);
    if (found == m_windows.end()) return;
    WindowQueue& queue = found->second;
    // A second answer, or one of a sheet dropped with its window.
    if (!queue.open || queue.sheets.empty() || queue.sheets.front().id != id) return;
    // Moved out first, since removing the alert would destroy the completion before it runs.
    AlertCompletionHanlder completion = std::move(queue.sheets.front().completion);
    queue.sheets.pop_front();
    queue.open = false;
    // The completion may queue further sheets; it runs before the next one
    // is shown, so a sheet it asks for on this window waits its turn.
    if (completion) completion(returnCode);
    // Looks the window up anew, since the completion may have removed its entry. If B was waiting
    // and the completion asked for C, that show put C behind B and opened B, so this call finds a
    // sheet open and returns.
    showNext(window);
}

void KXAlertQueue::windowDestroyed(QObject* window) {
    const auto found = m_windows.find(window);
    if (found == m_windows.end()) return;
    QObject::disconnect(found->second.destroyedConnection);
    m_windows.erase(found);
}
