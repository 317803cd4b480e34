#pragma once
// Random (version 4) UUIDs as 36-character lower-case text, drawn from the
// operating system's random source.
#include <cstdint>
#include <string>

std::string randomUuidText();

// The 16 bytes of a lower-case 8-4-4-4-12 UUID text as two words, high
// first; false (and the words untouched) for any other text, upper case too.
bool packUuidText(const std::string& text, std::uint64_t& high, std::uint64_t& low);
