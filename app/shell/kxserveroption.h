#pragma once
// The command line's server choice: `kx --server HOST[:PORT]` (or
// `--server=HOST[:PORT]`) stores "server" and, with a port, "port" in the
// user defaults before start-up reads them. An IPv6 host goes in brackets
// ("[::1]:5222").
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

struct KXServerOption {
    bool given = false;
    std::string host;
    int port = 0;       // 0 when none was given
    std::string error;  // set when the option is malformed
};

// Reads the option from the arguments (the program name first).
KXServerOption kxParseServerOption(const std::vector<std::string>& arguments);
// Stores a well-formed option and synchronises the user defaults; false
// (nothing stored) for a malformed one.
bool kxApplyServerOption(const KXServerOption& option, platform::UserDefaults& defaults);
