#pragma once
// The proxy's four FIFO task lists (presence, message, stanza, vCard) and the
// records their tasks carry. Any thread appends; the proxy queue runs one
// tick at a time. One lock guards all four lists and is held only while one
// task goes in or comes out, never while a task runs, so a task may append.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/utility/std_mutex.h"

namespace xmpp {
class Tag;
}

// The proxy's connection state. The values are single bits (Disconnected is
// 16, not 5): stored files and traces carry them as numbers.
enum class ProxyState : std::int32_t {
    Idle = 0,
    Connecting = 2,
    Connected = 4,
    LoggingOut = 8,
    Disconnected = 16,
};

// The presence the user asks for: 1 online, 3 be right back, 4 busy, 5 away,
// 6 offline, 7 SMS online, 255 appear offline. Any other value is carried
// through unchanged, so this stays a plain number rather than a closed enum.
using UserPresence = std::int32_t;

// 0 and 6 both mean "go offline"; every other value keeps the stream up.
constexpr bool presenceMeansOffline(UserPresence value) { return value == 0 || value == 6; }

// A chat message or a received-file notice waiting for the connection.
// All texts are UTF-8; tasks hold their own copy so callers may free theirs.
struct TMessage {
    std::string id;                     // message id (a lower-case UUID text made by the caller)
    std::string target;                 // peer JID, discussion id or group id
    std::string body;                   // message text; for a received-file notice, the file name
    std::vector<std::string> pictures;  // picture ids in the body, in order
    std::array<std::string, 5> extras;  // passed on to the message layer, which ignores them
};

// An offline-file message. The last nine fields become the attributes of the
// same names on the offline-file element.
struct TFileMessage {
    std::string id;      // the message's seq_id
    std::string target;  // peer JID, discussion id or group id
    std::string body;
    std::string object;
    std::string filetype;
    std::string filename;
    std::string filesize;
    std::string datalen;
    std::string address;
    std::string filedomain;
    std::string fileport;
    std::string fileversion;
};

// A move-only nullary closure. std::function needs copyable targets, and a
// stanza task owns its element through a unique_ptr; whatever a task captures
// is destroyed with the task, whether it ran or was dropped.
class ProxyTask {
public:
    ProxyTask() = default;
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, ProxyTask> && std::invocable<std::remove_cvref_t<F>&>)
        ProxyTask(F&& f)  // NOLINT(google-explicit-constructor): lambdas convert implicitly
        : m_impl(std::make_unique<Model<std::remove_cvref_t<F>>>(std::forward<F>(f))) {}

    ProxyTask(ProxyTask&&) noexcept = default;
    ProxyTask& operator=(ProxyTask&&) noexcept = default;
    ProxyTask(const ProxyTask&) = delete;
    ProxyTask& operator=(const ProxyTask&) = delete;

    explicit operator bool() const { return m_impl != nullptr; }
    // Runs the closure; an empty task does nothing.
    void operator()() {
        if (m_impl) m_impl->run();
    }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Model final : Concept {
        template <class G>
        explicit Model(G&& g) : fn(std::forward<G>(g)) {}
        void run() override { fn(); }
        F fn;
    };
    std::unique_ptr<Concept> m_impl;
};

class ProxyTaskLists {
public:
    // Per-tick limits: a burst is spread over ticks instead of holding the
    // proxy queue.
    static constexpr std::size_t kPresencePerTick = 1;
    static constexpr std::size_t kMessagesPerTick = 3;
    static constexpr std::size_t kStanzasPerTick = 3;
    static constexpr std::size_t kVCardsPerTick = 1;

    // Asked before every take. It should answer Connected only while a client
    // exists, its connection is connected and the proxy state is Connected.
    using StateProbe = std::function<ProxyState()>;
    // Receives the element of a stanza task when the task runs.
    using StanzaSender = std::function<void(std::unique_ptr<xmpp::Tag>)>;

    ProxyTaskLists() = default;
    ~ProxyTaskLists() = default;
    ProxyTaskLists(const ProxyTaskLists&) = delete;
    ProxyTaskLists& operator=(const ProxyTaskLists&) = delete;

    // Any thread. A new presence task replaces the one still pending: only
    // the latest wish matters, and an old "offline" must not follow a
    // reconnect that a newer "online" asked for.
    void appendPresence(ProxyTask task);
    void appendMessage(ProxyTask task);
    void appendStanza(ProxyTask task);
    // The task owns the element from here on; it is freed unsent when the
    // task is dropped (clear, destruction). A null element appends nothing.
    void appendStanza(std::unique_ptr<xmpp::Tag> tag, StanzaSender send);
    void appendVCard(ProxyTask task);

    // One tick, on the proxy queue: one presence task, up to three message
    // tasks, up to three stanza tasks, one vCard task, in this order. Each
    // task is taken only while `state` answers Connected (asked again before
    // every take, so a task that ends the session leaves the rest waiting
    // for the next session instead of running them into a closed stream).
    // Returns the number of tasks run.
    //
    // A task that throws has already left its list and is not retried; the
    // exception leaves runTick, ending the tick. The tasks not yet taken stay
    // at the front of their lists, in order, and run on a later tick.
    std::size_t runTick(const StateProbe& state);
    std::size_t runTick(ProxyState state);

    // Drops every pending task (their captures, stanza elements included, are
    // freed outside the lock). Nothing in the running client needs it: tasks
    // survive logins and reconnections; it is for teardown.
    void clear();

    // No task waits in any list.
    bool isEmpty() const;
    std::size_t presenceCount() const;
    std::size_t messageCount() const;
    std::size_t stanzaCount() const;
    std::size_t vCardCount() const;

private:
    using List = std::deque<ProxyTask>;

    void append(List& list, ProxyTask task);
    // Removes and returns the first task, or an empty task when none waits.
    ProxyTask take(List& list);
    std::size_t count(const List& list) const;
    std::size_t runList(List& list, std::size_t limit, const StateProbe& state);

    mutable std_mutex taskListMutex;
    List presenceTasks;
    List messageTasks;
    List stanzaTasks;
    List vCardTasks;
};
