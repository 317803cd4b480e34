// File identity, packet sizes and folder listings.
#include "app/filetransfer/kxfilemanager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/storage/services/kxfiletransfer.h"
#include "platform/digest.h"

namespace {

// Turns chosen files and folders into the ids, byte counts and request path of an upload. The
// listing and the packet size of a folder come from one walk, so they agree on which leaves count.
// A single file is identified by its contents, a folder or a group by a digest of paths, sizes,
// times and devices. getfileidWithFileTransfer chooses between the two and stores the result in
// the transfer; getUploadPath reads those fields, so they have to be filled first. Nothing is kept
// between calls.
constexpr std::size_t kFileManagerReadLength = 2097152;
// Three samples of this length are taken from a file longer than the read length above. Half of
// such a file is at least 1,048,576 bytes, so the middle sample ends before the last one starts.
constexpr std::uint64_t kFileManagerSampleLength = 512000;

// Closes its descriptor when the scope ends, so the early returns below need no close of their
// own. A failed open leaves -1, which is not closed.
struct KXFileManagerFd {
    int fd = -1;
    explicit KXFileManagerFd(int value) : fd(value) {}
    ~KXFileManagerFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads exactly `length` bytes at `offset`; false on an error or a short file.
bool kxFileManagerReadAt(int fd, char* into, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        // pread may return fewer bytes than asked, so both the target and the offset move on by
        // what is done. The descriptor's own position is not touched.
        ssize_t n = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before `length` bytes, for example because it shrank after its
        // size was taken; a partly filled sample must not be hashed.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Trailing slashes go first, so "/a/b/" gives "b" and not an empty name. The root itself gives "".
std::string kxFileManagerLastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Appends the leaves below `folder`/`relative` to `out`, calling itself for each folder that holds
// something. `relative` is empty for the top call and grows by one name per level, so leaf paths
// stay relative to the chosen folder. A folder that cannot be opened adds nothing.
void kxFileManagerWalk(const std::string& folder, const std::string& relative, std::vector<KXFileManager::Leaf>& out) {
    const std::string path = relative.empty() ? folder : folder + "/" + relative;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    // The names are copied and the directory closed before any recursion, so a deep tree does not
    // hold one open directory per level.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    // readdir promises no order; sorting makes repeated walks of an unchanged tree give the same
    // sequence, which decides the entry marked last in a packet.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string childRelative = relative.empty() ? name : relative + "/" + name;
        const std::string childPath = folder + "/" + childRelative;
        struct stat own {};
        // lstat describes a link itself, so a link to a folder is not taken for a folder below and
        // cannot lead the walk into a loop.
        if (::lstat(childPath.c_str(), &own) != 0) continue;
        // A ".DS_Store" leaf is never sent; a folder of that name is walked.
        const bool dsStore = name == ".DS_Store";
        if (S_ISDIR(own.st_mode)) {
            // A folder is a leaf when it holds nothing at all (".DS_Store"
            // and links count as something, though they are not sent).
            bool holdsSomething = false;
            if (DIR* probe = ::opendir(childPath.c_str())) {
                while (dirent* entry = ::readdir(probe)) {
                    const std::string inner = entry->d_name;
                    if (inner != "." && inner != "..") holdsSomething = true;
                }
                ::closedir(probe);
            }
            // A folder holding only ".DS_Store" or left-out links is walked and adds no leaf, so
            // it does not appear even as an empty folder.
            if (holdsSomething)
                kxFileManagerWalk(folder, childRelative, out);
            else if (!dsStore)
                out.push_back({childRelative, true, 0});
            continue;
        }
        if (dsStore) continue;
        struct stat target = own;
        // For a link the target's kind and size count, since the target's bytes are what is sent;
        // a link to nothing fails here and is skipped.
        if (S_ISLNK(own.st_mode) && ::stat(childPath.c_str(), &target) != 0) continue;
        if (!S_ISREG(target.st_mode)) continue;
        out.push_back({childRelative, false, static_cast<std::uint64_t>(target.st_size)});
    }
}

// Packet names use backslashes. The replacement is byte for byte, so the length stays the same.
std::string kxFileManagerBackslashed(std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

}  // namespace

std::optional<std::string> KXFileManager::pathIfExists(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return path;
}

std::optional<std::string> KXFileManager::fileMD5(const std::string& path) {
    KXFileManagerFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return std::nullopt;
    platform::Md5Digest digest;
    std::unique_ptr<char[]> buffer(new char[kFileManagerReadLength]);
    for (;;) {
        // The digest is fed piece by piece, so memory use stays at one buffer whatever the file's
        // size. An empty file still gets a digest here, unlike in getFileID.
        ssize_t n = ::read(file.fd, buffer.get(), kFileManagerReadLength);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        digest.add(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    }
    return digest.finishHex(platform::HexCase::Lower);
}

std::vector<KXFileManager::Leaf> KXFileManager::leavesWithPath(const std::string& folder) {
    std::vector<Leaf> leaves;
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    kxFileManagerWalk(base, "", leaves);
    return leaves;
}

std::vector<std::string> KXFileManager::getFileListWithPath(const std::string& folder) {
    std::vector<std::string> list;
    for (Leaf& leaf : leavesWithPath(folder)) list.push_back(std::move(leaf.relativePath));
    return list;
}

std::uint64_t KXFileManager::getUploadSizeWithPath(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return 0;
    const std::string own = kxFileManagerLastComponent(path);
    // 20 is the length of an entry header, followed by the name. A 5-byte "a.txt" counts 5 + 20 +
    // 5 = 30.
    if (!S_ISDIR(info.st_mode)) return static_cast<std::uint64_t>(info.st_size) + 20 + own.size();
    std::uint64_t total = 0;
    for (const Leaf& leaf : leavesWithPath(path)) {
        const std::string name = kxFileManagerBackslashed(own + "/" + leaf.relativePath);
        // Names start with the chosen folder's own name, as in the packet. In "dir", a 5-byte
        // "a.txt" travels as "dir\a.txt" and counts 5 + 20 + 9 = 34; an empty folder "sub" travels
        // as "dir\sub\" and counts 20 + 7 + 1 = 28. This sum must change together with the header
        // format.
        total += leaf.isFolder ? 20 + name.size() + 1 : leaf.size + 20 + name.size();
    }
    return total;
}

std::optional<std::string> KXFileManager::getFileID(const std::string& path) {
    KXFileManagerFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return std::nullopt;
    struct stat info {};
    // The check is made on the open descriptor, so it describes the very file the samples are read
    // from.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return std::nullopt;
    const auto length = static_cast<std::uint64_t>(info.st_size);
    if (length <= kFileManagerReadLength) return fileMD5(path);
    std::string samples(3 * kFileManagerSampleLength, '\0');
    // For 3,000,000 bytes the samples start at 0, 1,500,000 and 2,488,000. They are joined in this
    // order and hashed once, so a change outside them leaves the id as it was.
    const std::uint64_t offsets[3] = {0, length / 2, length - kFileManagerSampleLength};
    for (int i = 0; i < 3; ++i)
        if (!kxFileManagerReadAt(file.fd, samples.data() + i * kFileManagerSampleLength, kFileManagerSampleLength,
                                 offsets[i]))
            return std::nullopt;
    platform::Md5Digest digest;
    digest.add(samples);
    return digest.finishHex(platform::HexCase::Lower);
}

// Hashes metadata, not contents: a changed modification time, or the same paths in another order,
// gives another id. `packetSize` is written only on success and may be null.
std::optional<std::string> KXFileManager::selectionID(const std::vector<std::string>& paths,
                                                      std::uint64_t* packetSize) {
    std::string text;
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            std::fprintf(stderr, "error %s\n", path.c_str());
            return std::nullopt;
        }
        const std::uint64_t size = getUploadSizeWithPath(path);
        const unsigned long long nanoseconds = static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ULL +
                                               static_cast<unsigned long long>(info.st_mtim.tv_nsec);
        text += path + std::to_string(size) + std::to_string(nanoseconds) +
                std::to_string(static_cast<unsigned long long>(info.st_dev));
        total += size;
    }
    if (packetSize) *packetSize = total;
    platform::Md5Digest digest;
    digest.add(text);
    return digest.finishHex(platform::HexCase::Upper);
}

bool KXFileManager::getfileidWithFileTransfer(KXFileTransfer& transfer) {
    std::vector<std::string> paths;
    for (const std::string& url : transfer.files) paths.push_back(pathFromURL(url));
    struct stat info {};
    // Only a single path that is not an existing folder gets a content id. Its packet size is the
    // bare file size, without the 20 bytes and name that a packet entry adds.
    if (paths.size() == 1 && !(::stat(paths[0].c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        transfer.fileID = getFileID(paths[0]);
        transfer.filePacketSize = ::stat(paths[0].c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
        transfer.fileSize = transfer.filePacketSize;
        return true;
    }
    // selectionID would return the digest of an empty text for no paths, so the empty list is
    // turned away first.
    if (paths.empty()) return false;
    std::uint64_t total = 0;
    std::optional<std::string> id = selectionID(paths, &total);
    if (!id) return false;
    transfer.fileID = id;
    transfer.filePacketSize = total;
    return true;
}

// The two strings are hashed back to back with no separator.
std::string KXFileManager::checkValue(const std::string& fileID, const std::string& password) {
    platform::Md5Digest digest;
    digest.add(fileID);
    digest.add(password);
    return digest.finishHex(platform::HexCase::Upper);
}

std::string KXFileManager::getUploadPath(const KXFileTransfer& transfer, const std::string& password) {
    const std::string fid = transfer.fileID.value_or("");
    return "/?ver=1&check=" + checkValue(fid, password) + "&fid=" + fid +
           "&fsize=" + std::to_string(transfer.filePacketSize) + "&range=";
}

std::string KXFileManager::pathFromURL(const std::string& url) {
    if (url.rfind("file://", 0) != 0) return url;
    std::string encoded = url.substr(7);
    // "file://host/path": the path starts at the first slash.
    std::size_t slash = encoded.find('/');
    if (slash != std::string::npos) encoded.erase(0, slash);
    std::string path;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // A "%" without two hex digits after it is kept as an ordinary character. The digit test
        // also keeps stoi from throwing.
        if (encoded[i] == '%' && i + 2 < encoded.size() && std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
            path += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += encoded[i];
        }
    }
    return path;
}
