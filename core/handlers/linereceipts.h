#pragma once
// The receipts of received lines that wait until the application's history
// holds the line.
//
// A receipt tells the sender's side that the line arrived, and the service
// stops delivering a receipted line. So a receipt may go only once the line
// is where it outlives this process: the message slot keeps the receipt of
// each line it hands to the application here, under the line's seq_id, and
// the application says which lines its history now holds (stored: the
// receipts go) or refused (dropped, and the id remembered, so that a copy
// of the line delivered again is not receipted either). One receipt waits
// per id: a copy that comes while the first waits gets none of its own.
//
// A line whose history never answers keeps its receipt waiting until the
// account's process ends; beyond kMaxWaiting the oldest is given up (its
// line is delivered again by the service, and the history keeps it once).
//
// Threads: the slot waits and asks on the proxy queue; the application
// answers from any thread (its store's). One lock guards everything.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/handlers/im_message_slot.h"

namespace xmpp {
class Tag;
}

// What the application says of the received lines the core handed it, by
// seq_id: its history holds them durably, or it refused them.
class ReceivedLineStorage {
public:
    virtual ~ReceivedLineStorage() = default;
    virtual void receivedLinesStored(const std::vector<std::string>& seqIds) = 0;
    virtual void receivedLinesRefused(const std::vector<std::string>& seqIds) = 0;
};

class LineReceipts {
public:
    static constexpr std::size_t kMaxWaiting = 100000;
    // Refused ids remembered (the newest, at least this many).
    static constexpr std::size_t kRefusedRemembered = 10000;

    LineReceipts();
    ~LineReceipts();
    LineReceipts(const LineReceipts&) = delete;
    LineReceipts& operator=(const LineReceipts&) = delete;

    // The receipt waits under the id; false (the receipt dropped) when one
    // waits already.
    bool wait(const std::string& seqId, std::unique_ptr<xmpp::Tag> receipt);
    bool waits(const std::string& seqId) const;
    bool refused(const std::string& seqId) const;

    // The history holds these lines: their waiting receipts, in the order
    // of the ids (unknown ids give none).
    std::vector<std::unique_ptr<xmpp::Tag>> stored(const std::vector<std::string>& seqIds);
    // The history refused these lines: their receipts are dropped.
    void refuse(const std::vector<std::string>& seqIds);
    // The client dropped these lines unshown, undecided: their receipts are
    // dropped, and a copy delivered again waits for one of its own.
    void forget(const std::vector<std::string>& seqIds);

    std::size_t waiting() const;

private:
    struct Waiting {
        std::uint64_t order;
        std::unique_ptr<xmpp::Tag> receipt;
    };

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Waiting> m_waiting;
    std::map<std::uint64_t, std::string> m_byAge;
    std::uint64_t m_nextOrder = 0;
    SeenMessageIds m_refused{kRefusedRemembered};
};
