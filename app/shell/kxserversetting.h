#pragma once
// The login server and port rule shared by start-up and the server page:
// a blank server text means the default service host, a port below 1 or
// above 65535 means 5222, and installing a setting hands it to the core's
// configuration, which the next login reads. The picture server (the HTTP
// service of chat pictures, HOST[:PORT]) comes from the user default
// "pictureServer" (`kx --picture-server` stores it; the server page does not
// change it); a blank or absent one means the build's default picture host.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class UserDefaults;
class Value;
}  // namespace platform

struct KXServerSetting {
    std::string server;
    std::int32_t port = 0;
    // Empty: the default picture host.
    std::string pictureServer;
};

inline constexpr std::int32_t kKXDefaultLoginPort = 5222;

// Blanks and tabs (and line ends) removed at both ends.
std::string kxServerTrim(const std::string& text);
// A server text as the login takes it: trimmed, blank → the default host.
std::string kxServerHostOrDefault(const std::string& text);
// A port number as the login takes it: 1..65535 stay, anything else → 5222.
std::int32_t kxServerPortOrDefault(std::int64_t port);
// A port text: an optional sign and digits, blanks around allowed; an empty
// text reads as 0. nullopt when the text holds anything else.
std::optional<std::int64_t> kxServerParsePort(const std::string& text);
// The "port" default as a number: an integer, or a text of digits; anything
// else (absent included) reads as 0.
std::int64_t kxServerPortValue(const platform::Value& value);
// The "pictureServer" default trimmed, or the default picture host when it
// is absent or blank.
std::string kxPictureServerFromDefaults(const platform::UserDefaults& defaults);
// What the login would use from the "server", "port" and "pictureServer"
// defaults (nothing written).
KXServerSetting kxServerSettingFromDefaults(const platform::UserDefaults& defaults);
// The core's configuration: picture server (the default one when the
// setting names none) with the update file on the same host, login server
// and port. Takes effect at the next login, picture and update check.
void kxInstallServerSetting(const KXServerSetting& setting);
// Writes "port" (an integer) and "server" (not synchronised), then installs
// the setting, with the "pictureServer" default when it names no picture
// server.
void kxStoreServerSetting(platform::UserDefaults& defaults, const KXServerSetting& setting);
