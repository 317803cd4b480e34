#pragma once
// The queue of chat-picture downloads the picture workers serve, fair to
// whoever sent them: a sender's pictures are taken in turn with every other
// sender's, and a line's in turn with the sender's other lines, so a line
// naming a hundred pictures (or a sender of a thousand lines) holds another
// sender's picture back by one download at most. The pictures the log being
// looked at waits for (lookAt) are taken before all others, as fairly among
// themselves (takeLookedAt: only those). A picture already queued is not
// queued twice: the reader's request and the log's for the same picture are
// one download.
// A taker may hold some requests back (take(judge)): a sender with a download
// running is passed over and keeps its place in the round, served first once
// allowed again; a picture the taker cannot take now (its server busy) lets
// the sender's next line go first. A request waiting out its retry's pause
// (notBefore) is passed over the same way; nextDue() says when the next of
// them may go.
//
// Not thread-safe: CurlProxy holds it under its list lock.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct PictureRequest {
    using Clock = std::chrono::steady_clock;

    std::string pictureName;
    std::string uploader;  // the sender's JID node
    std::string downloader;
    std::string localFolder;
    std::string pictureServer;
    std::string line;  // the id of the line naming it; "" when not known
    // Asked for by a chat log the person looks (or looked) at, not only by
    // the reader of the message that named it.
    bool watched = false;
    // Its transfers that failed so far; a failed download is tried once more.
    int failures = 0;
    // Not taken before this time (a retry's pause); the epoch: at once.
    Clock::time_point notBefore{};
};

class PictureQueue {
public:
    // What a taker makes of a request.
    enum class Verdict {
        Take,
        // Not now, nor any other of this sender's (a download of theirs runs).
        SkipSender,
        // Not this one now (its server is busy): the sender's next line may go.
        SkipPicture,
    };
    using Judge = std::function<Verdict(const PictureRequest&)>;

    // Queues the request; false when its picture is queued already (the
    // first request stands, watched from now on if this one is).
    bool add(PictureRequest request);
    // The next request to serve at `now`: one of the looked-at pictures
    // while any may go, else the next in turn; none when none may go.
    std::optional<PictureRequest> take(PictureRequest::Clock::time_point now = PictureRequest::Clock::now());
    std::optional<PictureRequest> take(const Judge& judge,
                                       PictureRequest::Clock::time_point now = PictureRequest::Clock::now());
    // The same among the looked-at pictures only.
    std::optional<PictureRequest> takeLookedAt(const Judge& judge, PictureRequest::Clock::time_point now);
    // The pictures the log being looked at waits for, in place of the last
    // set (an empty list: none). Gives the senders of those queued.
    std::vector<std::string> lookAt(const std::vector<std::string>& pictureNames);
    // When the first request still waiting out a pause at `now` may go;
    // none when none waits.
    std::optional<PictureRequest::Clock::time_point> nextDue(PictureRequest::Clock::time_point now) const;

    bool empty() const { return m_queued.empty(); }
    std::size_t size() const { return m_queued.size(); }

    // How many of a sender's lines one take looks at for a picture it may
    // take, before it passes the sender over.
    static constexpr int kLinesLooked = 8;

private:
    // What a round makes of a sender's next name: taken by the other round
    // (passed over), the sender held back, this name held back (the
    // sender's next line is tried), or served.
    enum class Turn { Gone, WaitSender, WaitName, Ready };
    // Picture names in turn: senders round, and each sender's lines round.
    // A name taken by the other round stays behind and is passed over.
    class Rounds {
    public:
        void add(const std::string& uploader, const std::string& line, const std::string& name);
        // The next name the judge finds Ready, the names it finds Gone popped
        // on the way; none when no sender has one.
        template <class TurnOf>
        std::optional<std::string> next(const TurnOf& turnOf);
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

    std::optional<PictureRequest> takeFrom(bool lookedAtOnly, const Judge& judge,
                                           PictureRequest::Clock::time_point now);

    std::unordered_map<std::string, PictureRequest> m_queued;  // by picture name
    Rounds m_all;
    Rounds m_lookedAtRounds;
    std::unordered_set<std::string> m_lookedAt;
    // The pauses of the queued retries.
    std::multiset<PictureRequest::Clock::time_point> m_pauses;
};
