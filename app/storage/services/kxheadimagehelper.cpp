#include "app/storage/services/kxheadimagehelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "app/storage/services/kximagedecoder.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/services/curlproxy.h"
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

// Below this many images a batch is decoded on the calling thread: starting
// threads would cost more than it saves.
constexpr std::size_t kHeadImageParallelBatch = 16;
constexpr unsigned kHeadImageMaxThreads = 4;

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

// Decoded images by path, so that lists shown again and again (sessions,
// contacts, members) decode each file once. An entry counts only while the
// file is the one it was made from: same inode, size and modification time
// (the worker replaces a file by renaming a new one over it). Bounded; the
// oldest entries go first. Shared by every thread under its own lock; the
// images are implicitly shared copies.
class HeadImageMemo {
public:
    static HeadImageMemo& shared() {
        static HeadImageMemo* const memo = new HeadImageMemo();  // used until the process ends
        return *memo;
    }

    std::optional<QImage> find(const std::string& path, const struct stat& file) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_entries.find(path);
        if (found == m_entries.end() || !sameFile(found->second, file)) return std::nullopt;
        return found->second.image;
    }

    void store(const std::string& path, const struct stat& file, const QImage& image) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry& entry = m_entries[path];
        m_bytes -= entry.bytes;
        entry = Entry{file.st_dev,  file.st_ino, file.st_size,
                      file.st_mtim, image,       static_cast<std::size_t>(image.sizeInBytes()),
                      ++m_stores};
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

private:
    // A thousand small head images take about 9 MB; big ones reach the
    // byte bound first.
    static constexpr std::size_t kMaxEntries = 1024;
    static constexpr std::size_t kMaxBytes = 24u << 20;

    struct Entry {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{};
        QImage image;
        std::size_t bytes = 0;
        std::uint64_t order = 0;
    };
    static bool sameFile(const Entry& entry, const struct stat& file) {
        return entry.dev == file.st_dev && entry.ino == file.st_ino && entry.size == file.st_size &&
               entry.mtime.tv_sec == file.st_mtim.tv_sec && entry.mtime.tv_nsec == file.st_mtim.tv_nsec;
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::deque<std::pair<std::string, std::uint64_t>> m_order;
    std::size_t m_bytes = 0;
    std::uint64_t m_stores = 0;
};

// The file's image, or a null image. One open per file (a missing file ends
// there, and a FIFO or device planted under the name neither blocks nor is
// read); the bytes are tried as PNG first, as the files are named, then as
// whatever format they are.
QImage headImageLoad(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return QImage();
    struct stat file;
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size <= 0 ||
        static_cast<std::size_t>(file.st_size) > kHeadImageFileLimit) {
        ::close(fd);
        return QImage();
    }
    if (std::optional<QImage> known = HeadImageMemo::shared().find(path, file)) {
        ::close(fd);
        return *known;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kHeadImageFileLimit) {
            bytes.clear();
            break;
        }
    }
    ::close(fd);
    QImage image;
    if (!bytes.empty()) {
        image = kxDecodeImage(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        if (image.width() == 0 || image.height() == 0) image = QImage();
    }
    HeadImageMemo::shared().store(path, file, image);
    return image;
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
    QImage image = headImageLoad(headImageFilePath(*name, type));
    getServerHeadImageWithJID(*name, type);
    return image;
}

std::vector<QImage> KXHeadImageHelper::getLocalHeadImagesWithJIDs(const std::vector<std::string>& ids, int type) {
    std::vector<QImage> images(ids.size());
    std::vector<std::string> paths(ids.size());
    std::vector<std::optional<std::string>> names(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        names[i] = headImageFileName(ids[i], type);
        if (names[i]) paths[i] = headImageFilePath(*names[i], type);
    }
    // Decoding is most of the cost (tens of microseconds per image): a long
    // list is shared out among a few threads, each taking every n-th file.
    const auto decodeSlice = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < paths.size(); i += step)
            if (!paths[i].empty()) images[i] = headImageLoad(paths[i]);
    };
    const std::size_t wanted =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), kHeadImageMaxThreads,
                               (ids.size() + kHeadImageParallelBatch - 1) / kHeadImageParallelBatch});
    const std::size_t step = std::max<std::size_t>(wanted, 1);
    std::vector<std::thread> helpers;
    std::size_t slice = 1;
    try {
        for (; slice < step; ++slice) helpers.emplace_back(decodeSlice, slice, step);
    } catch (const std::system_error&) {
        // No thread to be had: the slices not handed out are done here.
    }
    decodeSlice(0, step);
    for (std::size_t rest = slice; rest < step; ++rest) decodeSlice(rest, step);
    for (std::thread& helper : helpers) helper.join();

    for (std::size_t i = 0; i < ids.size(); ++i)
        if (names[i]) getServerHeadImageWithJID(*names[i], type);
    return images;
}

void KXHeadImageHelper::getServerHeadImageWithJID(const std::string& id, int type) {
    if (!headImageKindKnown(type) || !CurlProxy::isSafeFileName(id)) return;
    const HeadImageKindInfo& kind = kHeadImageKinds[type];
    CurlProxy::instance().requestHeadImage(id, kind.width, kind.height, type);
}
