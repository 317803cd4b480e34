/*
 * Shortens queue labels to names that fit the kernel's limit, and sets or reads the calling
 * thread's name. shortThreadName() strips parentheses, splits at the dots and keeps the end of the
 * label.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

// pthread_setname_np rejects a longer name outright instead of cutting it.
constexpr std::size_t kMaxNameBytes = 15;

bool isDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Cuts to at most `max` bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& s, std::size_t max) {
    if (s.size() <= max) return s;
    // s[end] is the first byte dropped; while it is a continuation byte, the cut moves back to the
    // start of that character.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

}  // namespace

std::string shortThreadName(const std::string& label) {
    std::string flat;
    // Counts nesting; a stray ')' is ignored, and an unclosed '(' drops the rest.
    int depth = 0;
    for (char c : label) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (depth == 0) {
            const auto u = static_cast<unsigned char>(c);
            flat += (u < 0x20 || u == 0x7F) ? '_' : c;
        }
    }

    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= flat.size()) {
        std::size_t dot = flat.find('.', start);
        if (dot == std::string::npos) dot = flat.size();
        if (dot > start) words.push_back(flat.substr(start, dot - start));
        start = dot + 1;
    }
    if (words.empty()) return "queue";

    std::string name = words.back();
    // The number is kept whole and the word gives way: "a.downloadsession.12" becomes
    // "downloadsess.12", 12 + 3 bytes.
    if (isDigits(name) && words.size() > 1) {
        const std::string suffix = "." + name;
        const std::string& word = words[words.size() - 2];
        if (suffix.size() < kMaxNameBytes) return cutUtf8(word, kMaxNameBytes - suffix.size()) + suffix;
        name = word + suffix;
    }
    name = cutUtf8(name, kMaxNameBytes);
    return name.empty() ? "queue" : name;
}

void setCurrentThreadName(const std::string& label) {
    pthread_setname_np(pthread_self(), shortThreadName(label).c_str());
}

std::string currentThreadName() {
    char buffer[64] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

// On Linux the initial thread's id equals the process id.
bool isProcessMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

}  // namespace platform
