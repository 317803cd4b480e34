/*
 * Builds each debug entry and sends it to the writer, or to standard error when none is set, and
 * then to the log file while one is open. The calls funnel down: writeStringLine() goes through
 * debugLogV(), which hands the finished text to debugLog(), and that one reads the clock, builds
 * the header and writes. One mutex guards file, path, writer and clock, and debugLog() holds it
 * for the whole entry.
 */
#include "app/shell/kxappdebuglog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iostream>

#include <QString>

KXAppDebugLog& KXAppDebugLog::sharedLog() {
    static KXAppDebugLog log;
    return log;
}

KXAppDebugLog::KXAppDebugLog() = default;

KXAppDebugLog::~KXAppDebugLog() { closeLogFile(); }

std::string KXAppDebugLog::header(const KXDebugLogTime& time, std::string_view program, long processId,
                                  std::uint64_t threadId) {
    using namespace std::chrono;
    // Whole milliseconds after adding the half millisecond; the sum is then
    // taken apart again, so 59.9996 s becomes the next minute's 00.000.
    const auto millis = milliseconds(std::llround((time.seconds + 0.0005) * 1000.0));
    const sys_days date =
        year(time.year) / month(static_cast<unsigned>(time.month)) / day(static_cast<unsigned>(time.day));
    // One time point carries through hours, days and years as well: 2016-12-31 23:59:59.9996
    // prints as 2017-01-01 00:00:00.000.
    const auto stamp = date + hours(time.hour) + minutes(time.minute) + millis;
    const auto stampDay = floor<days>(stamp);
    const year_month_day ymd(stampDay);
    const hh_mm_ss clock(stamp - stampDay);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d.%03d ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    char ids[64];
    // The process id is decimal and the thread id hexadecimal without a prefix, so thread 1234
    // prints as 4d2.
    std::snprintf(ids, sizeof ids, "[%ld:%llx]", processId, static_cast<unsigned long long>(threadId));
    return std::string(buffer) + std::string(program) + ids;
}

KXDebugLogTime KXAppDebugLog::now() {
    using namespace std::chrono;
    const auto stamp = system_clock::now();
    const std::time_t whole = system_clock::to_time_t(stamp);
    std::tm local{};
    localtime_r(&whole, &local);
    const auto micros = duration_cast<microseconds>(stamp.time_since_epoch()).count() % 1000000;
    // std::tm counts years from 1900 and months from 0. It holds whole seconds, so the fraction is
    // added from the clock's own count.
    return {local.tm_year + 1900, local.tm_mon + 1,
            local.tm_mday,        local.tm_hour,
            local.tm_min,         local.tm_sec + static_cast<double>(micros < 0 ? micros + 1000000 : micros) / 1e6};
}

int KXAppDebugLog::debugLog(const std::optional<std::string>& text) {
    // Missing text writes nothing, but an empty one still writes an entry with its header.
    if (!text) return 0;
    // Held while the clock and the writer run, so neither may call back into this log: the mutex
    // is not recursive.
    std::lock_guard lock(m_mutex);
    const KXDebugLogTime time = m_clock ? m_clock() : now();
    const std::string entry = header(time, program_invocation_short_name, static_cast<long>(::getpid()),
                                     static_cast<std::uint64_t>(::syscall(SYS_gettid))) +
                              "\r\n" + *text + "\r\n\r\n";
    if (m_writer) {
        m_writer(entry);
    } else {
        std::cerr << entry << std::flush;
    }
    if (m_file) {
        std::fwrite(entry.data(), 1, entry.size(), m_file.get());
        // Flushed for each entry, so a crash of the process does not lose lines still in the stdio
        // buffer.
        std::fflush(m_file.get());
    }
    // The count covers header and line ends too; a character outside the basic plane counts as
    // two.
    return static_cast<int>(QString::fromStdString(entry).size());
}

int KXAppDebugLog::debugLogV(const std::optional<std::string>& format, const std::vector<KXFormatArgument>& arguments) {
    if (!format) return 0;
    return debugLog(KXFormat::format(*format, arguments));
}

bool KXAppDebugLog::writeStringLine(const std::optional<std::string>& text) {
    if (!text || text->empty()) return false;
    // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
    // stands.
    return debugLogV(std::string("%@"), {*text}) != 0;
}

bool KXAppDebugLog::openLogFile(const std::optional<std::string>& path, bool append) {
    if (!path || path->empty()) return false;
    checkFileAtPath(*path);
    if (!append) removeFileAtPath(*path);
    std::lock_guard lock(m_mutex);
    // The new file is opened before reset() closes the previous one. If opening fails, the
    // previous file is closed all the same and no file is written.
    m_file.reset(std::fopen(path->c_str(), "ab"));
    // Set even when opening failed and kept by closeLogFile(), so hasFile(), not path(), tells
    // whether entries reach a file.
    m_path = path;
    return m_file != nullptr;
}

void KXAppDebugLog::closeLogFile() {
    std::lock_guard lock(m_mutex);
    m_file.reset();
}

void KXAppDebugLog::checkFileAtPath(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    // The error code overloads keep a failure from throwing; a folder that could not be made shows
    // up as a failed fopen() in openLogFile().
    if (!folder.empty() && !std::filesystem::exists(folder, error)) std::filesystem::create_directory(folder, error);
}

void KXAppDebugLog::removeFileAtPath(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
}

std::optional<std::string> KXAppDebugLog::path() const {
    std::lock_guard lock(m_mutex);
    return m_path;
}

bool KXAppDebugLog::hasFile() const {
    std::lock_guard lock(m_mutex);
    return m_file != nullptr;
}

void KXAppDebugLog::setWriter(Writer writer) {
    std::lock_guard lock(m_mutex);
    m_writer = std::move(writer);
}

void KXAppDebugLog::setClock(std::function<KXDebugLogTime()> clock) {
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}
