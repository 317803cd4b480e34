#pragma once
// What the chat pictures a sender names may take of the account's disk:
//  - a line's pictures together at most `Limits::line` bytes, looked at or
//    not (a real line's pictures are a few megabytes; one line may name a
//    hundred, each on a server of the sender's choosing);
//  - a sender's pictures fetched while nobody looks at them (the reader's
//    requests) at most `Limits::unwatchedSender` bytes, until one of their
//    chats is looked at (lookedAt), which starts that count again; what a
//    log the person looks at asks for counts only for its line.
// What counts is what was written (wrote). A download cut short at a bound
// fills it (filled): nothing more of that line, or of that sender while
// unwatched, is fetched. A picture cut short as larger than kx ever shows
// is remembered (tooLarge), so asking for it again costs no transfer.
//
// Each table keeps its kEntries most recently used entries: a flood of
// lines or senders costs that much memory at most, and only a line or
// sender that many others pushed out starts its count again. The counts
// last as long as the process.
//
// Not thread-safe: CurlProxy holds it under its list lock.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

struct PictureRequest;

class PictureShares {
public:
    enum class Bound { Line, Sender };
    struct Limits {
        std::uint64_t line = std::uint64_t(64) << 20;
        std::uint64_t unwatchedSender = std::uint64_t(256) << 20;
    };
    // What a request may still write, and the bound that says so.
    struct Room {
        std::uint64_t bytes = 0;
        Bound bound = Bound::Line;
    };
    static constexpr std::size_t kEntries = 4096;

    Room roomFor(const PictureRequest& request, const Limits& limits);
    void wrote(const PictureRequest& request, std::uint64_t bytes);
    void filled(const PictureRequest& request, Bound bound);
    // One of the sender's chats is looked at.
    void lookedAt(const std::string& sender);
    void tooLarge(const PictureRequest& request);
    bool isTooLarge(const PictureRequest& request) const;

private:
    // The most recently used entries of a table, at most kEntries.
    class Recent {
    public:
        // The entry's value (made 0), now the most recent.
        std::uint64_t& at(const std::string& key);
        // The value, 0 for none (not made, and the order kept).
        std::uint64_t value(const std::string& key) const;
        void erase(const std::string& key);

    private:
        std::list<std::pair<std::string, std::uint64_t>> m_order;  // most recent first
        std::unordered_map<std::string, std::list<std::pair<std::string, std::uint64_t>>::iterator> m_byKey;
    };
    static std::string lineKey(const PictureRequest& request);
    static std::string pictureKey(const PictureRequest& request);

    Recent m_lines;
    Recent m_unwatched;
    Recent m_tooLarge;
};
