#pragma once
// The command line's server choices, stored in the user defaults before
// start-up reads them:
//   `kx --server HOST[:PORT]` (or `--server=HOST[:PORT]`): "server" and,
//   with a port, "port";
//   `kx --picture-server HOST[:PORT]` (or `--picture-server=...`):
//   "pictureServer", the HTTP picture service of chat pictures.
// An IPv6 host goes in brackets ("[::1]:5222").
//
// Also the environment's KX_KEEPALIVE_SECONDS="INTERVAL,TIMEOUT": the
// keep-alive ping's interval and the time its answer may take, in whole
// seconds (the journeys shorten them; kx runs with the core's own); and
// KX_PICTURE_DISK_FLOOR_MB: the free space under which chat pictures wait
// for room (the journeys scale it to a small disk; kx keeps 1 GiB).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class UserDefaults;
}

struct KXServerOption {
    bool given = false;
    std::string host;
    int port = 0;  // 0 when none was given
    bool pictureServerGiven = false;
    // As the picture server is stored: the host (an IPv6 one in brackets),
    // then ":port" when one was given.
    std::string pictureServer;
    std::string error;  // set when an option is malformed
};

// Reads the options from the arguments (the program name first).
KXServerOption kxParseServerOption(const std::vector<std::string>& arguments);
// Stores what well-formed options name and synchronises the user defaults;
// false (nothing stored) for a malformed option or when none was given.
bool kxApplyServerOption(const KXServerOption& option, platform::UserDefaults& defaults);

// Whether the arguments (the program's name first) ask for the help:
// `--help` or `-h`.
bool kxAsksForHelp(const std::vector<std::string>& arguments);
// What `kx --help` prints: the options, one a line.
std::string kxHelpText();
// What a second start in the same session writes on standard error before
// it ends: that kx is already running (and comes to the front), then the
// options of this start it did not apply, one line naming them, when any
// was given.
std::string kxAlreadyRunningText(const KXServerOption& option);

// "INTERVAL,TIMEOUT", each a whole number of seconds from 1 to 3600;
// nullopt for anything else (the core's own values then hold).
std::optional<std::pair<std::chrono::seconds, std::chrono::seconds>> kxParseKeepAlive(const char* text);
// A whole number of MiB from 1 to 1,048,576, as bytes; nullopt for anything
// else (the core's own floor then holds).
std::optional<std::uint64_t> kxParsePictureDiskFloor(const char* text);
