// KXMessageService: the user's own lines that earlier runs left
// unconfirmed, sent again at the start with the history's word and in the
// order they were typed.
#include <syslog.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/xmppproxy.h"
#include "platform/mainloop.h"

namespace {

SentLine::Kind textKindOf(KXChatHistoryStorage::Kind kind) {
    switch (kind) {
    case KXChatHistoryStorage::Kind::GroupChat: return SentLine::Kind::GroupText;
    case KXChatHistoryStorage::Kind::DissGroupChat: return SentLine::Kind::DiscussText;
    case KXChatHistoryStorage::Kind::Chat: break;
    }
    return SentLine::Kind::Chat;
}

// What the core says of the lines it sent, told on the main loop.
std::function<void(const LinesLeftSent&)> toldOnMainLoop(KXMessageService::LinesLeftTold told) {
    return [told = std::move(told)](const LinesLeftSent& sent) {
        if (told) platform::MainLoop::instance().post([told, sent] { told(sent); });
    };
}

}  // namespace

std::vector<KXMessageService::LineToSendAgain> KXMessageService::inTypedOrder(std::vector<LineToSendAgain> lines) {
    // Each conversation's two runs, each in its own order: the history's
    // lines by place, the others as given.
    struct Conversation {
        std::uint64_t chatType = 0;
        std::string target;
        std::vector<LineToSendAgain> runs[2];
        std::size_t next[2] = {0, 0};
        // The run whose head goes next (the history's on a tie); -1: done.
        int head() const {
            const bool history = next[0] < runs[0].size();
            const bool other = next[1] < runs[1].size();
            if (history && other)
                return runs[1][next[1]].line.handedOverAt < runs[0][next[0]].line.handedOverAt ? 1 : 0;
            return history ? 0 : other ? 1 : -1;
        }
        const LineToSendAgain& headLine() const {
            const int run = head();
            return runs[run][next[run]];
        }
    };
    std::vector<Conversation> conversations;
    for (LineToSendAgain& line : lines) {
        const std::uint64_t chatType = line.line.chatType();
        auto found = std::find_if(conversations.begin(), conversations.end(), [&](const Conversation& c) {
            return c.chatType == chatType && c.target == line.line.message.target;
        });
        if (found == conversations.end()) {
            conversations.push_back({chatType, line.line.message.target, {}, {0, 0}});
            found = std::prev(conversations.end());
        }
        found->runs[line.seq ? 0 : 1].push_back(std::move(line));
    }
    for (Conversation& conversation : conversations)
        std::stable_sort(conversation.runs[0].begin(), conversation.runs[0].end(),
                         [](const LineToSendAgain& a, const LineToSendAgain& b) { return *a.seq < *b.seq; });
    std::vector<LineToSendAgain> ordered;
    ordered.reserve(lines.size());
    for (;;) {
        // The earliest head of all the conversations (the first on a tie).
        Conversation* earliest = nullptr;
        for (Conversation& conversation : conversations)
            if (conversation.head() >= 0 &&
                (!earliest || conversation.headLine().line.handedOverAt < earliest->headLine().line.handedOverAt))
                earliest = &conversation;
        if (!earliest) break;
        const int run = earliest->head();
        ordered.push_back(std::move(earliest->runs[run][earliest->next[run]++]));
    }
    return ordered;
}

void KXMessageService::takeInUnconfirmedLines(LinesLeftTold told) {
    KXChatHistoryStorage* store = historyStore();
    if (store && m_lineWrites->sentStorage.load()) observeCommits(*store);
    auto proxy = XmppProxy::instance();
    std::vector<SentLine> takenIn = proxy->takenInLines();
    if (!store) {
        // No history to ask: what the journal gave back goes as it is.
        std::vector<LineLeft> lines;
        for (SentLine& line : takenIn) lines.push_back({std::move(line), false});
        proxy->sendLinesLeft(std::move(lines), {}, toldOnMainLoop(std::move(told)));
        return;
    }
    std::vector<std::string> ids;
    for (const SentLine& line : takenIn) ids.push_back(line.seqId());
    // Behind the writes handed in before; on the main loop while the
    // service lives (in kx, as long as the process).
    std::weak_ptr<bool> alive = m_alive;
    store->loadOwnLineStates(std::move(ids), [this, alive, takenIn = std::move(takenIn),
                                              told](KXChatHistoryStorage::OwnLineStates states) mutable {
        platform::MainLoop::instance().post(
            [this, alive, takenIn = std::move(takenIn), states = std::move(states), told]() mutable {
                if (!alive.expired()) sendLinesLeft(takenIn, std::move(states), std::move(told));
            });
    });
}

void KXMessageService::sendLinesLeft(const std::vector<SentLine>& takenIn, KXChatHistoryStorage::OwnLineStates states,
                                     LinesLeftTold told) {
    const std::string login = KXServiceCenter::defualtCenter().currentLoginUserName();
    KXChatHistoryStorage* store = historyStore();
    auto proxy = XmppProxy::instance();
    const std::unordered_set<std::string> confirmed(states.confirmed.begin(), states.confirmed.end());
    std::unordered_set<std::string> inHistory;
    for (const auto& [kind, row] : states.unconfirmed) inHistory.insert(row.msgid);

    std::vector<LineToSendAgain> lines;
    std::vector<std::string> arrived;
    for (const SentLine& line : takenIn) {
        if (confirmed.count(line.seqId()) || inHistory.count(line.seqId())) continue;
        // The history lacks it (or does not know its word): it goes in
        // now, as the user's own line.
        KXMessageData message;
        message.setMsgID(line.seqId());
        message.setJid(line.message.target);
        message.setChatType(line.chatType());
        const platform::Date date{line.handedOverAt - kUnixTimeOfReferenceDate};
        auto record = recordOf(message, storedContent(line.message.body, login), date);
        record.isSelfSender = true;
        if (line.isFile()) {
            record.messageType = KXMessageData::SentFile;
        } else {
            record.piclist = archivedPiclist(line.pictures);
            record.messageType = KXMessageData::SentText;
        }
        // Confirmed already on this run's stream: stored as confirmed, and
        // a row an earlier run stored marked so.
        record.unconfirmed = proxy->unconfirmedLines().contains(line.seqId());
        if (!record.unconfirmed) arrived.push_back(line.seqId());
        // A row the history has under this id already stays as it is (and
        // counts as stored).
        if (store) insertOwn(*store, line.chatType(), std::move(record), m_lineWrites);
        // The store counts an own line as on screen already; this one is
        // not: the conversation's first page is its newest again.
        resetMessageOffsetWithJID(line.message.target);
        lines.push_back({line, std::nullopt});
    }
    if (store) store->markArrived(std::move(arrived));

    std::unordered_map<std::string, const SentLine*> journal;
    for (const SentLine& line : takenIn) journal.emplace(line.seqId(), &line);
    for (const auto& [kind, row] : states.unconfirmed) {
        if (row.msgid.empty()) continue;
        // The journal's copy has everything a file line needs.
        if (const auto found = journal.find(row.msgid); found != journal.end()) {
            lines.push_back({*found->second, row.seq});
            continue;
        }
        const KXMessageData message = messageFromRow(kind, row, login, m_aesKeyDic);
        const std::string text = message.msgContent().value_or("");
        if (row.messageType == KXMessageData::SentFile || text.empty()) {
            syslog(LOG_WARNING, "an own line stored as not confirmed cannot be sent again: %s %s", row.msgid.c_str(),
                   row.messageType == KXMessageData::SentFile ? "(a file)" : "(no text)");
            continue;
        }
        SentLine line;
        line.kind = textKindOf(kind);
        line.message.id = row.msgid;
        line.message.target = message.jid().value_or("");
        line.message.body = text;
        line.pictures = message.piclist();
        line.handedOverAt = row.date.secondsSinceReference + kUnixTimeOfReferenceDate;
        lines.push_back({std::move(line), row.seq});
    }

    std::vector<LineLeft> left;
    for (LineToSendAgain& line : inTypedOrder(std::move(lines)))
        left.push_back({std::move(line.line), line.seq.has_value()});
    proxy->sendLinesLeft(std::move(left), states.confirmed, toldOnMainLoop(std::move(told)));
}

void KXMessageService::sentLinesArrived(const std::vector<std::string>& seqIds) {
    // Not opened here, on the core's thread: before the history is looked up
    // the lines that arrive are those taken in from the journal, which
    // takeInUnconfirmedLines marks.
    if (!m_storeLookedUp.load()) return;
    if (KXChatHistoryStorage* store = historyStore()) store->markArrived(seqIds);
}
