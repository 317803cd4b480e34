/*
 * Holds pending closures in four lists behind one mutex and runs a limited number of them per
 * tick. Additions refuse empty tasks; a presence replaces its predecessor, while the other kinds
 * queue up. runTick goes through the lists in a fixed order, and runList alternates a state check,
 * a take under the lock and an unlocked run.
 */
#include "core/bridge/proxytasklists.h"

#include "xmpp/xml/tag.h"

void ProxyTaskLists::append(List& list, ProxyTask task) {
    // An empty task must not enter a list: runList reads one from take as the end of the list and
    // would leave the tasks behind it waiting.
    if (!task) return;
    std_lock_guard<std_mutex> lock(taskListMutex);
    list.push_back(std::move(task));
}

void ProxyTaskLists::appendPresence(ProxyTask task) {
    if (!task) return;
    // Locals die in reverse order, so this must stay declared before the lock; a capture whose
    // destructor appends would otherwise lock the mutex again.
    ProxyTask replaced;  // destroyed after the lock is released
    std_lock_guard<std_mutex> lock(taskListMutex);
    if (presenceTasks.empty()) {
        presenceTasks.push_back(std::move(task));
    } else {
        // The list never holds more than one presence task.
        replaced = std::exchange(presenceTasks.front(), std::move(task));
    }
}

void ProxyTaskLists::appendMessage(ProxyTask task) { append(messageTasks, std::move(task)); }

void ProxyTaskLists::appendStanza(ProxyTask task) { append(stanzaTasks, std::move(task)); }

void ProxyTaskLists::appendStanza(std::unique_ptr<xmpp::Tag> tag, StanzaSender send) {
    if (!tag) return;
    // With an empty `send` the task still takes one of the tick's stanza places, and the element
    // is freed with it.
    append(stanzaTasks, [tag = std::move(tag), send = std::move(send)]() mutable {
        // Run at most once: the element leaves the task here.
        if (tag && send) send(std::move(tag));
    });
}

void ProxyTaskLists::appendVCard(ProxyTask task) { append(vCardTasks, std::move(task)); }

ProxyTask ProxyTaskLists::take(List& list) {
    std_lock_guard<std_mutex> lock(taskListMutex);
    if (list.empty()) return {};
    ProxyTask task = std::move(list.front());
    list.pop_front();
    return task;
}

std::size_t ProxyTaskLists::count(const List& list) const {
    std_lock_guard<std_mutex> lock(taskListMutex);
    return list.size();
}

std::size_t ProxyTaskLists::runList(List& list, std::size_t limit, const StateProbe& state) {
    std::size_t ran = 0;
    while (ran < limit) {
        // An empty probe counts as not connected. With five messages waiting and a limit of 3,
        // three run and two stay; if the first one ends the session, the result is 1.
        if (!state || state() != ProxyState::Connected) break;
        ProxyTask task = take(list);
        if (!task) break;
        // The lock is released: the task may append, even to this list.
        task();
        ++ran;
    }
    return ran;
}

std::size_t ProxyTaskLists::runTick(const StateProbe& state) {
    std::size_t ran = 0;
    ran += runList(presenceTasks, kPresencePerTick, state);
    ran += runList(messageTasks, kMessagesPerTick, state);
    ran += runList(stanzaTasks, kStanzasPerTick, state);
    ran += runList(vCardTasks, kVCardsPerTick, state);
    return ran;
}

// The state is fixed for the whole tick, so a task that disconnects does not stop the ones after
// it.
std::size_t ProxyTaskLists::runTick(ProxyState state) {
    return runTick(StateProbe([state] { return state; }));
}

void ProxyTaskLists::clear() {
    // A task appended by a destructor during the clearing lands in the emptied member lists and
    // stays pending.
    List presence, messages, stanzas, vcards;
    {
        std_lock_guard<std_mutex> lock(taskListMutex);
        presence.swap(presenceTasks);
        messages.swap(messageTasks);
        stanzas.swap(stanzaTasks);
        vcards.swap(vCardTasks);
    }
    // The dropped tasks (and the elements they own) die here, unlocked, so a
    // capture whose destructor appends cannot deadlock.
}

bool ProxyTaskLists::isEmpty() const {
    std_lock_guard<std_mutex> lock(taskListMutex);
    // One lock covers all four tests, so the answer describes a single moment, which four separate
    // count calls would not.
    return presenceTasks.empty() && messageTasks.empty() && stanzaTasks.empty() && vCardTasks.empty();
}

std::size_t ProxyTaskLists::presenceCount() const { return count(presenceTasks); }
std::size_t ProxyTaskLists::messageCount() const { return count(messageTasks); }
std::size_t ProxyTaskLists::stanzaCount() const { return count(stanzaTasks); }
std::size_t ProxyTaskLists::vCardCount() const { return count(vCardTasks); }
