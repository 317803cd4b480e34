/*
 * Works directly on POSIX calls and reports failure through return values. Folder creation climbs
 * to the nearest existing ancestor and makes folders on the way back down. A file write runs in a
 * fixed order: temporary file, data sync, close, rename, folder sync; the path keeps its old
 * content until the rename.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace platform {

namespace {

bool writeWhole(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal before any byte went out is retried; a short write instead advances `done`, so
        // the next round sends only the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool FileDescriptor::close() {
    if (m_fd < 0) return true;
    // `release()` sets `m_fd` to -1 first, so the destructor cannot close a number the system has
    // since reused.
    return ::close(release()) == 0;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // No HOME in the environment (a service, a bare exec): the password database.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

bool makePrivateFolder(const std::string& folder, std::error_code* error) {
    std::error_code local;
    std::error_code& failure = error ? *error : local;
    failure.clear();
    if (folder.empty()) {
        failure = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    const std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
    if (std::filesystem::is_directory(path, failure)) return true;
    failure.clear();
    const std::filesystem::path parent = path.parent_path();
    // The recursion ends at an existing folder, at "/" (its own parent) or at a relative path's
    // empty parent.
    if (!parent.empty() && parent != path && !makePrivateFolder(parent.string(), &failure)) return false;
    // The mode is 0700 whatever the umask: it can only take bits away.
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    // Also covers a trailing slash: for "/x/a/" the parent is "/x/a", which the recursion has just
    // made, so mkdir reports EEXIST.
    if (errno == EEXIST && std::filesystem::is_directory(path, failure)) return true;
    failure = std::error_code(errno == EEXIST ? ENOTDIR : errno, std::generic_category());
    return false;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes) {
    if (path.empty()) return false;
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return false;
    bool written = writeWhole(fd, bytes) && ::fsync(fd) == 0;
    // Close comes first in the expression so that it also runs after a failed write.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Makes the rename itself durable; the data is in place either way.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, meaning the current folder.
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    if (const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

}  // namespace platform
