#include "platform/userdefaults.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/propertylist.h"

namespace platform {

namespace {

std::string userHomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::string configFolder() {
    // Relative values are to be ignored, as for every XDG base folder.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return config;
    return userHomeFolder() + "/.config";
}

Dictionary readDefaultsFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = readPropertyList(bytes);
    if (!value || !value->isDictionary()) return {};
    return *value->asDictionary();
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the folder (mode 0700) and any missing folder above it.
bool makePrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return true;
    if (folder.has_parent_path() && folder.parent_path() != folder && !makePrivateFolder(folder.parent_path()))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

UserDefaults::UserDefaults() : UserDefaults(defaultPath()) {}

UserDefaults::UserDefaults(std::string path) : m_path(std::move(path)), m_values(readDefaultsFile(m_path)) {}

UserDefaults::~UserDefaults() { synchronize(); }

UserDefaults& UserDefaults::standardUserDefaults() {
    static UserDefaults instance;
    return instance;
}

std::string UserDefaults::defaultPath() { return configFolder() + "/KX/defaults.plist"; }

Value UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_values.find(key);
    if (it != m_values.end()) return it->second;
    auto fallback = m_registered.find(key);
    return fallback != m_registered.end() ? fallback->second : Value();
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    return objectForKey(key).toOptionalString();
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const { return objectForKey(key).toInteger(); }

bool UserDefaults::boolForKey(const std::string& key) const { return objectForKey(key).toBool(); }

Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    Dictionary all = m_values;
    all.insert(m_registered.begin(), m_registered.end());  // stored values win
    return all;
}

bool UserDefaults::setObject(const Value& object, const std::string& forKey) {
    if (object.isAbsent()) {
        removeObjectForKey(forKey);
        return true;
    }
    // Checked here, outside the lock, so one bad value cannot block every
    // later write of the file.
    if (!writePropertyList(object, PlistFormat::Xml)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values[forKey] = object;
    m_dirty = true;
    return true;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_values.erase(key)) m_dirty = true;
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [key, value] : defaults) m_registered[key] = value;
}

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_dirty) return true;
    if (!writeLocked()) return false;
    m_dirty = false;
    return true;
}

bool UserDefaults::writeLocked() {
    auto bytes = writePropertyList(Value(m_values), PlistFormat::Xml);
    if (!bytes) return false;
    std::filesystem::path target(m_path);
    if (target.has_parent_path() && !makePrivateFolder(target.parent_path())) return false;

    std::string temporary = m_path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());  // mode 0600
    if (fd < 0) return false;
    bool written = writeAll(fd, *bytes) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), m_path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace platform
