/*
 * Stores and sends chat lines, and reads their history back as pages of messages whose bodies lie
 * enciphered in the store. An outgoing line gets a fresh id and goes to the core; its row is
 * inserted only once the core's journal reports the line kept. A received line is inserted at
 * once, its body enciphered on the store's queue. Tracked writes wait under their job ids in a
 * shared LineWrites until the store's commit or drop observer settles them and the line storages
 * are told. Reading turns newest-first rows into oldest-first pages, either while the caller waits
 * or later through the main loop.
 */
#include "app/storage/services/kxmessageservice.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/storage/kxsessionstorage.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/kxstoredcipher.h"
#include "app/storage/services/kxmessagepage.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/proxytasklists.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/filemessageobject.h"
#include "platform/keyedarchiver.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

namespace {

// The archived picture list: the root object of the keyed archive, holding
// the array of id strings under "NS.objects" as an archived array does.
class KXPictureList : public platform::Codable {
public:
    static constexpr const char* kClassName = "KXPictureList";
    static constexpr const char* kObjectsKey = "NS.objects";

    std::string codingClassName() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        platform::Array objects;
        objects.reserve(pictures.size());
        for (const auto& id : pictures) objects.emplace_back(id);
        coder.encode(kObjectsKey, platform::Value(std::move(objects)));
    }
    // An archive without an array under the key leaves the list as it is, which for a newly made
    // object means empty.
    void initWithCoder(platform::KeyedUnarchiver& coder) override {
        const platform::Value objects = coder.decode(kObjectsKey);
        const platform::Array* array = objects.asArray();
        if (!array) return;
        for (const auto& element : *array) {
            // A list with anything but strings is not ours: no pictures.
            const std::string* id = element.asString();
            if (!id) {
                pictures.clear();
                return;
            }
            pictures.push_back(*id);
        }
    }

    std::vector<std::string> pictures;
};

// The unarchiver makes objects by class name, so the factory has to be registered before the first
// list is read. The once flag lets several threads arrive here together.
void registerPictureList() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::KeyedUnarchiver::registerClass(KXPictureList::kClassName,
                                                 [] { return std::make_shared<KXPictureList>(); });
    });
}

std::string loginName() { return KXServiceCenter::defualtCenter().currentLoginUserName(); }

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

platform::Date dateOrNow(const KXMessageData::OptionalDate& date) {
    return date ? *date : KXSessionStorage::currentDate();
}

}  // namespace

// Held by shared pointer: the store's observers and the journal's callbacks capture this instead
// of the service, so they need no service when they run. The mutex guards the two maps only; the
// storage pointers are atomic and are read without it.
struct KXMessageService::LineWrites {
    std::mutex mutex;
    std::atomic<ReceivedLineStorage*> receivedStorage{nullptr};
    std::atomic<SentLineStorage*> sentStorage{nullptr};
    // The id of the line each write stores: received, and the user's own.
    std::unordered_map<KXCoreDataStorage::JobId, std::string> received;
    std::unordered_map<KXCoreDataStorage::JobId, std::string> sent;

    // On the store's queue: the lines of these writes are settled.
    void settle(const std::vector<KXCoreDataStorage::JobId>& jobs, bool stored) {
        std::vector<std::string> receivedIds;
        std::vector<std::string> sentIds;
        {
            std::lock_guard lock(mutex);
            // Each job is looked up as received first, then as own, and its entry is taken out, so
            // a line is told once. With 7 noted as received and 9 as own, the jobs {7, 8, 9} give
            // one id to each list, and 8, which was not tracked, is passed over.
            for (const auto job : jobs) {
                if (auto found = received.find(job); found != received.end()) {
                    receivedIds.push_back(std::move(found->second));
                    received.erase(found);
                } else if (auto own = sent.find(job); own != sent.end()) {
                    sentIds.push_back(std::move(own->second));
                    sent.erase(own);
                }
            }
        }
        // Told after the mutex is released, so a storage that calls back into the service does not
        // meet a lock held by its own thread. A storage unset in the meantime is told nothing,
        // though the entries are gone already.
        ReceivedLineStorage* receivedTarget = receivedStorage.load();
        if (!receivedIds.empty() && receivedTarget) {
            if (stored)
                receivedTarget->receivedLinesStored(receivedIds);
            else
                receivedTarget->receivedLinesRefused(receivedIds);
        }
        // A refused own line is told nothing: it stays in the core's
        // journal, and the next sign-in takes it in again.
        SentLineStorage* sentTarget = sentStorage.load();
        if (stored && !sentIds.empty() && sentTarget) sentTarget->sentLinesStored(sentIds);
    }
};

KXMessageService::KXMessageService() : KXMessageService(nullptr) {}

KXMessageService::KXMessageService(KXChatHistoryStorage* store)
    : m_store(store), m_lineWrites(std::make_shared<LineWrites>()) {
    // New text is written with this entry's prefix and key suffix, while reading tries every entry
    // of the map. Rows already stored under a prefix need its entry to stay.
    m_aesKeyDic.emplace(KXStoredCipher::versionPrefix, KXStoredCipher::historyKeySuffix);
    // A given store needs no look-up.
    if (store) {
        // Spends the flag on nothing, so that historyStore() does not replace the given store by
        // the shared one.
        std::call_once(m_storeOnce, [] {});
        m_storeLookedUp.store(true);
    }
}

// The shared store is asked for once, by the first caller. A null answer is kept as well, so each
// user of the result has to check it.
KXChatHistoryStorage* KXMessageService::historyStore() {
    std::call_once(m_storeOnce, [this] { m_store = KXChatHistoryStorage::sharedInstance(); });
    m_storeLookedUp.store(true);
    return m_store;
}

// ---- the stored-cipher text ----

std::string KXMessageService::storedContent(const std::string& text, const std::string& login) const {
    const std::string prefix = KXStoredCipher::versionPrefix;
    // The login is part of the key: text stored under one login name does not decipher under
    // another. With login "ann" and suffix "S" the key text is "annS".
    return prefix + KXStoredCipher::encipherText(text, login + m_aesKeyDic.at(prefix));
}

// Undoes storedContent(). With the entry "v1=" to "S" and login "ann", "v1=abc" has "abc"
// deciphered with the key text "annS". Text that starts with no known prefix is deciphered from
// its first byte with historyKeyText(login). The login and keys are passed in, so this also works
// on the store's queue without the service.
std::optional<std::string> KXMessageService::decipheredContent(const std::string& stored, const std::string& login,
                                                               const std::map<std::string, std::string>& keys) {
    std::string keyText = KXStoredCipher::historyKeyText(login);
    // A view: a long body is not copied before it is deciphered.
    std::string_view body = stored;
    for (const auto& [prefix, suffix] : keys) {
        // "v1=" alone is no prefix: it is deciphered whole, and fails.
        if (stored.size() > prefix.size() && startsWith(stored, prefix)) {
            body.remove_prefix(prefix.size());
            keyText = login + suffix;
            break;
        }
    }
    return KXStoredCipher::decipherText(body, keyText);
}

// ---- picture lists ----

storage::Blob KXMessageService::archivedPiclist(const std::vector<std::string>& pictures) {
    // Most messages have no picture: their archive is made once.
    if (pictures.empty()) {
        static const storage::Blob empty = [] {
            const auto bytes = platform::KeyedArchiver::archivedData(std::make_shared<KXPictureList>());
            return bytes ? storage::Blob(bytes->begin(), bytes->end()) : storage::Blob();
        }();
        return empty;
    }
    auto list = std::make_shared<KXPictureList>();
    list->pictures = pictures;
    const auto bytes = platform::KeyedArchiver::archivedData(list);
    // A failed archive becomes an empty blob, which unarchivedPiclist() reads as no pictures: the
    // line itself is still stored.
    if (!bytes) return {};
    return storage::Blob(bytes->begin(), bytes->end());
}

// Undoes archivedPiclist(). An empty blob, or a root object of another class, gives an empty list,
// so the row can still be shown without its pictures.
std::vector<std::string> KXMessageService::unarchivedPiclist(const storage::Blob& bytes) {
    if (bytes.empty()) return {};
    registerPictureList();
    auto object = platform::KeyedUnarchiver::unarchiveObjectWithData(std::string(bytes.begin(), bytes.end()));
    auto list = std::dynamic_pointer_cast<KXPictureList>(object);
    return list ? list->pictures : std::vector<std::string>{};
}

// ---- writing ----

std::optional<KXCoreDataStorage::JobId> KXMessageService::insertInto(KXChatHistoryStorage& store,
                                                                     std::uint64_t chatType, KXChatHistoryRecord record,
                                                                     std::function<std::string()> content) {
    using Kind = KXChatHistoryStorage::Kind;
    // The result is the job id under which the store later reports the write. A caller that tracks
    // the line notes it only when an id came back, as without one no commit would ever settle the
    // entry.
    switch (chatType) {
    case KXMessageData::OneToOne: return store.insertWithContent(Kind::Chat, std::move(record), std::move(content));
    case KXMessageData::Discussion:
        return store.insertWithContent(Kind::DissGroupChat, std::move(record), std::move(content));
    case KXMessageData::Group: return store.insertWithContent(Kind::GroupChat, std::move(record), std::move(content));
    default: return std::nullopt;  // neither sent nor stored
    }
}

// Not owned here: the storage has to live for as long as it is set, since settle() calls it from
// the store's queue. Null ends the telling.
void KXMessageService::setReceivedLineStorage(ReceivedLineStorage* storage) {
    m_lineWrites->receivedStorage.store(storage);
}

// Held on the same terms as the received lines' storage. It also switches the tracking: while it
// is null, insertOwn() stores own lines without noting them.
void KXMessageService::setSentLineStorage(SentLineStorage* storage) { m_lineWrites->sentStorage.store(storage); }

// Only the first call has an effect, so a service observes one store. The observers hold the
// shared LineWrites and not the service, and both end in settle(), which the flag tells whether
// the lines were stored or dropped.
void KXMessageService::observeCommits(KXChatHistoryStorage& store) {
    std::call_once(m_observeOnce, [&store, lines = m_lineWrites] {
        store.setCommitObserver(
            [lines](const std::vector<KXCoreDataStorage::JobId>& jobs) { lines->settle(jobs, true); });
        store.setDropObserver(
            [lines](const std::vector<KXCoreDataStorage::JobId>& jobs) { lines->settle(jobs, false); });
    });
}

// Runs in the journal's callback and so uses nothing of the service but the LineWrites handed in.
// A line without an id, or with no storage to tell, is inserted untracked.
void KXMessageService::insertOwn(KXChatHistoryStorage& store, std::uint64_t chatType, KXChatHistoryRecord record,
                                 const std::shared_ptr<LineWrites>& lines) {
    if (!lines->sentStorage.load() || record.msgid.empty()) {
        insertInto(store, chatType, std::move(record));
        return;
    }
    // Held while the write is queued: its commit cannot be told before the
    // write is known here.
    std::lock_guard lock(lines->mutex);
    // Copied first, as the insert below takes the record and its id away.
    std::string msgid = record.msgid;
    if (const auto job = insertInto(store, chatType, std::move(record))) lines->sent.emplace(*job, std::move(msgid));
}

// A one-to-one row is found by `jid`; a discussion or group row has the conversation in `groupid`
// and the person who wrote in `chatjid`. messageFromRow() reads the same fields back, so the two
// have to change together. Missing values become empty strings, and the direction, type and
// pictures are left to the caller.
KXChatHistoryRecord KXMessageService::recordOf(const KXMessageData& message, std::string content, platform::Date date) {
    KXChatHistoryRecord record;
    record.msgid = message.msgID().value_or("");
    if (message.chatType() == KXMessageData::OneToOne) {
        record.jid = message.jid().value_or("");
    } else {
        record.groupid = message.jid().value_or("");
        record.chatjid = message.senderjid().value_or("");
    }
    record.date = date;
    record.content = std::move(content);
    return record;
}

// The id is set before the chat type is checked, so the message has one even when its type is
// unknown. In that case nothing is stored or sent and `settled` is not called. The same id names
// the row, the journal entry and the line given to the core, which is how the three are matched.
void KXMessageService::sendMessage(KXMessageData& message, LineSettled settled) {
    const std::string id = generateUuidString();
    message.setMsgID(id);
    if (message.chatType() > KXMessageData::Group) return;
    const std::string login = loginName();
    const std::string text = message.msgContent().value_or("");
    const std::string jid = message.jid().value_or("");
    const std::vector<std::string>& pictures = message.piclist();

    // A record composed without a time is stored with the current one: the
    // store keeps no date-less rows.
    auto record = recordOf(message, storedContent(text, login), dateOrNow(message.msgCreateTime()));
    record.isSelfSender = true;
    record.piclist = archivedPiclist(pictures);
    record.picserver = message.picserver().value_or("");
    record.messageType = KXMessageData::SentText;
    record.unconfirmed = true;
    // The insert waits for the core's journal and does not hold up the send.
    insertOnceWritten(message.chatType(), record, std::move(settled));
    auto proxy = XmppProxy::instance();
    switch (message.chatType()) {
    case KXMessageData::OneToOne: proxy->sendMessage(id, jid, text, pictures); break;
    case KXMessageData::Discussion: proxy->sendDiscussMessage(id, jid, text, pictures); break;
    // Only the group type is left here, as greater values returned at the top.
    default: proxy->sendGroupMessage(id, jid, text, pictures); break;
    }
}

// The callback owns all it needs: a copy of the record, the shared LineWrites and the plain store
// pointer, but not the service. The message given to the send may therefore be gone by the time
// the journal answers.
void KXMessageService::insertOnceWritten(std::uint64_t chatType, const KXChatHistoryRecord& record,
                                         LineSettled settled) {
    KXChatHistoryStorage* store = historyStore();
    if (store && m_lineWrites->sentStorage.load()) observeCommits(*store);
    // Stored as sent only once the core would send it again after a crash:
    // a row never stands for a line that neither left nor waits to leave.
    XmppProxy::instance()->whenLineWritten(
        record.msgid, [store, chatType, record, lines = m_lineWrites, settled](const JournalWrite& written) {
            // A line the journal did not keep gets no row. The caller hears of either outcome,
            // always through the main loop, whatever thread the journal answers on.
            if (written.kept && store) insertOwn(*store, chatType, record, lines);
            if (settled) platform::MainLoop::instance().post([settled, written] { settled(written); });
        });
}

// Follows sendMessage(), with the file's particulars taken from the attached object. The id is set
// first here too; a message without a usable file object or with an unknown chat type then ends
// without a row, a send or a call of `settled`.
void KXMessageService::sendFileMessage(KXMessageData& message, LineSettled settled) {
    const std::string id = generateUuidString();
    message.setMsgID(id);
    const std::string login = loginName();
    // The class name and the cast both have to agree: the name alone does not prove what the
    // attached object is, and the fields below are read from it.
    if (message.attClassName() != kFileMessageObjectClassName) return;
    const auto file = std::dynamic_pointer_cast<FileMessageObject>(message.attObject());
    if (!file) return;
    if (message.chatType() > KXMessageData::Group) return;

    // "host:port"; an address without ":" is all host and has no port.
    const std::string address = file->address().value_or("");
    const auto colon = address.find(':');
    // "files:7070:x" gives the host "files" and the port "7070": the colons are at 5 and 10, and
    // 10 - 5 - 1 leaves four characters. For "files" alone no colon is found, the cut takes the
    // whole text and the port stays empty.
    std::string host = address.substr(0, colon);
    std::string port;
    if (colon != std::string::npos) {
        const auto end = address.find(':', colon + 1);
        port = address.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
    }

    const std::string text = message.msgContent().value_or("");
    TFileMessage outgoing;
    outgoing.id = id;
    outgoing.target = message.jid().value_or("");
    outgoing.body = text;
    outgoing.object = file->fileid().value_or("");
    outgoing.filetype = file->type().value_or("");
    outgoing.filename = file->filename().value_or("");
    outgoing.filesize = file->fileSize().value_or("");
    outgoing.datalen = file->filePacksize().value_or("");
    outgoing.address = address;
    outgoing.filedomain = std::move(host);
    outgoing.fileport = std::move(port);
    outgoing.fileversion = file->fileVer().value_or("");

    // No picture list, no picture server, no sender name.
    auto record = recordOf(message, storedContent(text, login), dateOrNow(message.msgCreateTime()));
    record.isSelfSender = true;
    // The picture list stays an empty blob, where sendMessage() stores an archived empty list.
    // Both read back as no pictures.
    record.messageType = KXMessageData::SentFile;
    record.unconfirmed = true;
    insertOnceWritten(message.chatType(), record, std::move(settled));
    auto proxy = XmppProxy::instance();
    switch (message.chatType()) {
    case KXMessageData::OneToOne: proxy->sendFileMessage(std::move(outgoing)); break;
    case KXMessageData::Discussion: proxy->sendDiscussFileMessage(std::move(outgoing)); break;
    default: proxy->sendGroupFileMessage(std::move(outgoing)); break;
    }
}

// Passes a notice to the core under a fresh id. No row is made and no outcome is reported.
void KXMessageService::sendReceiveFinishedMessage(const std::string& jid, const std::string& fileName) {
    XmppProxy::instance()->sendReceiveOverNotice(generateUuidString(), jid, fileName);
}

// Returns whether the line is new to the caller: false when its id was among the stored ones read
// at the first call and the line was taken in again. A line refused on the spot returns true even
// then. A repeat within the same run also returns true, as ids arriving now are not added to that
// set here.
bool KXMessageService::reviceMessage(KXMessageData& message) {
    const std::string login = loginName();
    // Written back into the message, so that the line on screen and its row carry the same time.
    if (!message.msgCreateTime()) message.setMsgCreateTime(KXSessionStorage::currentDate());

    // The body is enciphered on the store's queue: for a long body (10 MB)
    // that took the main thread most of a second.
    auto record = recordOf(message, std::string(), *message.msgCreateTime());
    // The prefix and the key go into the closure below as copies, as it runs on the store's queue
    // and must not reach into the service's key map from there.
    const std::string prefix = KXStoredCipher::versionPrefix;
    // The body is shared with the record, not copied.
    auto content = [body = message.sharedMsgContent(), prefix, key = login + m_aesKeyDic.at(prefix)] {
        static const std::string empty;
        return prefix + KXStoredCipher::encipherText(body ? **body : empty, key);
    };
    record.isSelfSender = false;
    record.piclist = archivedPiclist(message.piclist());
    record.picserver = message.picserver().value_or("");
    record.senderName = message.fromUsrName().value_or("");
    // The stored type is a 16-bit number.
    record.messageType = static_cast<std::uint16_t>(message.messageType());

    KXChatHistoryStorage* store = historyStore();
    bool earlier = false;
    // The bound also protects the index below: an unknown chat type would reach past the end of
    // m_earlierIds.
    if (store && message.chatType() <= KXMessageData::Group) {
        // By chat type: one-to-one, discussion, group.
        std::call_once(m_earlierOnce, [this, store] {
            // In the order of the chat type values, as the type is the index into m_earlierIds.
            // The ids are read once, before this service inserts its first received line, so its
            // own later inserts do not count as earlier ones. At most kEarlierIds are taken of
            // each kind; a line older than those passes for new.
            const Kind kinds[] = {Kind::Chat, Kind::DissGroupChat, Kind::GroupChat};
            for (std::size_t type = 0; type < m_earlierIds.size(); ++type)
                for (auto& id : store->newestReceivedIds(kinds[type], kEarlierIds))
                    m_earlierIds[type].insert(std::move(id));
        });
        earlier = m_earlierIds[message.chatType()].count(record.msgid) != 0;
    }
    // Has to come before the next two assignments: it may set the message's heldBefore, which is
    // then copied into the row.
    placeInStream(message, earlier);
    record.held = message.isOffline();
    record.before = message.heldBefore().value_or("");

    // Inserted also when held already: the commit tells the line stored.
    ReceivedLineStorage* told = m_lineWrites->receivedStorage.load();
    // Without a storage to tell, or an id to tell it, the write is queued and not tracked.
    if (!told || record.msgid.empty()) {
        if (store) insertInto(*store, message.chatType(), std::move(record), std::move(content));
        return !earlier;
    }
    // No commit or drop will ever come without a store, so the line is refused now instead of
    // staying unsettled.
    if (!store) {
        told->receivedLinesRefused({record.msgid});
        return true;
    }
    observeCommits(*store);
    // Held while the write is queued: its commit cannot be told before the
    // write is known here.
    std::unique_lock lock(m_lineWrites->mutex);
    // Kept apart because the record is moved into the insert, while the id is still needed to note
    // the write or to refuse the line.
    const std::string msgid = record.msgid;
    if (const auto job = insertInto(*store, message.chatType(), std::move(record), std::move(content))) {
        m_lineWrites->received.emplace(*job, msgid);
        return !earlier;
    }
    // Released before calling out: the storage may come back into this service, and the store's
    // queue needs the same mutex in settle().
    lock.unlock();
    told->receivedLinesRefused({msgid});
    return true;
}

// Finds the place of an offline line that arrives after live ones of its stream. The first new
// live line of each conversation is remembered, and later offline lines are marked as held before
// it. If "a" and "b" arrive live and then "c" offline, "c" gets heldBefore "a". An offline line
// that comes before any live one finds no entry and stays unmarked.
void KXMessageService::placeInStream(KXMessageData& message, bool earlier) {
    const std::uint64_t stream = message.stream();
    // A higher stream number starts afresh and forgets the first lines of the one before. With
    // m_stream at 3, a line of stream 4 clears the map, and a late line of stream 3 then returns
    // below without a place, as does one of stream 0.
    if (stream > m_stream) {
        m_stream = stream;
        m_streamFirstLines.clear();
    }
    if (stream == 0 || stream != m_stream) return;
    // The chat type is part of the key, so the same jid used in two types keeps two separate first
    // lines.
    const auto conversation = std::make_pair(message.chatType(), message.jid().value_or(""));
    if (message.isOffline()) {
        const auto found = m_streamFirstLines.find(conversation);
        if (found != m_streamFirstLines.end()) message.setHeldBefore(found->second);
        return;
    }
    // A line an earlier process stored keeps the place it has there.
    const std::string msgid = message.msgID().value_or("");
    if (earlier || msgid.empty()) return;
    // emplace() leaves an existing entry alone, which is what keeps the first line first.
    m_streamFirstLines.emplace(conversation, msgid);
}

// Lists the conversations in which a new live line has come on the current stream; those with
// offline lines only are not among them. A jid seen under two chat types appears twice.
std::vector<std::string> KXMessageService::streamConversations() const {
    std::vector<std::string> jids;
    for (const auto& [conversation, first] : m_streamFirstLines) jids.push_back(conversation.second);
    return jids;
}

void KXMessageService::sendMessageText(KXMessageData&) {}

void KXMessageService::sendMessageImage(KXMessageData&) {}

// ---- reading ----

KXMessageData KXMessageService::messageFromRow(Kind kind, const KXChatHistoryRecord& row, const std::string& login,
                                               const std::map<std::string, std::string>& keys) {
    // The reverse of recordOf(). It works from the row, the login and the keys given and not from
    // the service's state, since loadHistoryPageLater() has it run after its own call has
    // returned.
    KXMessageData message;
    switch (kind) {
    case Kind::Chat: message.setJid(row.jid); break;
    case Kind::DissGroupChat:
        message.setJid(row.groupid);
        message.setChatType(KXMessageData::Discussion);
        message.setSenderjid(row.chatjid);
        break;
    case Kind::GroupChat:
        message.setJid(row.groupid);
        message.setChatType(KXMessageData::Group);
        message.setSenderjid(row.chatjid);
        break;
    }
    // A body that does not decipher leaves the message without text; the row still takes its place
    // in the page.
    message.setMsgContent(decipheredContent(row.content, login, keys));
    // The store reads a missing date as the reference date.
    message.setMsgCreateTime(row.date.secondsSinceReference != 0 ? row.date : KXSessionStorage::currentDate());
    message.setMsgID(row.msgid);
    message.setIsSendFromSelf(row.isSelfSender);
    message.setPiclist(unarchivedPiclist(row.piclist));
    message.setPicserver(row.picserver);
    if (!row.isSelfSender) message.setFromUsrName(row.senderName);
    message.setMessageType(static_cast<std::uint32_t>(row.messageType));
    return message;
}

// Waits for the store, calls `results` on the calling thread and then posts KXHistoryPageDidLoad
// from the main loop. Without a store the page is empty, but both answers are still given, so
// nobody waits in vain.
void KXMessageService::loadPage(Kind kind, const std::string& jid, std::uint64_t count, const Results& results) {
    const std::string login = loginName();
    // Limited before the cast: the largest unsigned count, often meant as "no limit", would
    // otherwise turn into -1.
    const auto limit =
        static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
    std::vector<KXMessageData> page;
    if (KXChatHistoryStorage* store = historyStore()) {
        // On the store's queue, while this thread waits: the rows are read,
        // turned into records and deciphered there.
        auto block = [&](const KXChatHistoryStorage::Records& rows) {
            std::vector<KXMessageData> built;
            built.reserve(rows.size());
            // The rows come newest first; the page is oldest first.
            for (auto row = rows.rbegin(); row != rows.rend(); ++row)
                built.push_back(messageFromRow(kind, *row, login, m_aesKeyDic));
            page = std::move(built);
        };
        // The block writes to this function's locals by reference. That holds only because these
        // loads return after the block has run; a load that answers later needs its own copies, as
        // in loadHistoryPageLater().
        switch (kind) {
        case Kind::Chat: store->loadChatMessageWithJID(jid, limit, block); break;
        case Kind::DissGroupChat: store->loadDissGroupChatMessageWithJID(jid, limit, block); break;
        case Kind::GroupChat: store->loadGroupChatMessageWithJID(jid, limit, block); break;
        }
    }

    // One fixed page serves both answers. The posted task shares its ownership, so the notice can
    // be delivered long after this call has returned.
    auto shared = std::make_shared<KXMessagePage>(std::move(page));
    if (results) results(shared->messages());
    platform::MainLoop::instance().post([shared, jid] {
        platform::post(platform::NotificationCenter::defaultCenter(), KXHistoryPageDidLoad{jid, shared});
    });
}

void KXMessageService::loadHistoryMessageWithJid(const std::string& jid, std::uint64_t count, const Results& results) {
    loadPage(Kind::Chat, jid, count, results);
}

void KXMessageService::loadDissGroupHistoryMessageWithJid(const std::string& jid, std::uint64_t count,
                                                          const Results& results) {
    loadPage(Kind::DissGroupChat, jid, count, results);
}

void KXMessageService::loadGroupHistoryMessageWithJid(const std::string& jid, std::uint64_t count,
                                                      const Results& results) {
    loadPage(Kind::GroupChat, jid, count, results);
}

namespace {

// Makes a returned value out of a load with a callback. It relies on the callback running before
// `load` returns, as it does in loadPage(); a load that answered later would write to a local that
// no longer exists.
template <class Load>
std::vector<KXMessageData> heldPage(Load load) {
    std::vector<KXMessageData> held;
    load([&held](const std::vector<KXMessageData>& page) { held = page; });
    return held;
}

}  // namespace

// Goes through the callback form, so the page is also announced by the notice, as for the two
// overloads below.
std::vector<KXMessageData> KXMessageService::loadHistoryMessageWithJid(const std::string& jid, std::uint64_t count) {
    return heldPage([&](const Results& results) { loadHistoryMessageWithJid(jid, count, results); });
}

std::vector<KXMessageData> KXMessageService::loadDissGroupHistoryMessageWithJid(const std::string& jid,
                                                                                std::uint64_t count) {
    return heldPage([&](const Results& results) { loadDissGroupHistoryMessageWithJid(jid, count, results); });
}

std::vector<KXMessageData> KXMessageService::loadGroupHistoryMessageWithJid(const std::string& jid,
                                                                            std::uint64_t count) {
    return heldPage([&](const Results& results) { loadGroupHistoryMessageWithJid(jid, count, results); });
}

// Does not wait for the rows. The answer goes through the main loop in every case, the empty one
// included, so callers need to handle only one way of being called. Unlike loadPage() it posts no
// KXHistoryPageDidLoad.
void KXMessageService::loadHistoryPageLater(const std::string& jid, std::uint64_t chatType, std::uint64_t count,
                                            LaterResults results) {
    KXChatHistoryStorage* store = historyStore();
    Kind kind = Kind::Chat;
    switch (chatType) {
    case KXMessageData::OneToOne: kind = Kind::Chat; break;
    case KXMessageData::Discussion: kind = Kind::DissGroupChat; break;
    case KXMessageData::Group: kind = Kind::GroupChat; break;
    // An unknown chat type is treated like a missing store and answered with an empty page.
    default: store = nullptr; break;
    }
    if (!store) {
        platform::MainLoop::instance().post([results] {
            if (results) results({});
        });
        return;
    }
    // Limited for the same reason as in loadPage().
    const auto limit =
        static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
    // Deciphered on the store's queue (a long body takes long): with the
    // keys and the login of now, the service not needed there.
    store->loadLater(kind, jid, limit,
                     [kind, login = loginName(), keys = m_aesKeyDic,
                      results = std::move(results)](const KXChatHistoryStorage::Records& rows) {
                         // Held by pointer so that the task posted below takes the page along
                         // without copying its messages. That task moves the page out and is
                         // therefore good for a single run.
                         auto page = std::make_shared<std::vector<KXMessageData>>();
                         page->reserve(rows.size());
                         // The rows come newest first; the page is oldest first.
                         for (auto row = rows.rbegin(); row != rows.rend(); ++row)
                             page->push_back(messageFromRow(kind, *row, login, keys));
                         platform::MainLoop::instance().post([page, results] {
                             if (results) results(std::move(*page));
                         });
                     });
}

// Named by the jid alone, whereas handing messages back names the kind too. Without a store there
// is no offset to reset.
void KXMessageService::resetMessageOffsetWithJID(const std::string& jid) {
    if (KXChatHistoryStorage* store = historyStore()) store->resetOffsetWithJID(jid);
}

void KXMessageService::handBackMessagesWithJID(const std::string& jid, std::uint64_t chatType, std::uint64_t count) {
    KXChatHistoryStorage* store = historyStore();
    if (!store) return;
    // The same mapping from chat type to kind as in insertInto() and loadHistoryPageLater(); a
    // further chat type has to be entered in each of them. Here an unknown type does nothing.
    switch (chatType) {
    case KXMessageData::OneToOne: store->handBackWithJID(Kind::Chat, jid, count); break;
    case KXMessageData::Discussion: store->handBackWithJID(Kind::DissGroupChat, jid, count); break;
    case KXMessageData::Group: store->handBackWithJID(Kind::GroupChat, jid, count); break;
    default: break;
    }
}
