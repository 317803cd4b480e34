/*
 * Turns stored or typed server values into a setting fit for the login and hands it to
 * GlobalConfig. Reading goes from the user defaults through trimming and parsing to the fallbacks;
 * storing writes the defaults first and then installs the same values. The port parsers may return
 * 0 or a number far out of range, because kxServerPortOrDefault() settles the range afterwards.
 * Installing fills in an absent picture server but takes server and port as they are, so callers
 * pass them through the fallback functions first.
 */
#include "app/shell/kxserversetting.h"

#include <charconv>
#include <limits>

#include "core/bridge/globalconfig.h"
#include "platform/userdefaults.h"

std::string kxServerTrim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string kxServerHostOrDefault(const std::string& text) {
    std::string host = kxServerTrim(text);
    return host.empty() ? GlobalConfig::defaultLoginServer() : host;
}

std::int32_t kxServerPortOrDefault(std::int64_t port) {
    if (port < 1 || port > 65535) return kKXDefaultLoginPort;
    return static_cast<std::int32_t>(port);
}

std::optional<std::int64_t> kxServerParsePort(const std::string& text) {
    std::string digits = kxServerTrim(text);
    if (digits.empty()) return std::int64_t{0};
    // from_chars does not accept a leading plus sign, so it is removed here; a plus sign alone
    // leaves nothing and is refused.
    if (digits.front() == '+') digits.erase(0, 1);
    if (digits.empty()) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // On overflow from_chars still moves `end` past all the digits. A text such as
    // "99999999999999999999" is thus a number out of range, which later becomes 5222, whereas the
    // same digits followed by a letter fall through to nullopt.
    if (error == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
        // Only digits, but too many of them: certainly not a port.
        return digits.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                                     : std::numeric_limits<std::int64_t>::max();
    }
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

std::int64_t kxServerPortValue(const platform::Value& value) {
    if (const std::string* text = value.asString()) {
        const std::string trimmed = kxServerTrim(*text);
        if (trimmed.empty()) return 0;
        // A stored text that is no number counts as 0 and so ends as 5222, unlike on the server
        // page, where such a text is refused.
        return kxServerParsePort(trimmed).value_or(0);
    }
    return value.toInteger();
}

std::string kxPictureServerFromDefaults(const platform::UserDefaults& defaults) {
    const std::string stored = kxServerTrim(defaults.stringForKey("pictureServer").value_or(std::string()));
    return stored.empty() ? GlobalConfig::defaultPicServer() : stored;
}

KXServerSetting kxServerSettingFromDefaults(const platform::UserDefaults& defaults) {
    KXServerSetting setting;
    const std::optional<std::string> stored = defaults.stringForKey("server");
    setting.server = kxServerHostOrDefault(stored.value_or(std::string()));
    // Two steps: the stored value becomes a number, then the range rule applies, so an absent port
    // goes through 0 to 5222.
    setting.port = kxServerPortOrDefault(kxServerPortValue(defaults.objectForKey("port")));
    setting.pictureServer = kxPictureServerFromDefaults(defaults);
    return setting;
}

void kxInstallServerSetting(const KXServerSetting& setting) {
    GlobalConfig& config = GlobalConfig::instance();
    const std::string pictures =
        setting.pictureServer.empty() ? GlobalConfig::defaultPicServer() : setting.pictureServer;
    config.setPicServer(pictures);
    // The update file lies beside the pictures, on the service's HTTP host.
    config.setUpdateUrl(GlobalConfig::updateUrlOn(pictures));
    config.setLoginServer(setting.server);
    config.setPort(setting.port);
}

void kxStoreServerSetting(platform::UserDefaults& defaults, const KXServerSetting& setting) {
    defaults.setInteger(setting.port, "port");
    defaults.setObject(platform::Value(setting.server), "server");
    // The server page's settings name no picture server. Without this copy, installing would put
    // the build's default host in place of the one stored under "pictureServer".
    KXServerSetting installed = setting;
    if (installed.pictureServer.empty()) installed.pictureServer = kxPictureServerFromDefaults(defaults);
    kxInstallServerSetting(installed);
}
