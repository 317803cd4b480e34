/*
 * Turns a transfer description into keyed archive values and back, and makes and observes the
 * sessions that carry one out. Encoding and decoding mirror each other key by key, so a key
 * renamed on one side alone loses its field. Sessions come from a process-wide factory guarded by
 * a mutex, whereas a session's observer list has no lock and stays on one thread. The setters in
 * the header feed each change through notifyObservers, which works on a snapshot of that list.
 */
#include "app/storage/services/kxfiletransfer.h"

#include <mutex>
#include <utility>

namespace file_transfer_detail {

// The archive holds 64-bit integers only: an unsigned count is stored as the
// same bits, so values above the signed range come back unchanged.
platform::Value unsignedValue(std::uint64_t value) { return platform::Value(static_cast<std::int64_t>(value)); }
// Undoes unsignedValue: 2^64 - 1 is archived as -1 and the cast back gives 2^64 - 1 again.
std::uint64_t unsignedOf(const platform::Value& value) { return static_cast<std::uint64_t>(value.toInteger()); }

KXFileTransfer::OptionalText textOf(const platform::Value& value) { return value.toOptionalString(); }

struct FactoryHolder {
    std::mutex mutex;
    KXFileTransferSession::Factory factory;
};
// Built on the first call, so setFactory works even during another file's static initialisation.
FactoryHolder& factoryHolder() {
    static FactoryHolder holder;
    return holder;
}

}  // namespace file_transfer_detail

void KXFileTransfer::registerCodingClass() {
    platform::KeyedUnarchiver::registerClass(kCodingClassName, [] { return std::make_shared<KXFileTransfer>(); });
}

void KXFileTransfer::encodeWithCoder(platform::KeyedArchiver& coder) const {
    platform::Array fileList;
    fileList.reserve(files.size());
    for (const std::string& file : files) fileList.emplace_back(file);
    // The fourteen keys in their fixed order; the port is not archived.
    coder.encode("server", server);
    coder.encode("isDir", isDir);
    coder.encode("filePath", filePath);
    coder.encode("fileName", fileName);
    coder.encode("isUpload", isUpload);
    coder.encode("urlString", urlString);
    coder.encode("fileID", fileID);
    coder.encode("fileSize", file_transfer_detail::unsignedValue(fileSize));
    coder.encode("jid", jid);
    coder.encode("userName", userName);
    coder.encode("filePacketSize", file_transfer_detail::unsignedValue(filePacketSize));
    coder.encode("chatType", file_transfer_detail::unsignedValue(chatType));
    coder.encode("files", platform::Value(std::move(fileList)));
    coder.encode("host", host);
}

// Leaves `port` untouched, since the archive has no key for it.
void KXFileTransfer::initWithCoder(platform::KeyedUnarchiver& coder) {
    server = file_transfer_detail::textOf(coder.decode("server"));
    isDir = coder.decode("isDir").toBool();
    filePath = file_transfer_detail::textOf(coder.decode("filePath"));
    fileName = file_transfer_detail::textOf(coder.decode("fileName"));
    isUpload = coder.decode("isUpload").toBool();
    urlString = file_transfer_detail::textOf(coder.decode("urlString"));
    fileID = file_transfer_detail::textOf(coder.decode("fileID"));
    fileSize = file_transfer_detail::unsignedOf(coder.decode("fileSize"));
    jid = file_transfer_detail::textOf(coder.decode("jid"));
    userName = file_transfer_detail::textOf(coder.decode("userName"));
    filePacketSize = file_transfer_detail::unsignedOf(coder.decode("filePacketSize"));
    chatType = file_transfer_detail::unsignedOf(coder.decode("chatType"));
    // The loop below appends, so items already held would otherwise stay in front of the decoded
    // ones. A value that is no array leaves the list empty, and items that are not strings are
    // dropped.
    files.clear();
    const platform::Value fileList = coder.decode("files");
    if (const platform::Array* items = fileList.asArray()) {
        for (const platform::Value& item : *items)
            if (const std::string* text = item.asString()) files.push_back(*text);
    }
    host = file_transfer_detail::textOf(coder.decode("host"));
}

std::shared_ptr<KXFileTransferSession> KXFileTransferSession::createSessionWithTransfer(
    const std::shared_ptr<KXFileTransfer>& transfer) {
    if (!transfer) return nullptr;
    Factory factory;
    {
        auto& holder = file_transfer_detail::factoryHolder();
        // The lock covers only the copy. The factory runs after its release, so it may call
        // setFactory itself without deadlocking on this non-recursive mutex.
        std::lock_guard lock(holder.mutex);
        factory = holder.factory;
    }
    if (factory) return factory(transfer);
    return std::make_shared<KXFileTransferSession>(transfer);
}

void KXFileTransferSession::setFactory(Factory factory) {
    auto& holder = file_transfer_detail::factoryHolder();
    std::lock_guard lock(holder.mutex);
    holder.factory = std::move(factory);
}

KXFileTransferSession::ObserverToken KXFileTransferSession::addObserver(Observer observer) {
    // Tokens count up from 1, so 0 can't match an entry in removeObserver.
    if (!observer) return 0;
    const ObserverToken token = m_nextObserverToken++;
    auto entry = std::make_shared<ObserverEntry>();
    entry->token = token;
    entry->observer = std::move(observer);
    m_observers.push_back(std::move(entry));
    return token;
}

void KXFileTransferSession::removeObserver(ObserverToken token) {
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it) {
        if ((*it)->token != token) continue;
        // A report under way holds the entry; the mark makes it skip it.
        (*it)->removed = true;
        m_observers.erase(it);
        return;
    }
}

void KXFileTransferSession::notifyObservers(Key key, std::uint64_t value) {
    // Copying the pointers keeps the loop valid while an observer adds or removes entries, and
    // keeps a callback alive when it removes itself. An observer added during a report is first
    // called by the next one.
    const std::vector<std::shared_ptr<ObserverEntry>> observers = m_observers;
    for (const auto& entry : observers)
        if (!entry->removed) entry->observer(key, value);
}
