#pragma once
// Keyed archiving: an object graph written as a property list with an object
// table ("$objects", "$top", "$archiver", "$version"), each object stored once
// and referred to by its index, so shared references, cycles and back links
// survive a round trip. Only this program reads these archives.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace platform {

class KeyedArchiver;
class KeyedUnarchiver;

// An object that can be archived. Its class registers a factory under
// codingClassName() (see KeyedUnarchiver::registerClass).
class Codable : public Object {
public:
    virtual std::string codingClassName() const = 0;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
    // Called on a freshly made object (the factory runs `init`); the object is
    // already registered, so references back to it resolve to it.
    virtual void initWithCoder(KeyedUnarchiver& coder) = 0;
};

class KeyedArchiver {
public:
    // Encodes a value under a key of the object being encoded. Objects inside
    // the value (directly or in arrays and dictionaries) must be Codable;
    // each is stored once. An absent value stores nothing.
    void encode(const std::string& key, const Value& value);
    // A reference that does not keep the object alive on decoding (a back
    // link); decodes as the same object when it is in the archive.
    void encodeWeak(const std::string& key, const std::shared_ptr<Codable>& object);

    // The archive of a root object as a property list; nullopt when an object
    // in the graph is not Codable.
    static std::optional<Value> archivedRootObject(const std::shared_ptr<Codable>& root);
    // The same written as a binary property list.
    static std::optional<std::string> archivedData(const std::shared_ptr<Codable>& root);

private:
    KeyedArchiver() = default;
    struct Impl;
    Impl* m_impl = nullptr;
    friend struct ArchiverAccess;
};

class KeyedUnarchiver {
public:
    using Factory = std::function<std::shared_ptr<Codable>()>;
    // Process-wide class registry; registering a name again replaces it.
    static void registerClass(const std::string& className, Factory factory);

    // The decoded value under the key (objects resolved); absent when missing.
    Value decode(const std::string& key);
    bool containsKey(const std::string& key) const;

    // Null for a malformed archive, an unknown class or a dangling reference.
    static std::shared_ptr<Codable> unarchiveObject(const Value& archive);
    static std::shared_ptr<Codable> unarchiveObjectWithData(const std::string& bytes);

private:
    KeyedUnarchiver() = default;
    struct Impl;
    Impl* m_impl = nullptr;
    friend struct ArchiverAccess;
};

}  // namespace platform
