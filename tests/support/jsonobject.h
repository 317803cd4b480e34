#pragma once

#include <optional>
#include <string>

namespace kxtest {

// Just enough JSON for the fake service's control lines: builds one object
// member by member, and reads top-level members of a reply.
class JsonObject {
public:
    JsonObject& add(const std::string& key, const std::string& value);
    JsonObject& add(const std::string& key, const char* value);
    JsonObject& add(const std::string& key, long long value);
    JsonObject& add(const std::string& key, int value) { return add(key, static_cast<long long>(value)); }
    JsonObject& add(const std::string& key, bool value);
    // A value that is already JSON (an array or object), written as given.
    JsonObject& addRaw(const std::string& key, const std::string& json);

    std::string str() const { return "{" + body_ + "}"; }

    static std::string quote(const std::string& text);

    // The JSON text of a top-level member of an object, or nothing when the
    // member is absent or the text is not a well-formed object up to it.
    static std::optional<std::string> member(const std::string& json, const std::string& key);
    static std::optional<std::string> stringMember(const std::string& json, const std::string& key);
    static std::optional<long long> intMember(const std::string& json, const std::string& key);
    // true when the reply says {"ok": true, ...}
    static bool ok(const std::string& reply);

private:
    JsonObject& addMember(const std::string& key, const std::string& json);

    std::string body_;
};

}  // namespace kxtest
