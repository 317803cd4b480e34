#pragma once
// The description of one offline-file transfer (an upload or a download) and
// the session that carries it out.
//
// KXFileTransfer is archived whole by the service centre into
// "session.text" under fourteen keys: "server", "isDir", "filePath",
// "fileName", "isUpload", "urlString", "fileID", "fileSize", "jid",
// "userName", "filePacketSize", "chatType", "files", "host". The port is
// not archived: a restored upload gets it again when it starts.
//
// KXFileTransferSession is the session the transfer window drives. The
// offline-file work installs the factory that makes its real sessions;
// until then createSessionWithTransfer makes a plain session that only
// holds the description, so the list keeps every transfer across runs.
// A plain value class used on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyedarchiver.h"

class KXFileTransfer : public platform::Codable {
public:
    using OptionalText = std::optional<std::string>;

    static constexpr const char* kCodingClassName = "KXFileTransfer";
    // Registers the class with the keyed unarchiver (harmless when repeated).
    static void registerCodingClass();

    OptionalText server;
    bool isDir = false;
    OptionalText filePath;
    OptionalText fileName;
    bool isUpload = false;
    OptionalText urlString;
    OptionalText fileID;
    std::uint64_t fileSize = 0;
    OptionalText userName;
    OptionalText jid;
    std::uint64_t filePacketSize = 0;
    // The chosen items of an upload as file URLs, in the order chosen.
    std::vector<std::string> files;
    OptionalText host;
    std::uint64_t chatType = 0;
    OptionalText port;  // not archived

    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    void initWithCoder(platform::KeyedUnarchiver& coder) override;
};

class KXFileTransferSession {
public:
    using Factory =
        std::function<std::shared_ptr<KXFileTransferSession>(const std::shared_ptr<KXFileTransfer>& transfer)>;

    explicit KXFileTransferSession(std::shared_ptr<KXFileTransfer> transfer) : m_fileTransfer(std::move(transfer)) {}
    virtual ~KXFileTransferSession() = default;

    const std::shared_ptr<KXFileTransfer>& fileTransfer() const { return m_fileTransfer; }
    // The session's own status; 1 when made.
    std::int32_t status() const { return m_status; }
    void setStatus(std::int32_t status) {
        m_status = status;
        notifyObservers(Key::Status, static_cast<std::uint64_t>(status));
    }

    // ---- observation (main thread) ----
    // "status" and "totalBytes" change only through their setters, and every
    // call reaches each observer with the key and the new value, also when
    // the value is the same (a zero-byte transfer finishes on its first
    // report of 0). An observer may add or remove observers while called;
    // one removed during a report is not called afterwards by it.
    enum class Key { Status, TotalBytes };
    using Observer = std::function<void(Key key, std::uint64_t value)>;
    using ObserverToken = std::uint64_t;
    // Returns a non-zero token (0 for an empty observer, which adds nothing).
    ObserverToken addObserver(Observer observer);
    void removeObserver(ObserverToken token);
    std::size_t observerCount() const { return m_observers.size(); }

    std::uint64_t totalBytes() const { return m_totalBytes; }
    void setTotalBytes(std::uint64_t totalBytes) {
        m_totalBytes = totalBytes;
        notifyObservers(Key::TotalBytes, totalBytes);
    }
    // The readable speed at the latest progress report; none before one.
    virtual std::optional<std::string> speed() const { return std::nullopt; }

    // What the transfer window drives. The plain session only holds its
    // description: starting, cancelling and pausing it do nothing.
    virtual void start() {}
    virtual void cancel() {}
    virtual void pause() {}

    // A session for the description through the installed factory; null
    // when it cannot be set up (and for a null description). Without a
    // factory: a plain session holding the description, status 1.
    static std::shared_ptr<KXFileTransferSession> createSessionWithTransfer(
        const std::shared_ptr<KXFileTransfer>& transfer);
    // Installs the process-wide factory (an empty one restores the plain
    // session). Safe from any thread; the factory runs on the caller's.
    static void setFactory(Factory factory);

private:
    void notifyObservers(Key key, std::uint64_t value);

    std::shared_ptr<KXFileTransfer> m_fileTransfer;
    std::int32_t m_status = 1;
    std::uint64_t m_totalBytes = 0;
    struct ObserverEntry {
        ObserverToken token = 0;
        Observer observer;
        bool removed = false;
    };
    std::vector<std::shared_ptr<ObserverEntry>> m_observers;
    ObserverToken m_nextObserverToken = 1;
};
