/*
 * Builds the version texts from the product version and build number, and recognises a command
 * line that asks for the version.
 */
#include "app/shell/kxbuildversion.h"

#include <algorithm>

#include "core/bridge/kxversion.h"

std::string kxApplicationVersion() { return std::string(kKXProductVersion) + "." + std::to_string(kKXBuildNumber); }

std::string kxVersionLine() {
    return "kx " + std::string(kKXProductVersion) + " (build " + std::to_string(kKXBuildNumber) + ")";
}

bool kxAsksForVersion(const std::vector<std::string>& arguments) {
    // The search skips the program's own name; the size check keeps begin() + 1 valid for an empty
    // list.
    return arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), "--version") != arguments.end();
}
