// Running the program again in place of the ending process.
#include "app/shell/kxrelauncher.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

// The NUL-separated strings of a /proc file.
std::vector<std::string> kxRelaunchReadList(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // Files under /proc report a size of 0, so the bytes are read through iterators up to the end
    // of the stream rather than by a length asked for first.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> list;
    std::size_t start = 0;
    // A NUL ends a string and does not open another, so the final NUL adds no empty entry, while
    // an empty argument in the middle is kept: the bytes of kx, NUL, NUL, a, NUL give "kx", "" and
    // "a".
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        list.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return list;
}

// Every descriptor above standard error closes when the program runs again:
// the old connections, stores and display must not live on in the new one.
void kxRelaunchCloseOnExec() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor of this listing, which
        // closedir() closes below.
        if (*end || end == entry->d_name || fd <= 2 || fd == own) continue;
        const int flags = ::fcntl(int(fd), F_GETFD);
        // Marked rather than closed here: the descriptors stay open in this process if execve()
        // fails, and the kernel closes them when it succeeds.
        if (flags >= 0) ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(folder);
}

}  // namespace

KXProcessRelauncher::KXProcessRelauncher() {
    std::error_code error;
    // Read at the start, because once the file on disk is replaced or removed the link's text ends
    // in " (deleted)". On an error the path is empty, which replaceProcessIfAsked() checks.
    m_executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
    m_arguments = kxRelaunchReadList("/proc/self/cmdline");
    m_environment = kxRelaunchReadList("/proc/self/environ");
}

void KXProcessRelauncher::replaceProcessIfAsked() {
    if (!m_asked) return;
    m_asked = false;
    if (m_executable.empty() || m_arguments.empty()) {
        std::cerr << "KX relaunch failed: the program's start is unknown" << std::endl;
        return;
    }
    // The pointers lead into the member strings, which must stay unchanged until execve(); both
    // arrays need the closing null pointer.
    std::vector<char*> argv;
    for (auto& argument : m_arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : m_environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::cout.flush();
    std::cerr.flush();
    // A successful execve() drops what still sits in this process's buffers, so output is flushed
    // first.
    std::fflush(nullptr);
    kxRelaunchCloseOnExec();
    ::execve(m_executable.c_str(), argv.data(), envp.data());
    std::cerr << "KX relaunch failed: " << m_executable << ": " << std::strerror(errno) << std::endl;
}
