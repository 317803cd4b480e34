#include "core/services/picturequeue.h"

#include <utility>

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
            at = std::prev(it.base());
            break;
        }
    }
    if (at == lines.end()) at = lines.insert(lines.end(), Line{line, {}});
    at->names.push_back(name);
}

template <class Judge>
std::optional<std::string> PictureQueue::Rounds::next(const Judge& judge) {
    auto lane = m_lanes.begin();
    while (lane != m_lanes.end()) {
        const auto line = lane->lines.begin();
        const Turn turn = judge(line->names.front());
        // A sender held back keeps its place at the front of the round.
        if (turn == Turn::Wait) {
            ++lane;
            continue;
        }
        std::string name = std::move(line->names.front());
        line->names.pop_front();
        const bool live = turn == Turn::Ready;
        // A taken line goes to the back of its sender's round, the sender to
        // the back of the senders'; a name passed over costs no turn.
        if (line->names.empty())
            lane->lines.erase(line);
        else if (live)
            lane->lines.splice(lane->lines.end(), lane->lines, line);
        if (lane->lines.empty()) {
            m_byUploader.erase(lane->uploader);
            lane = m_lanes.erase(lane);
        } else if (live) {
            m_lanes.splice(m_lanes.end(), m_lanes, lane);
        }
        if (live) return name;
    }
    return std::nullopt;
}

void PictureQueue::Rounds::clear() {
    m_lanes.clear();
    m_byUploader.clear();
}

bool PictureQueue::add(PictureRequest request) {
    if (m_queued.contains(request.pictureName)) return false;
    const std::string name = request.pictureName;
    m_all.add(request.uploader, request.line, name);
    if (m_lookedAt.contains(name)) m_lookedAtRounds.add(request.uploader, request.line, name);
    m_queued.emplace(name, std::move(request));
    return true;
}

std::optional<PictureRequest> PictureQueue::take() {
    return take([](const PictureRequest&) { return true; });
}

std::optional<PictureRequest> PictureQueue::take(const std::function<bool(const PictureRequest&)>& allowed) {
    const auto judge = [&](const std::string& name) {
        const auto found = m_queued.find(name);
        if (found == m_queued.end()) return Turn::Gone;
        return allowed(found->second) ? Turn::Ready : Turn::Wait;
    };
    std::optional<std::string> name = m_lookedAtRounds.next(judge);
    if (!name) name = m_all.next(judge);
    if (!name) return std::nullopt;
    const auto found = m_queued.find(*name);
    PictureRequest request = std::move(found->second);
    m_queued.erase(found);
    return request;
}

void PictureQueue::lookAt(const std::vector<std::string>& pictureNames) {
    m_lookedAt = std::unordered_set<std::string>(pictureNames.begin(), pictureNames.end());
    m_lookedAtRounds.clear();
    for (const std::string& name : pictureNames) {
        const auto found = m_queued.find(name);
        if (found != m_queued.end()) m_lookedAtRounds.add(found->second.uploader, found->second.line, name);
    }
}
