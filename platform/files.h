#pragma once
// File-system helpers for the user's private files: the home folder,
// private folders and whole-file writes that never leave a part behind.
// Stateless; any thread.
#include <string>
#include <system_error>

namespace platform {

// Owns a file descriptor and closes it once, on every path.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    // Hands the descriptor over; this object no longer closes it.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // True when there was none or it closed cleanly.
    bool close();

private:
    int m_fd;
};

// $HOME, else the home folder of the password database, else "/".
std::string homeFolder();

// Makes the folder and every missing folder above it, each with mode 0700;
// folders already there keep their mode. False, with *error (when given)
// saying why, when the folder cannot be made or a non-folder has its name.
bool makePrivateFolder(const std::string& folder, std::error_code* error = nullptr);

// Writes the bytes through a temporary file in the same folder (mode 0600),
// synced and renamed over the path, then syncs the folder: a reader sees the
// whole old file or the whole new one, and a failed write leaves the old one.
bool writeFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace platform
