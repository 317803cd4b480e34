#pragma once
// A dynamically typed value: the property-list types (bool, integer, real,
// string, data, date, array, dictionary), "absent", and a reference to an
// Object (dictionary forms that carry nodes, keyed archives). Values copy
// like ordinary C++ values; arrays and dictionaries copy their elements.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/object.h"

namespace platform {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Data = std::vector<std::uint8_t>;

// A point in time as seconds since 2001-01-01 00:00:00 UTC (the property-list
// reference date); fractions allowed.
struct Date {
    double secondsSinceReference = 0;
    bool operator==(const Date&) const = default;
};

class Value {
public:
    enum class Type { Absent, Bool, Integer, Real, String, Data, Date, Array, Dictionary, Object };

    Value() = default;  // absent
    Value(std::nullptr_t) {}
    Value(bool b) : m_v(b) {}
    Value(int i) : m_v(std::int64_t(i)) {}
    Value(std::int64_t i) : m_v(i) {}
    Value(double d) : m_v(d) {}
    Value(const char* s) : m_v(std::string(s ? s : "")) {}
    Value(std::string s) : m_v(std::move(s)) {}
    Value(const std::optional<std::string>& s) {
        if (s) m_v = *s;
    }
    Value(platform::Data d) : m_v(std::move(d)) {}
    Value(platform::Date d) : m_v(d) {}
    Value(platform::Array a) : m_v(std::move(a)) {}
    Value(platform::Dictionary d) : m_v(std::move(d)) {}
    Value(ObjectRef o) {
        if (o) m_v = std::move(o);
    }
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(std::shared_ptr<T> o) : Value(ObjectRef(std::move(o))) {}

    Type type() const { return static_cast<Type>(m_v.index()); }
    bool isAbsent() const { return type() == Type::Absent; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isObject() const { return type() == Type::Object; }

    // Numbers convert among themselves (bool as 0/1, real truncated toward
    // zero and clamped); anything else gives 0 / false / 0.0.
    std::int64_t toInteger() const;
    bool toBool() const;
    double toReal() const;

    // Null when the value is of another type.
    const std::string* asString() const { return std::get_if<std::string>(&m_v); }
    const platform::Data* asData() const { return std::get_if<platform::Data>(&m_v); }
    const platform::Date* asDate() const { return std::get_if<platform::Date>(&m_v); }
    const platform::Array* asArray() const { return std::get_if<platform::Array>(&m_v); }
    platform::Array* asArray() { return std::get_if<platform::Array>(&m_v); }
    const platform::Dictionary* asDictionary() const { return std::get_if<platform::Dictionary>(&m_v); }
    platform::Dictionary* asDictionary() { return std::get_if<platform::Dictionary>(&m_v); }
    ObjectRef asObject() const;  // null when not an object
    template <class T>
    std::shared_ptr<T> asObjectOf() const {
        return std::dynamic_pointer_cast<T>(asObject());
    }

    // The string, or nullopt when the value is not a string.
    std::optional<std::string> toOptionalString() const;

    // Dictionary lookup: absent when not a dictionary or the key is missing.
    const Value& operator[](const std::string& key) const;

    // Deep equality; objects compare by identity; a real and an integer of
    // the same value are not equal (different types).
    bool operator==(const Value& other) const;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, platform::Data, platform::Date,
                 platform::Array, platform::Dictionary, ObjectRef>
        m_v;
};

}  // namespace platform
