/*
 * Keeps settings in memory in two layers, stored values over registered fallbacks, and saves only
 * the stored layer as an XML property list. The constructor reads the file; later look-ups use
 * memory alone, setters mark the values dirty, and synchronize() or the destructor writes them
 * out. The mutex is not recursive, so code that holds it must not call a public method that locks.
 */
#include "platform/userdefaults.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "platform/files.h"
#include "platform/propertylist.h"

namespace platform {

namespace {

std::string configFolder() {
    // Relative values are to be ignored, as for every XDG base folder.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return config;
    return homeFolder() + "/.config";
}

// An unreadable file (bytes that are no dictionary) is moved aside to
// "<path>.unreadable", replacing an older one, so that the next write does
// not destroy what may still be recovered by hand; an empty file is just
// empty.
Dictionary readDefaultsFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    auto value = readPropertyList(bytes);
    if (value && value->isDictionary()) return *value->asDictionary();
    if (bytes.empty()) return {};
    const std::string aside = path + ".unreadable";
    // The error_code form does not throw, so a failed rename is only logged and the constructor
    // that called this still completes with no values.
    std::error_code error;
    std::filesystem::rename(path, aside, error);
    if (error)
        std::cerr << "user defaults: " << path << " is unreadable and could not be moved aside (" << error.message()
                  << "); starting empty" << std::endl;
    else
        std::cerr << "user defaults: " << path << " is unreadable; moved aside to " << aside << "; starting empty"
                  << std::endl;
    return {};
}

}  // namespace

UserDefaults::UserDefaults() : UserDefaults(defaultPath()) {}

// m_path is declared before m_values and so is initialized first; with the two fields swapped, the
// file would be read through a string not yet constructed.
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
    // insert() leaves existing keys alone: stored {a: 1} and registered {a: 2, b: 3} give {a: 1,
    // b: 3}.
    all.insert(m_registered.begin(), m_registered.end());  // stored values win
    return all;
}

bool UserDefaults::setObject(const Value& object, const std::string& forKey) {
    if (object.isAbsent()) {
        // Must stay ahead of the lock below, because removeObjectForKey() takes the same mutex.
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
    // Removing a key that was not stored leaves the flag as it was, so it causes no write.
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
    // Cleared only after a successful write; after a failed one the next synchronize() tries
    // again.
    m_dirty = false;
    return true;
}

// The caller holds m_mutex. Nothing here touches the dirty flag, which is left to synchronize().
bool UserDefaults::writeLocked() {
    auto bytes = writePropertyList(Value(m_values), PlistFormat::Xml);
    if (!bytes) return false;
    std::filesystem::path target(m_path);
    // A bare file name has no parent folder to make and is written relative to the working
    // directory.
    if (target.has_parent_path() && !makePrivateFolder(target.parent_path().string())) return false;
    return writeFileAtomically(m_path, *bytes);
}

}  // namespace platform
