// Parsing and storing `--server HOST[:PORT]` and `--picture-server HOST[:PORT]`.
#include "app/shell/kxserveroption.h"

#include <charconv>

#include "platform/userdefaults.h"
#include "platform/value.h"

namespace {

// Takes the text as a port if it is wholly a number in range, and leaves `port` untouched
// otherwise. Comparing `end` with the end of the text refuses "5222x", where from_chars stops at
// the x without an error; "65536" fails on the range.
bool kxServerOptionPort(const std::string& text, int& port) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

// Splits HOST[:PORT] of the option `name` into option.host and option.port.
void kxServerOptionSplit(const std::string& name, const std::string& value, KXServerOption& option) {
    std::string host = value;
    std::string port;
    bool colon = false;  // a colon came with the port, which may be empty
    // In the bracketed form the colons inside belong to the host. "[::1]:5222" finds the bracket
    // at 4, so the host is "::1", the rest ":5222" and the port "5222"; "[::1]" leaves the rest
    // empty and no port is read.
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string::npos) {
            option.error = "unclosed bracket in " + name + " " + value;
            return;
        }
        host = value.substr(1, close - 1);
        const std::string rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                option.error = "unexpected text after the host in " + name + " " + value;
                return;
            }
            port = rest.substr(1);
            colon = true;
        }
    } else if (const std::size_t at = value.rfind(':'); at != std::string::npos) {
        // First and last colon differ, so there are several: in "::1:5222" it could not be told
        // where the host ends and the port begins.
        if (value.find(':') != at) {
            option.error = "an IPv6 host needs brackets in " + name + " " + value;
            return;
        }
        host = value.substr(0, at);
        port = value.substr(at + 1);
        colon = true;
    }
    // Also catches the forms whose host part is empty, such as ":5222", "[]" and an empty value.
    if (host.empty() || host.find_first_of(" \t\r\n") != std::string::npos) {
        option.error = "no usable host in " + name + " " + value;
        return;
    }
    // `colon` tells "host", which leaves the port at 0, from "host:", which is refused because an
    // empty text is no port.
    if (colon && !kxServerOptionPort(port, option.port)) {
        option.error = "the port must be a number from 1 to 65535 in " + name + " " + value;
        return;
    }
    // Set last, so a value refused above leaves the host empty.
    option.host = host;
}

}  // namespace

// Walks the arguments once, skipping those it does not know, and stops at the first malformed
// option with its error set. When an option is repeated, the last one holds.
KXServerOption kxParseServerOption(const std::vector<std::string>& arguments) {
    KXServerOption option;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string name;
        for (const char* known : {"--server", "--picture-server"}) {
            // The name must match whole or be followed by "=", so "--servers" is not taken for
            // "--server".
            if (argument == known || argument.rfind(std::string(known) + "=", 0) == 0) name = known;
        }
        if (name.empty()) continue;
        const bool server = name == "--server";
        (server ? option.given : option.pictureServerGiven) = true;
        std::string value;
        if (argument == name) {
            if (i + 1 >= arguments.size()) {
                option.error = name + " needs HOST[:PORT]";
                return option;
            }
            // Moving `i` on consumes the value, so the loop does not look at it again as an option
            // of its own.
            value = arguments[++i];
        } else {
            // One more than the name's length steps over the "=". For "--server=" the value is
            // then empty, and the split refuses it.
            value = argument.substr(name.size() + 1);
        }
        // A fresh result for each option keeps a port from an earlier one out: "--server a:7000
        // --server b" ends with host b and port 0, not 7000.
        KXServerOption read;
        kxServerOptionSplit(name, value, read);
        if (!read.error.empty()) {
            option.error = read.error;
            return option;
        }
        if (server) {
            option.host = read.host;
            option.port = read.port;
        } else {
            // An IPv6 host keeps its brackets, so the port stays apart.
            const bool bracketed = read.host.find(':') != std::string::npos;
            // Puts back the brackets the split removed, as this text holds host and port together:
            // "[::1]:8080" is read as "::1" and 8080 and becomes "[::1]:8080" again. The login
            // host goes without brackets, since its port has a field of its own.
            std::string text;
            if (bracketed) text += '[';
            text += read.host;
            if (bracketed) text += ']';
            if (read.port) text += ':' + std::to_string(read.port);
            option.pictureServer = std::move(text);
        }
    }
    return option;
}

bool kxApplyServerOption(const KXServerOption& option, platform::UserDefaults& defaults) {
    // An error refuses everything, including an option before it that was well formed, so the
    // defaults are not left half changed.
    if (!option.error.empty() || (!option.given && !option.pictureServerGiven)) return false;
    if (option.given) {
        defaults.setObject(platform::Value(option.host), "server");
        // Port 0 means none was named; the stored "port" is then left as it is.
        if (option.port) defaults.setInteger(option.port, "port");
    }
    if (option.pictureServerGiven) defaults.setObject(platform::Value(option.pictureServer), "pictureServer");
    defaults.synchronize();
    return true;
}

bool kxAsksForHelp(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "--help" || arguments[i] == "-h") return true;
    return false;
}

std::string kxHelpText() {
    return "Usage: kx [OPTION]...\n"
           "The KX instant-messaging client.\n"
           "\n"
           "  --server HOST[:PORT]          the service to sign in to (kept for later starts)\n"
           "  --picture-server HOST[:PORT]  the service of chat pictures (kept for later starts)\n"
           "  --version                     print the version and build number, then end\n"
           "  -h, --help                    print this help, then end\n"
           "\n"
           "An IPv6 host goes in brackets: --server [::1]:5222.\n"
           "One kx runs in a session: a second start brings it to the front and ends.\n";
}

std::string kxAlreadyRunningText(const KXServerOption& option) {
    std::string text = "kx: kx is already running in this session; it was brought to the front.\n";
    std::string notApplied;
    if (option.given) {
        // option.host is kept without brackets, so they are added for an IPv6 host, as in
        // "--server [::1]:5222"; option.pictureServer below already carries its own.
        const bool bracketed = option.host.find(':') != std::string::npos;
        notApplied += "--server ";
        notApplied += bracketed ? "[" + option.host + "]" : option.host;
        if (option.port) notApplied += ":" + std::to_string(option.port);
    }
    if (option.pictureServerGiven) {
        if (!notApplied.empty()) notApplied += ", ";
        notApplied += "--picture-server " + option.pictureServer;
    }
    if (!notApplied.empty()) text += "kx: not applied: " + notApplied + " (quit the running kx to start with them).\n";
    return text;
}

namespace {

// Decimal digits only, at most `digits` of them, from `lowest` to `highest`.
std::optional<std::uint64_t> kxServerWholeNumber(const std::string& text, std::size_t digits, std::uint64_t lowest,
                                                 std::uint64_t highest) {
    // The limit on length also keeps the sum below from overflowing: the callers allow 7 and 4
    // digits, far under what 64 bits hold. Leading zeros count, so with 4 digits "0030" is 30 and
    // "00030" is refused.
    if (text.empty() || text.size() > digits) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + std::uint64_t(c - '0');
    }
    if (n < lowest || n > highest) return std::nullopt;
    return n;
}

}  // namespace

std::optional<std::uint64_t> kxParsePictureDiskFloor(const char* text) {
    if (!text) return std::nullopt;
    // The highest value, 1,048,576, has 7 digits, hence that length.
    const auto megabytes = kxServerWholeNumber(text, 7, 1, std::uint64_t(1) << 20);
    if (!megabytes) return std::nullopt;
    // Shifting by 20 turns MiB into bytes: "1024" becomes 1,073,741,824. The largest input gives 2
    // to the 40th, which fits easily.
    return *megabytes << 20;
}

std::optional<std::pair<std::chrono::seconds, std::chrono::seconds>> kxParseKeepAlive(const char* text) {
    if (!text) return std::nullopt;
    const std::string value(text);
    const auto comma = value.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto seconds = [](const std::string& part) -> std::optional<std::chrono::seconds> {
        const auto n = kxServerWholeNumber(part, 4, 1, 3600);
        if (!n) return std::nullopt;
        return std::chrono::seconds(*n);
    };
    // The text is cut at the first comma, so "30,10" gives 30 and 10 seconds, while in "30,10,5"
    // the second part is "10,5" and its comma is refused. Blanks are refused as well, and one bad
    // part rejects the pair.
    const auto interval = seconds(value.substr(0, comma));
    const auto timeout = seconds(value.substr(comma + 1));
    if (!interval || !timeout) return std::nullopt;
    return std::make_pair(*interval, *timeout);
}
