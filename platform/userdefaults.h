#pragma once
// The user's settings as one property-list dictionary in
// $XDG_CONFIG_HOME/KX/defaults.plist (~/.config when the variable is unset,
// empty or not absolute). The folder is made with mode 0700, the file is
// written with mode 0600.
//
// Threads: every member may be called from any thread. One mutex guards the
// values, the registered fallbacks and the file; getters return copies. A
// synchronize() holds the mutex while it writes, so two writers never race
// on the file and the last write carries the latest values.
//
// The file is read once, when the instance is made. A missing file, one
// that is not a property list, or one whose top level is not a dictionary
// reads as no values; a non-empty unreadable file is moved aside to
// "<path>.unreadable" (replacing an older one) with a line on standard
// error, so a later write cannot destroy it. Writes go to a temporary file in the
// same folder, which is then renamed over the old one: a reader sees either
// the old file or the new one, never a part.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/value.h"

namespace platform {

class UserDefaults {
public:
    // Reads the file at defaultPath().
    UserDefaults();
    // Reads (and later writes) the file at the path.
    explicit UserDefaults(std::string path);
    // Writes pending changes, as synchronize() would.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process's instance at defaultPath() as it was on the first call;
    // lives for the process.
    static UserDefaults& standardUserDefaults();
    // <config folder>/KX/defaults.plist, from the environment at the call.
    static std::string defaultPath();

    const std::string& path() const { return m_path; }

    // The stored value, else the registered fallback, else absent.
    Value objectForKey(const std::string& key) const;
    // Nullopt when the value is missing or not a string.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Numbers convert among themselves; anything else gives 0 / false.
    std::int64_t integerForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    Dictionary dictionaryRepresentation() const;

    // Stores the value (an absent value removes the key). Returns false, and
    // changes nothing, when the value cannot be written to a property list
    // (an Object, an absent value inside a collection).
    bool setObject(const Value& object, const std::string& forKey);
    void setInteger(std::int64_t value, const std::string& forKey) { setObject(Value(value), forKey); }
    void setBool(bool value, const std::string& forKey) { setObject(Value(value), forKey); }
    void removeObjectForKey(const std::string& key);

    // Fallbacks for keys without a stored value; kept in memory, never
    // written. Later registrations replace earlier ones key by key.
    void registerDefaults(const Dictionary& defaults);

    // Writes the values when a setter changed them since the last write.
    // True when nothing needed writing or the write succeeded.
    bool synchronize();

private:
    bool writeLocked();

    mutable std::mutex m_mutex;
    const std::string m_path;
    Dictionary m_values;
    Dictionary m_registered;
    bool m_dirty = false;
};

}  // namespace platform
