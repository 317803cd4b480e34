#pragma once
// The JSON values of the core peer's line protocol, shared by the peer and
// the tests that drive it: a value type that keeps the member order of
// objects (so a line reads as it was written), a parser that refuses bad
// input with a message instead of throwing, and a one-line writer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corepeer {

class Json {
public:
    enum class Kind { Null, Bool, Integer, Real, String, Array, Object };
    using Array = std::vector<Json>;
    using Member = std::pair<std::string, Json>;
    using Object = std::vector<Member>;

    Json() = default;  // null
    Json(std::nullptr_t) {}
    Json(bool value) : m_value(value) {}
    Json(int value) : m_value(std::int64_t(value)) {}
    Json(long value) : m_value(std::int64_t(value)) {}
    Json(long long value) : m_value(std::int64_t(value)) {}
    Json(unsigned value) : m_value(std::int64_t(value)) {}
    Json(unsigned long value) : m_value(static_cast<std::int64_t>(value)) {}
    Json(double value) : m_value(value) {}
    Json(const char* text) : m_value(std::string(text ? text : "")) {}
    Json(std::string text) : m_value(std::move(text)) {}
    // An absent text is null: the peer's events keep absent and empty apart.
    Json(const std::optional<std::string>& text) {
        if (text) m_value = *text;
    }
    Json(Array items) : m_value(std::move(items)) {}
    Json(Object members) : m_value(std::move(members)) {}

    static Json object() { return Json(Object{}); }
    static Json array() { return Json(Array{}); }
    static Json strings(const std::vector<std::string>& texts);

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isNumber() const { return kind() == Kind::Integer || kind() == Kind::Real; }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isObject() const { return kind() == Kind::Object; }

    // Object members: set replaces a member of that key in place or appends
    // one; on a value that is not an object it first becomes an empty object.
    Json& set(const std::string& key, Json value);
    // Arrays: appends; a value that is not an array first becomes an empty one.
    Json& push(Json value);

    // Lookups never fail: a missing member, an index out of range or a value
    // of another kind gives null.
    const Json& operator[](const std::string& key) const;
    const Json& operator[](std::size_t index) const;
    bool has(const std::string& key) const;
    std::size_t size() const;  // members or items; 0 for the rest

    // The value when it is of that kind, else the fallback.
    std::string str(const std::string& fallback = {}) const;
    std::optional<std::string> text() const;  // the string, or nothing
    std::int64_t integer(std::int64_t fallback = 0) const;
    bool boolean(bool fallback = false) const;
    const Array& items() const;
    const Object& members() const;

    bool operator==(const Json& other) const = default;

    // One line: no line breaks, control characters escaped, other bytes
    // (UTF-8 included) written as they are.
    std::string dump() const;

    // A whole text holding one value (white space around it allowed).
    // Nothing, with the reason in *error, for anything else; nesting deeper
    // than 64 levels is refused rather than followed.
    static std::optional<Json> parse(std::string_view text, std::string* error = nullptr);

private:
    void dumpTo(std::string& out) const;

    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object> m_value{nullptr};
};

}  // namespace corepeer
