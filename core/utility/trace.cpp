/*
 * Writes one trace line to stdout, ending at its first NUL.
 */
#include "core/utility/trace.h"

#include <cstdio>

void kxTrace(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}
