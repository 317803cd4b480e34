/*
 * Pins down the contract of platform::Value, the variant type that holds a property-list value or
 * an object pointer. The tests build small values in memory and check one side of that contract at
 * a time: conversion between types, what counts as absent, lookup, equality, object identity and
 * copying. They share no state, so their order does not matter. When a comparison fails, gtest
 * prints the values through whichever PrintTo it finds for Value.
 */
#include "platform/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::Array;
using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::Value;

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Adds nothing to Object: the tests need only two distinct instances of a derived type to tell
// apart by address.
struct Thing : platform::Object {};

TEST(Value, NumbersConvertAmongThemselvesAndOtherTypesGiveZero) {
    struct Case {
        Value value;
        std::int64_t integer;
        bool flag;
        double real;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Reals truncate toward zero, so 2.9 gives 2 and -2.9 gives -2, while 0.25 gives integer 0 but
    // is still true. Out-of-range reals saturate: 9223372036854775808.0 is 2^63, one more than
    // kInt64Max, and must come back as kInt64Max. The string "12" is not parsed.
    const Case cases[] = {
        {Value(true), 1, true, 1.0},
        {Value(false), 0, false, 0.0},
        {Value(-7), -7, true, -7.0},
        {Value(kInt64Min), kInt64Min, true, double(kInt64Min)},
        {Value(2.9), 2, true, 2.9},
        {Value(-2.9), -2, true, -2.9},
        {Value(0.25), 0, true, 0.25},
        {Value(1e300), kInt64Max, true, 1e300},
        {Value(-1e300), kInt64Min, true, -1e300},
        {Value(9223372036854775808.0), kInt64Max, true, 9223372036854775808.0},
        {Value("12"), 0, false, 0.0},
        {Value(), 0, false, 0.0},
        {Value(Array{Value(1)}), 0, false, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.toInteger(), c.integer) << c.real;
        EXPECT_EQ(c.value.toBool(), c.flag) << c.real;
        EXPECT_EQ(c.value.toReal(), c.real);
    }
    // NaN stays out of the table because it is unequal to itself, so the toReal() comparison there
    // could not pass.
    EXPECT_EQ(Value(nan).toInteger(), 0);
    EXPECT_FALSE(Value(nan).toBool());
    EXPECT_TRUE(std::isnan(Value(nan).toReal()));
}

TEST(Value, OptionalStringTellsAbsentFromEmpty) {
    EXPECT_EQ(Value("").toOptionalString(), std::optional<std::string>(""));
    EXPECT_EQ(Value("x").toOptionalString(), std::optional<std::string>("x"));
    EXPECT_EQ(Value().toOptionalString(), std::nullopt);
    EXPECT_EQ(Value(3).toOptionalString(), std::nullopt);
    EXPECT_TRUE(Value(std::optional<std::string>()).isAbsent());
    EXPECT_TRUE(Value(std::optional<std::string>("")).isString());
    // A null C string still makes a string value, unlike the empty optional two lines up, which
    // makes an absent one.
    EXPECT_TRUE(Value(static_cast<const char*>(nullptr)).isString());
}

TEST(Value, SubscriptLooksUpDictionariesOnly) {
    const Value d(Dictionary{{"a", Value(1)}, {"b", Value(Dictionary{{"c", Value("deep")}})}});
    EXPECT_EQ(d["a"], Value(1));
    EXPECT_EQ(d["b"]["c"], Value("deep"));
    EXPECT_TRUE(d["missing"].isAbsent());
    // d["a"] holds an integer, and subscripting it yields absent rather than failing, so lookups
    // can be chained without checking each step.
    EXPECT_TRUE(d["a"]["x"].isAbsent());
    EXPECT_TRUE(Value(Array{Value(1)})["0"].isAbsent());
}

TEST(Value, EqualityIsDeepTypedAndObjectsCompareByIdentity) {
    const auto a = std::make_shared<Thing>();
    const auto b = std::make_shared<Thing>();
    EXPECT_EQ(Value(), Value());
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value(""), Value());
    EXPECT_EQ(Value(Date{1.5}), Value(Date{1.5}));
    EXPECT_EQ(Value(Data{1, 2}), Value(Data{1, 2}));
    EXPECT_NE(Value(Data{1, 2}), Value(Data{1, 3}));
    // The object sits three containers deep; swapping a for b there is the only difference between
    // the equal and the unequal case below.
    const Value nested(Array{Value(Dictionary{{"k", Value(Array{Value("x"), Value(a)})}})});
    EXPECT_EQ(nested, Value(Array{Value(Dictionary{{"k", Value(Array{Value("x"), Value(a)})}})}));
    EXPECT_NE(nested, Value(Array{Value(Dictionary{{"k", Value(Array{Value("x"), Value(b)})}})}));
    EXPECT_NE(Value(Array{Value(1)}), Value(Array{Value(1), Value(2)}));
}

TEST(Value, ObjectsComeBackAsTheSameInstance) {
    const auto thing = std::make_shared<Thing>();
    const Value v(thing);
    EXPECT_TRUE(v.isObject());
    EXPECT_EQ(v.asObject(), thing);
    EXPECT_EQ(v.asObjectOf<Thing>(), thing);
    EXPECT_EQ(Value("x").asObject(), nullptr);
    EXPECT_TRUE(Value(std::shared_ptr<Thing>()).isAbsent());
}

TEST(Value, CopiesAreIndependent) {
    Value original(Dictionary{{"list", Value(Array{Value(1)})}});
    Value copy = original;
    // Writes through the pointers that the copy hands out. If the inner array were shared, the
    // original's size would become 2 as well.
    copy.asDictionary()->at("list").asArray()->push_back(Value(2));
    EXPECT_EQ(original["list"].asArray()->size(), 1u);
    EXPECT_EQ(copy["list"].asArray()->size(), 2u);
}

}  // namespace
