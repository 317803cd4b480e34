// XmppProxy: the lines the user hands over, from Return to their
// confirmation: written to the account's journal before they go (a line
// the journal refuses does not go), kept, issued through their own path,
// taken in at sign-in, answered by a server that confirms nothing, and the
// set shown as not yet sent announced to the application.
#include <syslog.h>

#include <chrono>
#include <cstring>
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

std::string XmppProxy::lineAccount() const {
    if (auto current = client()) return current->ownJid().bare();
    if (auto journal = m_unconfirmed.journal()) return journal->account();
    return {};
}

void XmppProxy::handOver(SentLine line) {
    line.account = lineAccount();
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
            JournalWrite refused = journalFailure();
            refused.kept = false;
            if (refused.path.empty())
                refused.path = LineJournal::pathForAccount(KXCoreManager::sharedInstance()->userName()).value_or("");
            syslog(LOG_WARNING, "unconfirmed lines: no journal for %s (%s%s%s): a line was not sent",
                   line.account.c_str(), refused.path.c_str(), refused.error ? ": " : "",
                   refused.error ? std::strerror(refused.error) : "");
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
    const auto name = KXCoreManager::sharedInstance()->userName();
    const auto path = LineJournal::pathForAccount(name);
    {
        std::lock_guard lock(m_journalMutex);
        const std::string tried = path.value_or("") + "\n" + account;
        if (m_journalTried == tried) return;
        // Without a file there is nothing to try yet.
        if (path) m_journalTried = tried;
        m_journalFailure = JournalWrite{};
        m_takenIn.clear();
    }
    int error = 0;
    std::shared_ptr<LineJournal> journal = path ? LineJournal::open(*path, *name, account, &error) : nullptr;
    m_unconfirmed.useJournal(journal);
    if (!path) return;
    std::vector<SentLine> takenIn;
    if (journal) {
        takenIn = journal->takenIn();
    } else {
        // A folder in its place, a file left read-only: what it holds can
        // still be read and sent, with the history's word; new lines are
        // refused, with why.
        takenIn = LineJournal::readLines(*path, *name, account, true);
        syslog(LOG_WARNING,
               "unconfirmed lines: the journal %s cannot be opened (%s): %zu lines read from it; lines typed "
               "from now on are not sent",
               path->c_str(), std::strerror(error), takenIn.size());
    }
    {
        std::lock_guard lock(m_journalMutex);
        if (!journal) m_journalFailure = JournalWrite{false, error, *path};
        m_takenIn = takenIn;
    }
    if (!takenIn.empty())
        syslog(LOG_INFO, "%zu unconfirmed lines taken in from the last run%s", takenIn.size(),
               m_unconfirmed.awaitsStorage() ? ", waiting for the history's word" : "");
    // Where a history keeps the lines, it decides what goes (sendLinesLeft).
    m_unconfirmed.takeIn(takenIn, platform::steadyNow(), m_unconfirmed.awaitsStorage());
}

JournalWrite XmppProxy::journalFailure() const {
    std::lock_guard lock(m_journalMutex);
    return m_journalFailure;
}

void XmppProxy::sendLinesLeft(std::vector<LineLeft> lines, const std::vector<std::string>& settled,
                              std::function<void(const LinesLeftSent&)> done) {
    auto outcome = std::make_shared<LinesLeftSent>();
    outcome->settled = settled;
    for (const std::string& seqId : settled) m_unconfirmed.settledByHistory(seqId);
    const auto journal = m_unconfirmed.journal();
    const JournalWrite unjournaled = journalFailure();
    const std::string account = lineAccount();
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    // Each line is issued in turn on the journal's queue (the caller's
    // thread without one), behind the writes of those before it: they go
    // in the order given.
    const auto goes = [weak, outcome](const SentLine& line, const JournalWrite& written) {
        auto self = weak.lock();
        if (!self) return;
        self->issue(line);
        outcome->sent.push_back(line);
        if (written.kept) return;
        outcome->notKept.push_back(line);
        outcome->why = written;
    };
    for (LineLeft& left : lines) {
        SentLine& line = left.line;
        if (line.seqId().empty() || line.message.body.empty()) continue;
        if (auto request = m_unconfirmed.release(line.seqId(), left.stored)) {
            // Taken in at sign-in: the journal holds it already (or none
            // could be opened).
            if (journal)
                journal->afterWrites([goes, request = std::move(*request)] { goes(request, JournalWrite{}); });
            else
                goes(*request, unjournaled);
            continue;
        }
        // Handed over by this run: on its way already.
        if (m_unconfirmed.contains(line.seqId())) continue;
        line.account = account;
        const auto keep = [weak, stored = left.stored](const SentLine& kept) {
            auto self = weak.lock();
            if (!self) return;
            self->m_unconfirmed.handedOver(kept, platform::steadyNow());
            if (stored) self->m_unconfirmed.stored({kept.seqId()});
        };
        if (!journal) {
            keep(line);
            goes(line, unjournaled);
            continue;
        }
        // Unlike a new line, it goes also when the journal refuses it: the
        // history holds it as not confirmed, so a kill before its
        // confirmation has the next start send it again.
        journal->write(line, [keep, goes, line](const JournalWrite& written) {
            keep(line);
            goes(line, written);
        });
    }
    const auto finish = [weak, outcome, done = std::move(done)] {
        auto self = weak.lock();
        if (!self) return;
        outcome->streamUp = self->isLoggedIn();
        self->reportLinesLeft(*outcome);
        if (done) done(*outcome);
    };
    if (journal)
        journal->afterWrites(finish);
    else
        finish();
}

void XmppProxy::reportLinesLeft(const LinesLeftSent& outcome) const {
    const auto named = [](const std::vector<SentLine>& lines) {
        std::string text;
        for (std::size_t n = 0; n < lines.size() && n < 20; ++n)
            text += (n ? ", " : "") + lines[n].seqId() + " to " + lines[n].message.target;
        return text + (lines.size() > 20 ? ", ..." : "");
    };
    if (!outcome.sent.empty())
        syslog(LOG_INFO, "%zu lines left unconfirmed by an earlier run %s, in the order typed: %s", outcome.sent.size(),
               outcome.streamUp ? "handed to the stream again" : "kept for the next connection (the stream is down)",
               named(outcome.sent).c_str());
    if (!outcome.notKept.empty())
        syslog(LOG_WARNING,
               "%zu of them went without a journal: %s cannot be written (%s); the history keeps them as not "
               "confirmed, and the next start sends them again if they are not confirmed by then: %s",
               outcome.notKept.size(), outcome.why.path.c_str(),
               outcome.why.error ? std::strerror(outcome.why.error) : "not opened", named(outcome.notKept).c_str());
    if (!outcome.settled.empty()) {
        std::string ids;
        for (std::size_t n = 0; n < outcome.settled.size() && n < 20; ++n) ids += (n ? ", " : "") + outcome.settled[n];
        syslog(LOG_INFO,
               "%zu lines the journal gave back are confirmed in the history: not sent again, erased from the "
               "journal: %s%s",
               outcome.settled.size(), ids.c_str(), outcome.settled.size() > 20 ? ", ..." : "");
    }
}

std::vector<std::string> XmppProxy::pendingLines() const { return m_unconfirmed.pending(platform::steadyNow()); }

std::vector<SentLine> XmppProxy::takenInLines() const {
    std::lock_guard lock(m_journalMutex);
    return m_takenIn;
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
