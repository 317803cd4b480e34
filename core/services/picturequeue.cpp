/*
 * Holds the requests waiting for download and picks whose turn is next. m_queued owns the requests
 * and decides what is still waiting; the two rounds carry just picture names, and a name can stand
 * in both. takeFrom() turns pauses and the taker's verdicts into a Turn for each name, and
 * Rounds::next() walks the senders by it. A name taken through one round is left in the other,
 * which drops it on reaching it. m_pauses mirrors the set notBefore times of the queued requests,
 * so add() and takeFrom() must change both together.
 */
#include "core/services/picturequeue.h"

#include <utility>

// The map stores list iterators, which stay valid while lanes are added, removed or spliced around
// them.
void PictureQueue::Rounds::add(const std::string& uploader, const std::string& line, const std::string& name) {
    auto found = m_byUploader.find(uploader);
    if (found == m_byUploader.end()) {
        m_lanes.push_back(Lane{uploader, {}});
        found = m_byUploader.emplace(uploader, std::prev(m_lanes.end())).first;
    }
    std::list<Line>& lines = found->second->lines;
    // A line's pictures come together: its round is mostly the last one.
    auto at = lines.end();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->id == line) {
            // A reverse iterator's base() is one past its element, hence the step back.
            at = std::prev(it.base());
            break;
        }
    }
    if (at == lines.end()) at = lines.insert(lines.end(), Line{line, {}});
    at->names.push_back(name);
}

// Serves the first Ready name and rotates its line and sender to the back. If A has line a1 with
// p1, p2 and line a2 with p3, and B has q1, the order is p1, q1, p3, p2.
template <class TurnOf>
std::optional<std::string> PictureQueue::Rounds::next(const TurnOf& turnOf) {
    auto lane = m_lanes.begin();
    while (lane != m_lanes.end()) {
        std::optional<std::string> taken;
        int looked = 0;
        for (auto line = lane->lines.begin(); line != lane->lines.end() && looked < kLinesLooked;) {
            const Turn turn = turnOf(line->names.front());
            if (turn == Turn::Gone) {
                // Taken by the other round: passed over, costing no turn.
                line->names.pop_front();
                if (line->names.empty()) line = lane->lines.erase(line);
                continue;
            }
            // A sender held back keeps its place at the front of the round.
            if (turn == Turn::WaitSender) break;
            // A line held back keeps its place among the sender's lines.
            if (turn == Turn::WaitName) {
                ++line;
                ++looked;
                continue;
            }
            taken = std::move(line->names.front());
            line->names.pop_front();
            // A taken line goes to the back of its sender's round.
            if (line->names.empty())
                lane->lines.erase(line);
            else
                lane->lines.splice(lane->lines.end(), lane->lines, line);
            break;
        }
        if (lane->lines.empty()) {
            // The map entry goes first, since its key is read from the lane about to be erased.
            m_byUploader.erase(lane->uploader);
            lane = m_lanes.erase(lane);
            if (taken) return taken;
            continue;
        }
        // A served sender goes to the back of the senders' round.
        if (taken) {
            m_lanes.splice(m_lanes.end(), m_lanes, lane);
            return taken;
        }
        ++lane;
    }
    return std::nullopt;
}

void PictureQueue::Rounds::clear() {
    m_lanes.clear();
    m_byUploader.clear();
}

bool PictureQueue::add(PictureRequest request) {
    const auto queued = m_queued.find(request.pictureName);
    if (queued != m_queued.end()) {
        if (request.watched) queued->second.watched = true;
        return false;
    }
    // Copied because the request is moved away below.
    const std::string name = request.pictureName;
    m_all.add(request.uploader, request.line, name);
    // A picture the open log already waits for may be queued only later; it joins that round here.
    if (m_lookedAt.contains(name)) m_lookedAtRounds.add(request.uploader, request.line, name);
    if (request.notBefore != PictureRequest::Clock::time_point{}) m_pauses.insert(request.notBefore);
    m_queued.emplace(name, std::move(request));
    return true;
}

std::optional<PictureRequest> PictureQueue::take(PictureRequest::Clock::time_point now) {
    return take([](const PictureRequest&) { return Verdict::Take; }, now);
}

std::optional<PictureRequest> PictureQueue::take(const Judge& judge, PictureRequest::Clock::time_point now) {
    return takeFrom(false, judge, now);
}

std::optional<PictureRequest> PictureQueue::takeLookedAt(const Judge& judge, PictureRequest::Clock::time_point now) {
    return takeFrom(true, judge, now);
}

std::optional<PictureRequest> PictureQueue::takeFrom(bool lookedAtOnly, const Judge& judge,
                                                     PictureRequest::Clock::time_point now) {
    const auto turnOf = [&](const std::string& name) {
        const auto found = m_queued.find(name);
        if (found == m_queued.end()) return Turn::Gone;
        // Checked before the judge, which is thus not asked about a request still pausing.
        if (found->second.notBefore > now) return Turn::WaitName;
        switch (judge(found->second)) {
        case Verdict::Take: return Turn::Ready;
        case Verdict::SkipSender: return Turn::WaitSender;
        case Verdict::SkipPicture: return Turn::WaitName;
        }
        return Turn::WaitSender;
    };
    std::optional<std::string> name = m_lookedAtRounds.next(turnOf);
    if (!name && !lookedAtOnly) name = m_all.next(turnOf);
    if (!name) return std::nullopt;
    const auto found = m_queued.find(*name);
    PictureRequest request = std::move(found->second);
    m_queued.erase(found);
    if (request.notBefore != PictureRequest::Clock::time_point{}) {
        // Erases through an iterator: erasing by value would also drop equal pauses of other
        // requests.
        const auto pause = m_pauses.find(request.notBefore);
        if (pause != m_pauses.end()) m_pauses.erase(pause);
    }
    return request;
}

// Rebuilds the looked-at round; the names also keep their places in m_all. A sender appears once
// per queued picture in the result, so it may repeat.
std::vector<std::string> PictureQueue::lookAt(const std::vector<std::string>& pictureNames) {
    m_lookedAt = std::unordered_set<std::string>(pictureNames.begin(), pictureNames.end());
    m_lookedAtRounds.clear();
    std::vector<std::string> senders;
    for (const std::string& name : pictureNames) {
        const auto found = m_queued.find(name);
        if (found == m_queued.end()) continue;
        m_lookedAtRounds.add(found->second.uploader, found->second.line, name);
        senders.push_back(found->second.uploader);
    }
    return senders;
}

std::optional<PictureRequest::Clock::time_point> PictureQueue::nextDue(PictureRequest::Clock::time_point now) const {
    // Strictly later than `now`, as takeFrom() already lets a request go when its time equals
    // `now`.
    const auto later = m_pauses.upper_bound(now);
    if (later == m_pauses.end()) return std::nullopt;
    return *later;
}
