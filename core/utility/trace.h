#pragma once
// The core's trace lines on standard output.
#include <string>

// The line and a newline on stdout, flushed at once: piped output is block-buffered, and a crash would lose it.
void kxTrace(const std::string& line);
