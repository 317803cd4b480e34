#pragma once
// A folder on a file system of its own with little room, for tests of what a
// full or read-only disk does: a tmpfs of the given size mounted on the
// folder when the process may mount (root with CAP_SYS_ADMIN, as in the
// project's CI container), unmounted when the object goes. Where mounting
// is refused, mounted() is false and why() says so; the caller falls back
// (to the process's file size limit, RLIMIT_FSIZE) and says which it used.
//
// Header only, no GoogleTest: the journeys and the storage tests share it.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

class SmallDisk {
public:
    SmallDisk(std::string folder, std::size_t bytes) : m_folder(std::move(folder)) {
        std::error_code ignored;
        std::filesystem::create_directories(m_folder, ignored);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("kx-small-disk", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            m_mounted = true;
        else
            m_why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    ~SmallDisk() { unmount(); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    const std::string& folder() const { return m_folder; }

    // The room left, in bytes.
    std::size_t freeBytes() const {
        struct statvfs info {};
        if (::statvfs(m_folder.c_str(), &info) != 0) return 0;
        return static_cast<std::size_t>(info.f_bavail) * info.f_frsize;
    }
    // Fills what room is left with a file of its own (removed by makeRoom).
    bool fill() {
        std::ofstream filler(fillerPath(), std::ios::binary | std::ios::app);
        const std::string block(4096, '\0');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
        return freeBytes() < 4096;
    }
    // After fill(): gives back about `bytes` of the filler's room.
    bool leaveRoom(std::size_t bytes) {
        std::error_code error;
        const auto size = std::filesystem::file_size(fillerPath(), error);
        if (error || size < bytes) return false;
        std::filesystem::resize_file(fillerPath(), size - bytes, error);
        return !error;
    }
    void makeRoom() {
        std::error_code ignored;
        std::filesystem::remove(fillerPath(), ignored);
    }
    // A new size (larger: room again) or read-only, keeping the files.
    bool remount(std::size_t bytes, bool readOnly) {
        if (!m_mounted) return false;
        const std::string options = "size=" + std::to_string(bytes);
        unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return ::mount("kx-small-disk", m_folder.c_str(), "tmpfs", flags, options.c_str()) == 0;
    }
    void unmount() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
        m_mounted = false;
    }

private:
    std::string fillerPath() const { return m_folder + "/filler"; }
    std::string m_folder;
    bool m_mounted = false;
    std::string m_why;
};
