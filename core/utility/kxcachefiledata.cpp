/*
 * Answers simple questions about items on disk and builds the cache folders of the core. A missing
 * path is turned away before the disk is touched, and failures come back as return values or error
 * codes. For a cache folder, a name is first cleaned into one path component, then joined below
 * the data folder and the bundle name, and the result goes to madeFolder, which creates what is
 * missing. An account name passes one more cleaning step before it enters that same path.
 */
#include "core/utility/kxcachefiledata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/utility/uuidtext.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

bool given(const KXCacheFileData::OptionalPath& path) { return path.has_value(); }

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// UTF-8 characters (lead bytes; a stray continuation byte is not counted).
std::size_t characterCount(const std::string& text) {
    // The threshold in rosterFolderName counts characters, not bytes. "é" is the two bytes C3 A9:
    // C3 masks to C0 and counts, A9 masks to 80 and does not, so the result is 1 and such a name
    // is too short.
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// Returns the path whether or not the folder could be made, so the result always holds a value and
// a caller learns of a failure only when it uses the folder.
KXCacheFileData::OptionalPath madeFolder(const std::string& path) {
    if (!KXCacheFileData::fileExistsAtPath(path)) KXCacheFileData::createPrivateDirectoryAtPath(path);
    return path;
}

}  // namespace

bool KXCacheFileData::fileExistsAtPath(const OptionalPath& path) { return fileExistsAtPath(path, nullptr); }

bool KXCacheFileData::fileExistsAtPath(const OptionalPath& path, bool* isFolder) {
    if (!given(path) || path->empty()) return false;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return false;
    if (isFolder) *isFolder = S_ISDIR(st.st_mode);
    return true;
}

bool KXCacheFileData::createDirectoryAtPath(const OptionalPath& path) {
    if (!given(path) || path->empty()) return false;
    if (fileExistsAtPath(path)) return true;
    std::error_code error;
    fs::create_directories(fs::path(*path), error);
    // create_directories also returns false when it had nothing to make, so its result is not
    // used; the error code and a second look at the disk decide.
    return !error && fileExistsAtPath(path);
}

bool KXCacheFileData::createPrivateDirectoryAtPath(const OptionalPath& path, std::error_code* error) {
    if (!given(path)) {
        if (error) *error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    return platform::makePrivateFolder(*path, error);
}

bool KXCacheFileData::removeDirectoryAtPath(const OptionalPath& path) {
    if (!given(path) || path->empty()) return false;
    std::error_code error;
    // lstat, so that a dangling link counts as an item and a link to a folder
    // is removed itself rather than the folder it names.
    const fs::file_status status = fs::symlink_status(fs::path(*path), error);
    if (!fs::exists(status)) return true;
    fs::remove_all(fs::path(*path), error);
    return !error;
}

void KXCacheFileData::clearCachesWithFilePath(const OptionalPath& path) {
    if (!given(path) || path->empty() || !fileExistsAtPath(path)) return;
    std::error_code error;
    fs::remove_all(fs::path(*path), error);
}

double KXCacheFileData::sizeWithFilePath(const OptionalPath& path) {
    if (!given(path) || path->empty()) return 0;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return 0;
    // Decimal megabytes: 2500000 bytes give 2.5. Because stat follows links, a link reports the
    // size of the item it names.
    return static_cast<double>(st.st_size) / 1000000.0;
}

std::string KXCacheFileData::currentUUIDString() { return randomUuidText(); }

std::string KXCacheFileData::currentDateValueString() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(now).count();
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    // Dropping the point keeps all six decimals as trailing digits: 1700000000.123456 becomes
    // 1700000000123456, which reads as microseconds.
    std::string out;
    for (const char* c = text; *c; ++c)
        if (*c != '.') out += *c;
    return out;
}

std::string KXCacheFileData::currentDateTimeString() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // The 19 formatted characters lose two dashes, a space and two colons, which leaves the 14
    // digits.
    std::string digits;
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] >= '0' && text[i] <= '9') digits += text[i];
    return digits;
}

std::string KXCacheFileData::bundleName() { return "KX"; }

std::string KXCacheFileData::dataBasePath() {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules ask.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
    return joinPath(platform::homeFolder(), ".local/share");
}

std::string KXCacheFileData::diagnosisBasePath() {
    return *madeFolder(joinPath(joinPath(dataBasePath(), bundleName()), "diagnosis"));
}

std::vector<std::string> KXCacheFileData::getAllHistoryLogInDir(const OptionalPath& folder) {
    std::vector<std::string> paths;
    if (!given(folder) || folder->empty()) return paths;
    std::error_code error;
    fs::directory_iterator it(fs::path(*folder), error);
    if (error) return paths;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        // Kept apart from the listing's own error, so one item whose type cannot be read does not
        // end the loop; it counts as a non-folder and goes on to the extension check.
        std::error_code kindError;
        if (it->is_directory(kindError)) continue;
        // The comparison is case-sensitive and looks at the last extension only: "a.b.log" is
        // listed, "a.LOG" is not, and a file named just ".log" has no extension at all.
        const std::string extension = it->path().extension().string();
        if (extension == ".json" || extension == ".log") paths.push_back(joinPath(*folder, it->path().filename()));
    }
    return paths;
}

KXCacheFileData::OptionalPath KXCacheFileData::bundleFolderName(const std::string& folderName) {
    std::string name = folderName;
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

KXCacheFileData::OptionalPath KXCacheFileData::rosterCachedBasePath(const std::string& folderName) {
    const OptionalPath name = bundleFolderName(folderName);
    if (!name) return std::nullopt;
    return madeFolder(joinPath(joinPath(dataBasePath(), bundleName()), *name));
}

KXCacheFileData::OptionalPath KXCacheFileData::rosterFolderName(const OptionalPath& accountName) {
    if (!given(accountName) || characterCount(*accountName) < 2) return std::nullopt;
    std::string name = *accountName;
    // ":" as before; "/" and NUL too, so the name stays one path component.
    for (char& c : name)
        if (c == ':' || c == '/' || c == '\0') c = '_';
    // Also rules out "." and "..".
    if (name.front() == '.') name.front() = '_';
    return name;
}

KXCacheFileData::OptionalPath KXCacheFileData::getRosterCachedRootFilePath(const OptionalPath& accountName) {
    const OptionalPath name = rosterFolderName(accountName);
    if (!name) return std::nullopt;
    // The name passes through bundleFolderName again, which finds nothing left to change; "a:b"
    // ends up as the folder "a_b" inside the bundle folder.
    return rosterCachedBasePath(*name);
}
