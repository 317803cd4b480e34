// XmppProxy: the lines the user hands over, from Return to their
// confirmation: written to the account's journal before they go (a line
// the journal refuses does not go), kept, issued through their own path,
// taken in at sign-in, answered by a server that confirms nothing, and the
// set shown as not yet sent announced to the application.
#include <syslog.h>

#include <chrono>
#include <utility>

#include "core/bridge/bridgenotices.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/handlers/im_message.h"
#include "platform/clock.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

void XmppProxy::handOver(SentLine line) {
    if (auto current = client())
        line.account = current->ownJid().bare();
    else if (auto journal = m_unconfirmed.journal())
        line.account = journal->account();
    line.handedOverAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A line no confirmation can come for (no seq_id, no text) just goes.
    if (line.seqId().empty() || line.message.body.empty()) {
        issue(line);
        settleLine(line.seqId(), JournalWrite{});
        return;
    }
    auto journal = m_unconfirmed.journal();
    if (!journal || line.account != journal->account()) {
        if (m_unconfirmed.awaitsStorage()) {
            // The account's journal could not be opened (or no account is
            // signed in): nothing would keep the line, so it does not go.
            JournalWrite refused;
            refused.kept = false;
            refused.path = LineJournal::pathForAccount(KXCoreManager::sharedInstance()->userName()).value_or("");
            syslog(LOG_WARNING, "unconfirmed lines: no journal for %s: a line was not sent", line.account.c_str());
            settleLine(line.seqId(), refused);
            return;
        }
        m_unconfirmed.handedOver(line, platform::steadyNow());
        issue(line);
        settleLine(line.seqId(), JournalWrite{});
        return;
    }
    // The line goes to the stream only once it is on the disk, so a crash
    // in between leaves it to be sent at the next sign-in; one the disk
    // refused does not go at all (its sender hears why). It is kept (and
    // sent again after a lost connection) from then on only.
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    journal->write(line, [weak, line](const JournalWrite& written) {
        auto self = weak.lock();
        if (!self) return;
        if (written.kept) {
            self->m_unconfirmed.handedOver(line, platform::steadyNow());
            self->issue(line);
        } else {
            syslog(LOG_WARNING, "unconfirmed lines: a line was not sent: it could not be kept in %s",
                   written.path.c_str());
        }
        self->settleLine(line.seqId(), written);
    });
}

void XmppProxy::whenLineWritten(const std::string& seqId, std::function<void(const JournalWrite&)> settled) {
    if (seqId.empty() || !settled) return;
    std::lock_guard lock(m_settleMutex);
    m_settles[seqId] = std::move(settled);
}

void XmppProxy::settleLine(const std::string& seqId, const JournalWrite& written) {
    std::function<void(const JournalWrite&)> settled;
    {
        std::lock_guard lock(m_settleMutex);
        const auto found = m_settles.find(seqId);
        if (found == m_settles.end()) return;
        settled = std::move(found->second);
        m_settles.erase(found);
    }
    settled(written);
}

void XmppProxy::issue(const SentLine& line) {
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    const auto& m = line.message;
    switch (line.kind) {
    case SentLine::Kind::Chat: {
        TMessage message{m.id, m.target, m.body, line.pictures, {}};
        m_tasks.appendMessage([weak, message = std::move(message)] {
            if (auto self = weak.lock()) self->sendChatTask(message);
        });
        break;
    }
    case SentLine::Kind::ChatFile: appendFileTask(m, &XmppProxy::sendChatFileTask); break;
    case SentLine::Kind::DiscussFile: appendFileTask(m, &XmppProxy::sendDiscussFileTask); break;
    case SentLine::Kind::GroupFile: appendFileTask(m, &XmppProxy::sendGroupFileTask); break;
    case SentLine::Kind::DiscussText:
    case SentLine::Kind::GroupText: {
        // Without a stream the line waits, kept, for the next connection.
        auto handler = messageHandler();
        if (!handler || !m_streamUp.load()) return;
        if (line.kind == SentLine::Kind::DiscussText)
            handler->sendDiscussMessage(m.id, m.target, m.body, {}, {}, {}, {}, {}, line.pictures);
        else
            handler->sendGroupMessage(m.id, m.target, m.body, {}, {}, {}, {}, {}, line.pictures);
        break;
    }
    }
}

void XmppProxy::openJournal(const std::string& account) {
    auto current = m_unconfirmed.journal();
    if (current && current->account() == account) return;
    const auto name = KXCoreManager::sharedInstance()->userName();
    const auto path = LineJournal::pathForAccount(name);
    std::shared_ptr<LineJournal> journal = path ? LineJournal::open(*path, *name, account) : nullptr;
    m_unconfirmed.useJournal(journal);
    if (!journal) return;
    if (!journal->takenIn().empty())
        syslog(LOG_INFO, "%zu unconfirmed lines taken in from the last run", journal->takenIn().size());
    m_unconfirmed.takeIn(journal->takenIn(), platform::steadyNow());
}

std::vector<std::string> XmppProxy::pendingLines() const { return m_unconfirmed.pending(platform::steadyNow()); }

std::vector<SentLine> XmppProxy::takenInLines() const {
    auto journal = m_unconfirmed.journal();
    return journal ? journal->takenIn() : std::vector<SentLine>{};
}

void XmppProxy::sentLinesStored(const std::vector<std::string>& seqIds) { m_unconfirmed.stored(seqIds); }

void XmppProxy::flushLines() {
    if (auto journal = m_unconfirmed.journal()) journal->flush();
}

void XmppProxy::handOverFile(SentLine::Kind kind, TFileMessage message) {
    SentLine line;
    line.kind = kind;
    line.message = std::move(message);
    handOver(std::move(line));
}

void XmppProxy::announcePending() {
    const auto now = platform::steadyNow();
    if (!m_unconfirmed.changeDue(now)) return;
    auto changed = m_unconfirmed.pendingChange(now);
    if (!changed) return;
    platform::MainLoop::instance().post([pending = std::move(*changed)] {
        platform::post(platform::NotificationCenter::defaultCenter(), KXUnconfirmedLinesDidChange{pending});
    });
}

void XmppProxy::handOverText(SentLine::Kind kind, const std::string& id, const std::string& target,
                             const std::string& body, const std::vector<std::string>& pictures) {
    SentLine line;
    line.kind = kind;
    line.message.id = id;
    line.message.target = target;
    line.message.body = body;
    line.pictures = pictures;
    handOver(std::move(line));
}

std::uint64_t XmppProxy::askLineAnswer(const std::shared_ptr<XmppClient>& current, bool again) {
    if (!current || state() != ProxyState::Connected || current->connectionState() != 2) return 0;
    const std::uint64_t mark = m_unconfirmed.askAnswer(again);
    if (mark == 0) return 0;
    // Every line goes to the stream on this queue, so each line the mark
    // covers was written before the request.
    m_lineAnswers->ask(*current, m_unconfirmed.connection(), mark);
    return mark;
}

void XmppProxy::afterLineAnswers(std::function<void()> then) {
    const std::uint64_t mark = askLineAnswer(client(), true);
    if (mark == 0) {
        then();
        return;
    }
    auto wait = std::make_shared<LineAnswerWait>();
    wait->connection = m_unconfirmed.connection();
    wait->mark = mark;
    wait->then = std::move(then);
    m_lineAnswerWaits.push_back(wait);
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    std::weak_ptr<LineAnswerWait> waiting = wait;
    KXCoreManager::sharedInstance()->proxyQueue()->theDispatchCallbackQueue()->after(kLineAnswerWait, [weak, waiting] {
        auto self = weak.lock();
        auto wait = waiting.lock();
        if (!self || !wait) return;
        if (std::erase(self->m_lineAnswerWaits, wait) == 0) return;
        syslog(LOG_INFO, "unconfirmed lines: no answer from the server within %lld s",
               static_cast<long long>(kLineAnswerWait.count()));
        wait->then();
    });
}

void XmppProxy::linesAnswered(std::uint64_t connection, std::uint64_t mark) {
    m_unconfirmed.answered(connection, mark);
    endLineAnswerWaits(connection, mark, false);
}

void XmppProxy::endLineAnswerWaits(std::uint64_t connection, std::uint64_t mark, bool all) {
    std::vector<std::shared_ptr<LineAnswerWait>> ended;
    std::erase_if(m_lineAnswerWaits, [&](const std::shared_ptr<LineAnswerWait>& wait) {
        if (!all && (wait->connection != connection || wait->mark > mark)) return false;
        ended.push_back(wait);
        return true;
    });
    for (const auto& wait : ended) wait->then();
}

void XmppProxy::signOut() {
    auto current = client();
    const std::uint64_t generation = current ? current->generation() : 0;
    if (current && state() == ProxyState::Connected && current->connectionState() == 2) sendWaitingTasks(generation);
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    auto waited = std::make_shared<bool>(false);
    afterLineAnswers([weak, generation, waited] {
        auto self = weak.lock();
        if (!self) return;
        // Another sign-in, or another presence chosen while the answer was
        // awaited: the user no longer asks to be signed out.
        const auto now = self->client();
        if (*waited && (!now || now->generation() != generation ||
                        !presenceMeansOffline(KXCoreManager::sharedInstance()->wantsPresence())))
            return;
        self->logoutQuietly();
    });
    *waited = true;
}
