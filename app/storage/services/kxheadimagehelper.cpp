#include "app/storage/services/kxheadimagehelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kximagedecoder.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/services/curlproxy.h"
#include "platform/dispatchqueue.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "xmpp/xml/servicedomain.h"

namespace {

struct HeadImageKindInfo {
    const char* suffix;
    int width;
    int height;
};

// By kind; the core's worker names the files it writes with the same
// suffixes.
constexpr HeadImageKindInfo kHeadImageKinds[KXHeadImageHelper::kKindCount] = {
    {".big.png", 140, 140},
    {".small.png", 48, 48},
    {".small.app.png", 40, 40},
    {".big.app.png", 140, 140},
};

// Far above any head image or icon (the worker takes at most 8 MB): a
// larger file is not one of ours and is not read into memory.
constexpr std::size_t kHeadImageFileLimit = 16u << 20;

bool headImageKindKnown(int type) { return type >= 0 && type < KXHeadImageHelper::kKindCount; }

// The file's name for an id and kind; nothing when the id is empty or the
// file-name rule refuses it.
std::optional<std::string> headImageFileName(const std::string& id, int type) {
    if (id.empty() || !headImageKindKnown(type)) return std::nullopt;
    std::string name = KXHeadImageHelper::normalizedId(id);
    if (!CurlProxy::isSafeFileName(name)) return std::nullopt;
    return name;
}

std::string headImageFilePath(const std::string& name, int type) {
    return KXServiceCenter::globalCacheDirectoryPath() + name + kHeadImageKinds[type].suffix;
}

// Which file an image was made from: the worker replaces a file by renaming
// a new one over it, so a new file has a new inode even when its size and
// time stamp match.
struct HeadImageFile {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};

    static HeadImageFile of(const struct stat& file) { return {file.st_dev, file.st_ino, file.st_size, file.st_mtim}; }
    bool operator==(const HeadImageFile& other) const {
        return dev == other.dev && ino == other.ino && size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
               mtime.tv_nsec == other.mtime.tv_nsec;
    }
};

// Decoded images by path, so that lists shown again and again (sessions,
// contacts, members) decode each file once, and the paths being decoded.
// An entry is current while the file is the one it was made from; a null
// image is a file refused. Bounded; the oldest entries go first. Shared by
// every thread under its own lock; the images are implicitly shared copies.
class HeadImageMemo {
public:
    static HeadImageMemo& shared() {
        static HeadImageMemo* const memo = new HeadImageMemo();  // used until the process ends
        return *memo;
    }

    struct Found {
        bool current = false;
        QImage image;  // current, or the one of the file it replaced
    };
    Found find(const std::string& path, const HeadImageFile& file) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return findLocked(path, file);
    }
    // find, and when the entry is not current, whether the caller is to
    // decode `path`: false while a decode of it is on its way. One step, so
    // a decode that ends between the look and the claim is not started again.
    Found findOrClaimDecode(const std::string& path, const HeadImageFile& file, bool& claimed) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Found found = findLocked(path, file);
        claimed = !found.current && m_decoding.insert(path).second;
        return found;
    }

    void store(const std::string& path, const HeadImageFile& file, const QImage& image) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry& entry = m_entries[path];
        m_bytes -= entry.bytes;
        entry = Entry{file, image, static_cast<std::size_t>(image.sizeInBytes()), ++m_stores};
        m_bytes += entry.bytes;
        m_order.emplace_back(path, entry.order);
        while ((m_entries.size() > kMaxEntries || m_bytes > kMaxBytes) && !m_order.empty()) {
            const auto& [oldest, order] = m_order.front();
            const auto it = m_entries.find(oldest);
            if (it != m_entries.end() && it->second.order == order) {
                m_bytes -= it->second.bytes;
                m_entries.erase(it);
            }
            m_order.pop_front();
        }
        // Paths stored again leave stale order records behind; drop them
        // before they outgrow the entries.
        if (m_order.size() > 2 * kMaxEntries) {
            std::deque<std::pair<std::string, std::uint64_t>> live;
            for (auto& record : m_order) {
                const auto it = m_entries.find(record.first);
                if (it != m_entries.end() && it->second.order == record.second) live.push_back(std::move(record));
            }
            m_order.swap(live);
        }
    }

    void endDecode(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_decoding.erase(path);
    }

private:
    // A thousand small head images take about 9 MB; big ones reach the
    // byte bound first (a decoded head picture is at most 4 MB).
    static constexpr std::size_t kMaxEntries = 1024;
    static constexpr std::size_t kMaxBytes = 24u << 20;

    struct Entry {
        HeadImageFile file;
        QImage image;
        std::size_t bytes = 0;
        std::uint64_t order = 0;
    };

    Found findLocked(const std::string& path, const HeadImageFile& file) const {
        const auto found = m_entries.find(path);
        if (found == m_entries.end()) return {};
        return {found->second.file == file, found->second.image};
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::deque<std::pair<std::string, std::uint64_t>> m_order;
    std::unordered_set<std::string> m_decoding;
    std::size_t m_bytes = 0;
    std::uint64_t m_stores = 0;
};

// The threads head pictures are decoded on for the main thread, in two
// lanes: each file is read and its header checked on the first, which
// decodes the quick ones (kHeadImageQuickBytes at most); a long one goes to
// the second, one at a time (kHeadImageDecodeBytes at most), where it holds
// no other back. The queues end with the process: their last decode gives up
// at once (kxStopImageDecoding). The second is made before the first, so
// that at the process's end it is taken down after the first, which may
// still be handing it a decode until then.
platform::DispatchQueue& headImageLongDecodeQueue() {
    static const std::shared_ptr<platform::DispatchQueue> queue =
        platform::DispatchQueue::create("kx.head.long");  // used until the process ends
    return *queue;
}
platform::DispatchQueue& headImageDecodeQueue() {
    headImageLongDecodeQueue();
    static const std::shared_ptr<platform::DispatchQueue> queue =
        platform::DispatchQueue::create("kx.head.images");  // used until the process ends
    return *queue;
}

// Opens the file of `path` for reading: nothing for a missing file, and for
// anything but a regular file of 1 byte to kHeadImageFileLimit (a FIFO or
// device planted under the name neither blocks nor is read).
std::optional<int> headImageOpen(const std::string& path, struct stat& file) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size <= 0 ||
        static_cast<std::size_t>(file.st_size) > kHeadImageFileLimit) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

// Reads the open file whole and closes it; empty when it outgrows
// kHeadImageFileLimit.
std::string headImageRead(int fd, const struct stat& file) {
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kHeadImageFileLimit) return {};
    }
    return bytes;
}

// Decodes the bytes of the file at `path` and remembers the image (null:
// refused); not when decoding stopped half-way as the process ends.
QImage headImageDecodeBytes(const std::string& bytes, const std::string& path, const struct stat& file) {
    QImage image;
    if (!bytes.empty()) {
        image = kxDecodeImage(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        if (image.width() == 0 || image.height() == 0) image = QImage();
    }
    if (!kxImageDecodingStopped()) HeadImageMemo::shared().store(path, HeadImageFile::of(file), image);
    return image;
}

// Reads and decodes the open file, remembers the image (null: refused) and
// closes it.
QImage headImageDecode(int fd, const std::string& path, const struct stat& file) {
    return headImageDecodeBytes(headImageRead(fd, file), path, file);
}

// The picture of `name` and `type` is decoded: the views showing it ask
// again.
void headImagePostDecoded(const std::string& name, int type) {
    switch (type) {
    case 0: platform::postOnMainThread(KXBigHeadPicDidDownload{name}); break;
    case 1: platform::postOnMainThread(KXHeadPicDidDownload{name}); break;
    case 2: platform::postOnMainThread(KXAppIconDidDownload{name}); break;
    case 3: platform::postOnMainThread(KXAppBigIconDidDownload{name}); break;
    default: break;
    }
}

// On a lane of the helper's: opens the file of `path` unless another
// lookup's decode came first, and hands it to `decode`, which closes it and
// answers false when it passed the file on to the other lane; otherwise the
// decode ends here and its notice follows.
void headImageDecodeOnLane(const std::string& name, int type, const std::string& path,
                           const std::function<bool(int fd, const struct stat& file)>& decode) {
    bool ended = true;
    try {
        struct stat file;
        // Once the process ends nothing more is decoded.
        if (!kxImageDecodingStopped()) {
            if (const std::optional<int> fd = headImageOpen(path, file)) {
                if (!HeadImageMemo::shared().find(path, HeadImageFile::of(file)).current)
                    ended = decode(*fd, file);
                else
                    ::close(*fd);
            }
        }
    } catch (const std::exception&) {
        // Out of memory: nothing is remembered, a later lookup tries again.
    }
    if (!ended) return;
    HeadImageMemo::shared().endDecode(path);
    headImagePostDecoded(name, type);
}

// Decodes the file of `path`, whose decode the caller claimed, on the
// helper's lanes: read and checked on the first, decoded there or, when that
// takes long, read again and decoded on the second. Its notice follows.
void headImageDecodeLater(const std::string& name, int type, const std::string& path) {
    headImageDecodeQueue().async([name, type, path] {
        headImageDecodeOnLane(name, type, path, [&](int fd, const struct stat& file) {
            const std::string bytes = headImageRead(fd, file);
            if (kxHeadImageDecodeOf(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))) !=
                KXHeadImageDecode::Long) {
                headImageDecodeBytes(bytes, path, file);
                return true;
            }
            headImageLongDecodeQueue().async([name, type, path] {
                headImageDecodeOnLane(name, type, path, [&](int fd, const struct stat& file) {
                    headImageDecode(fd, path, file);
                    return true;
                });
            });
            return false;
        });
    });
}

// The image of the file `name` and `type` name at `path`: the memo's when
// it is current; otherwise decoded here, or, on the main thread, later (the
// image of the file it replaced until then, or none).
QImage headImageLoad(const std::string& name, int type, const std::string& path) {
    struct stat file;
    const std::optional<int> fd = headImageOpen(path, file);
    if (!fd) return QImage();
    if (platform::MainLoop::instance().isMainThread()) {
        ::close(*fd);
        bool claimed = false;
        const HeadImageMemo::Found known =
            HeadImageMemo::shared().findOrClaimDecode(path, HeadImageFile::of(file), claimed);
        if (claimed) headImageDecodeLater(name, type, path);
        return known.image;
    }
    const HeadImageMemo::Found known = HeadImageMemo::shared().find(path, HeadImageFile::of(file));
    if (known.current) {
        ::close(*fd);
        return known.image;
    }
    return headImageDecode(*fd, path, file);
}

}  // namespace

std::string KXHeadImageHelper::normalizedId(const std::string& id) {
    if (id.find('#') != std::string::npos) return id;
    // "alice@<service domain>" is the JID of the account "alice" already:
    // converting it again would name the file of "alice@<domain>".
    const std::string suffix = "@" + xmpp::SERVICE_DOMAIN;
    if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) return id;
    return GlobalConfig::userToJid(id);
}

std::optional<std::string> KXHeadImageHelper::localHeadImagePath(const std::string& id, int type) {
    const std::optional<std::string> name = headImageFileName(id, type);
    if (!name) return std::nullopt;
    return headImageFilePath(*name, type);
}

QImage KXHeadImageHelper::getLocalHeadImageWithJID(const std::string& id, int type) {
    const std::optional<std::string> name = headImageFileName(id, type);
    if (!name) return QImage();
    QImage image = headImageLoad(*name, type, headImageFilePath(*name, type));
    getServerHeadImageWithJID(*name, type);
    return image;
}

std::vector<QImage> KXHeadImageHelper::getLocalHeadImagesWithJIDs(const std::vector<std::string>& ids, int type) {
    std::vector<QImage> images;
    images.reserve(ids.size());
    for (const std::string& id : ids) images.push_back(getLocalHeadImageWithJID(id, type));
    return images;
}

bool KXHeadImageHelper::waitForDecodes(std::chrono::milliseconds limit) {
    // The first lane's, then the second's: the long decodes the first passed
    // on before are queued there by then.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    headImageDecodeQueue().async([done] { headImageLongDecodeQueue().async([done] { done->set_value(); }); });
    return finished.wait_for(limit) == std::future_status::ready;
}

void KXHeadImageHelper::getServerHeadImageWithJID(const std::string& id, int type) {
    if (!headImageKindKnown(type) || !CurlProxy::isSafeFileName(id)) return;
    const HeadImageKindInfo& kind = kHeadImageKinds[type];
    CurlProxy::instance().requestHeadImage(id, kind.width, kind.height, type);
}
