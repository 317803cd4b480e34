#pragma once
// A file left whole but not writable, for as long as the object lives: its
// permissions taken away (read-only) for an ordinary user; for root, whom
// permissions do not stop, the file marked immutable (which also keeps it
// from being replaced or removed). Given back as it was when the object
// goes, so the test's folder can be removed.
//
// applied() is false when neither way works here (root on a file system
// without the immutable mark, or without the right to set it); why() says
// what failed.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

class UnwritableFile {
public:
    explicit UnwritableFile(std::string path) : m_path(std::move(path)) {
        struct stat info {};
        if (::stat(m_path.c_str(), &info) != 0) {
            m_why = "no file: " + std::string(std::strerror(errno));
            return;
        }
        m_mode = info.st_mode & 07777;
        if (::geteuid() != 0) {
            m_applied = ::chmod(m_path.c_str(), 0444) == 0;
            if (!m_applied) m_why = "cannot take the permissions away: " + std::string(std::strerror(errno));
            return;
        }
        m_immutable = m_applied = setImmutable(true);
    }
    ~UnwritableFile() {
        if (!m_applied) return;
        if (m_immutable)
            setImmutable(false);
        else
            ::chmod(m_path.c_str(), m_mode);
    }
    UnwritableFile(const UnwritableFile&) = delete;
    UnwritableFile& operator=(const UnwritableFile&) = delete;

    bool applied() const { return m_applied; }
    const std::string& why() const { return m_why; }

private:
    bool setImmutable(bool on) {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            m_why = "cannot open: " + std::string(std::strerror(errno));
            return false;
        }
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (!done) m_why = "cannot mark it immutable: " + std::string(std::strerror(errno));
        ::close(fd);
        return done;
    }

    std::string m_path;
    mode_t m_mode = 0600;
    bool m_applied = false;
    bool m_immutable = false;
    std::string m_why;
};
