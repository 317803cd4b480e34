// Parsing and storing `--server HOST[:PORT]`.
#include "app/shell/kxserveroption.h"

#include <charconv>

#include "platform/userdefaults.h"
#include "platform/value.h"

namespace {

bool kxServerOptionPort(const std::string& text, int& port) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

void kxServerOptionSplit(const std::string& value, KXServerOption& option) {
    std::string host = value;
    std::string port;
    bool colon = false;  // a colon came with the port, which may be empty
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string::npos) {
            option.error = "unclosed bracket in --server " + value;
            return;
        }
        host = value.substr(1, close - 1);
        const std::string rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                option.error = "unexpected text after the host in --server " + value;
                return;
            }
            port = rest.substr(1);
            colon = true;
        }
    } else if (const std::size_t at = value.rfind(':'); at != std::string::npos) {
        if (value.find(':') != at) {
            option.error = "an IPv6 host needs brackets in --server " + value;
            return;
        }
        host = value.substr(0, at);
        port = value.substr(at + 1);
        colon = true;
    }
    if (host.empty() || host.find_first_of(" \t\r\n") != std::string::npos) {
        option.error = "no usable host in --server " + value;
        return;
    }
    if (colon && !kxServerOptionPort(port, option.port)) {
        option.error = "the port must be a number from 1 to 65535 in --server " + value;
        return;
    }
    option.host = host;
}

}  // namespace

KXServerOption kxParseServerOption(const std::vector<std::string>& arguments) {
    KXServerOption option;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string value;
        if (argument == "--server") {
            option.given = true;
            if (i + 1 >= arguments.size()) {
                option.error = "--server needs HOST[:PORT]";
                return option;
            }
            value = arguments[++i];
        } else if (argument.rfind("--server=", 0) == 0) {
            option.given = true;
            value = argument.substr(9);
        } else {
            continue;
        }
        option.host.clear();
        option.port = 0;
        kxServerOptionSplit(value, option);
        if (!option.error.empty()) return option;
    }
    return option;
}

bool kxApplyServerOption(const KXServerOption& option, platform::UserDefaults& defaults) {
    if (!option.given || !option.error.empty()) return false;
    defaults.setObject(platform::Value(option.host), "server");
    if (option.port) defaults.setInteger(option.port, "port");
    defaults.synchronize();
    return true;
}
