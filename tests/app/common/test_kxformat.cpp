// Filling localized formats: placeholders in one pass, hostile formats and
// arguments that hold placeholders themselves.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/kxformat.h"

TEST(KXFormat, FillsPlaceholdersInOnePassAndCopiesWhatItDoesNotKnow) {
    struct Case {
        std::string format;
        std::vector<KXFormatArgument> arguments;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"%@ invit you join %@, are you agree?", {"Ann", "Sales"}, "Ann invit you join Sales, are you agree?"},
        {"Version %s (build %ld)", {"0.8.1", 42}, "Version 0.8.1 (build 42)"},
        {"code %ld", {std::uint32_t{4294967295u}}, "code 4294967295"},
        {"%d/%u/%lu/%lld/%llu", {-1, 2u, 3ul, -4ll, 5ull}, "-1/2/3/-4/5"},
        {"100%% sure %@", {"x"}, "100% sure x"},
        {"no placeholders", {"unused"}, "no placeholders"},
        {"", {"a"}, ""},
        // More placeholders than arguments: the missing ones are empty.
        {"%@ and %@ and %d", {"one"}, "one and  and "},
        // An argument that holds placeholders is shown as it stands.
        {"file %@ is Received", {"%@%s%d%n%%"}, "file %@%s%d%n%% is Received"},
        // Conversions that are not filled are copied and take no argument.
        {"%n%x%5d %@", {"a"}, "%n%x%5d a"},
        {"ends with %", {}, "ends with %"},
        {"%", {"a"}, "%"},
        {"%l %ll %@", {"a"}, "%l %ll a"},
        // Absent texts fill in as empty; bytes beyond ASCII pass through.
        {"[%@][%@]", {std::optional<std::string>{}, std::optional<std::string>{"名"}}, "[][名]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(KXFormat::format(c.format, c.arguments), c.expected);
    }
}
