// XmppProxy: the lines the user hands over, from Return to their
// confirmation: kept, written to the account's journal before they go,
// issued through their own path, taken in at sign-in, and the set shown as
// not yet sent announced to the application.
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
        return;
    }
    // Kept from now on; it goes to the stream once it is on the disk, so a
    // crash in between leaves it to be sent at the next sign-in.
    m_unconfirmed.handedOver(line, platform::steadyNow());
    auto journal = m_unconfirmed.journal();
    if (!journal || line.account != journal->account()) {
        issue(line);
        return;
    }
    std::weak_ptr<XmppProxy> weak = weak_from_this();
    journal->write(line, [weak, line](bool) {
        if (auto self = weak.lock()) self->issue(line);
    });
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

void XmppProxy::afterLinesWritten(std::function<void()> task) {
    if (!task) return;
    if (auto journal = m_unconfirmed.journal())
        journal->afterWrites(std::move(task));
    else
        task();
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
    if (state() == ProxyState::Connected) m_unconfirmed.prune(now);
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
