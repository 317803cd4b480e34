#pragma once
// The build's version as the program gives it out: Qt's application version
// and the line `kx --version` prints, both made of the product version and
// the build number of core/bridge/kxversion.h (the About views and the
// client information read them from GlobalConfig, which start-up fills from
// the same header).
#include <string>
#include <vector>

// "0.9.0.123": the product version, then the build number.
std::string kxApplicationVersion();
// "kx 0.9.0 (build 123)".
std::string kxVersionLine();
// Whether the arguments (the program's name first) ask for the version.
bool kxAsksForVersion(const std::vector<std::string>& arguments);
