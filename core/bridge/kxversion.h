#pragma once
// The build's product version (the root CMakeLists.txt's project()) and its
// build number (KX_BUILD_NUMBER, else the git commit count; 0 when neither
// is known). The build writes their definitions (kxversion.cpp.in).
#include <cstdint>

extern const char kKXProductVersion[];
extern const std::int32_t kKXBuildNumber;
