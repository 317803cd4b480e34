#pragma once
// Timestamped debug lines on standard error (and in a log file once one is
// opened). Each entry is a header
//   "2016-03-02 09:05:07.124 kx[1234:4d2]"  (local time, program[pid:thread])
// followed by "\r\n", then the message followed by "\r\n\r\n". Half a
// millisecond is added to the seconds before they are rounded to the
// millisecond; a time that rounds to a whole minute carries into the next
// minute (never "60.000"). Nothing in the client calls it yet. Any thread:
// one entry is written whole.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/kxformat.h"

struct KXDebugLogTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    double seconds = 0;
};

class KXAppDebugLog {
public:
    using Writer = std::function<void(const std::string& entry)>;

    static KXAppDebugLog& sharedLog();
    KXAppDebugLog();
    ~KXAppDebugLog();
    KXAppDebugLog(const KXAppDebugLog&) = delete;
    KXAppDebugLog& operator=(const KXAppDebugLog&) = delete;

    static std::string header(const KXDebugLogTime& time, std::string_view program, long processId,
                              std::uint64_t threadId);
    static KXDebugLogTime now();

    // Writes one entry; answers its length in UTF-16 units, 0 for no text.
    int debugLog(const std::optional<std::string>& text);
    int debugLogV(const std::optional<std::string>& format, const std::vector<KXFormatArgument>& arguments);
    // False for no text or an empty one.
    bool writeStringLine(const std::optional<std::string>& text);
    bool appendLog(const std::optional<std::string>& text) { return writeStringLine(text); }

    // Creates the file's folder (not the folders above it), removes an old
    // file unless appending, and opens the file for appending; later entries
    // go to it as well. False for no path or a file that cannot be opened.
    bool openLogFile(const std::optional<std::string>& path, bool append);
    void closeLogFile();
    static void checkFileAtPath(const std::string& path);
    static void removeFileAtPath(const std::string& path);

    std::optional<std::string> path() const;
    bool hasFile() const;

    // Where the entries go instead of standard error (tests); empty restores it.
    void setWriter(Writer writer);
    // The clock the headers read (tests); empty restores the local time.
    void setClock(std::function<KXDebugLogTime()> clock);

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    mutable std::mutex m_mutex;  // everything below
    std::unique_ptr<std::FILE, FileCloser> m_file;
    std::optional<std::string> m_path;
    Writer m_writer;
    std::function<KXDebugLogTime()> m_clock;
};

template <class... Arguments>
int KXDebugLogFormat(const std::string& format, Arguments&&... arguments) {
    return KXAppDebugLog::sharedLog().debugLogV(format, {KXFormatArgument(std::forward<Arguments>(arguments))...});
}
