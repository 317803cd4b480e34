#pragma once
// Random (version 4) UUIDs as 36-character lower-case text, drawn from the
// operating system's random source.
#include <string>

std::string randomUuidText();
