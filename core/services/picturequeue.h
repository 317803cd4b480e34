#pragma once
// The queue of chat-picture downloads the picture worker serves, fair to
// whoever sent them: a sender's pictures are taken in turn with every other
// sender's, and a line's in turn with the sender's other lines, so a line
// naming a hundred pictures (or a sender of a thousand lines) holds another
// sender's picture back by one download at most. The pictures the log being
// looked at waits for (lookAt) are taken before all others, as fairly among
// themselves. A picture already queued is not queued twice: the reader's
// request and the log's for the same picture are one download.
// A taker may hold some requests back (take(allowed): a sender or server
// that already has a download running): their sender keeps its place in
// the round and is served first once its requests are allowed again.
//
// Not thread-safe: CurlProxy holds it under its list lock.
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct PictureRequest {
    std::string pictureName;
    std::string uploader;  // the sender's JID node
    std::string downloader;
    std::string localFolder;
    std::string pictureServer;
    std::string line;  // the id of the line naming it; "" when not known
};

class PictureQueue {
public:
    // Queues the request; false when its picture is queued already (the
    // first request stands).
    bool add(PictureRequest request);
    // The next request to serve: one of the looked-at pictures while any is
    // queued, else the next in turn; none when the queue is empty.
    std::optional<PictureRequest> take();
    // The same among the requests `allowed` accepts; a sender whose next
    // request it refuses is passed over and keeps its place.
    std::optional<PictureRequest> take(const std::function<bool(const PictureRequest&)>& allowed);
    // The pictures the log being looked at waits for, in place of the last
    // set (an empty list: none).
    void lookAt(const std::vector<std::string>& pictureNames);

    bool empty() const { return m_queued.empty(); }
    std::size_t size() const { return m_queued.size(); }

private:
    // What a round makes of a sender's next name: taken by the other round
    // (passed over), held back (the sender waits, in its place), or served.
    enum class Turn { Gone, Wait, Ready };
    // Picture names in turn: senders round, and each sender's lines round.
    // A name taken by the other round stays behind and is passed over.
    class Rounds {
    public:
        void add(const std::string& uploader, const std::string& line, const std::string& name);
        // The next name the judge finds Ready, the names it finds Gone popped
        // on the way; none when no sender has one.
        template <class Judge>
        std::optional<std::string> next(const Judge& judge);
        void clear();

    private:
        struct Line {
            std::string id;
            std::deque<std::string> names;
        };
        struct Lane {
            std::string uploader;
            std::list<Line> lines;
        };
        std::list<Lane> m_lanes;
        std::unordered_map<std::string, std::list<Lane>::iterator> m_byUploader;
    };

    std::unordered_map<std::string, PictureRequest> m_queued;  // by picture name
    Rounds m_all;
    Rounds m_lookedAtRounds;
    std::unordered_set<std::string> m_lookedAt;
};
