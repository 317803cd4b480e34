#include "platform/value.h"

#include <cmath>
#include <limits>

namespace platform {

namespace {

// A real converted to an integer: truncated toward zero, clamped to the
// 64-bit range, NaN as 0 (a plain cast would be undefined behaviour there).
std::int64_t clampToInteger(double d) {
    if (std::isnan(d)) return 0;
    // 2^63 is exactly representable; every double below it converts safely.
    constexpr double limit = 9223372036854775808.0;
    if (d >= limit) return std::numeric_limits<std::int64_t>::max();
    if (d < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

}  // namespace

std::int64_t Value::toInteger() const {
    if (const bool* b = std::get_if<bool>(&m_v)) return *b ? 1 : 0;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&m_v)) return *i;
    if (const double* d = std::get_if<double>(&m_v)) return clampToInteger(*d);
    return 0;
}

bool Value::toBool() const {
    if (const bool* b = std::get_if<bool>(&m_v)) return *b;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&m_v)) return *i != 0;
    if (const double* d = std::get_if<double>(&m_v)) return *d != 0.0 && !std::isnan(*d);
    return false;
}

double Value::toReal() const {
    if (const bool* b = std::get_if<bool>(&m_v)) return *b ? 1.0 : 0.0;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&m_v)) return static_cast<double>(*i);
    if (const double* d = std::get_if<double>(&m_v)) return *d;
    return 0.0;
}

ObjectRef Value::asObject() const {
    if (const ObjectRef* o = std::get_if<ObjectRef>(&m_v)) return *o;
    return nullptr;
}

std::optional<std::string> Value::toOptionalString() const {
    if (const std::string* s = std::get_if<std::string>(&m_v)) return *s;
    return std::nullopt;
}

const Value& Value::operator[](const std::string& key) const {
    static const Value absent;
    const platform::Dictionary* d = asDictionary();
    if (!d) return absent;
    auto it = d->find(key);
    return it == d->end() ? absent : it->second;
}

bool Value::operator==(const Value& other) const {
    if (m_v.index() != other.m_v.index()) return false;
    // Reals compare numerically (NaN unequal to itself, as everywhere else);
    // objects by identity, which is what shared_ptr's == does.
    return std::visit(
        [&other](const auto& mine) -> bool {
            using T = std::decay_t<decltype(mine)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else {
                return mine == std::get<T>(other.m_v);
            }
        },
        m_v);
}

}  // namespace platform
