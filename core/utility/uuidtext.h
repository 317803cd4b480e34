#pragma once
// UUIDs as 36-character lower-case text: random ones (version 4), drawn
// from the operating system's random source, and ones made from a name
// (version 3, of the name's MD5 digest), the same for the same name.
#include <cstdint>
#include <string>

std::string randomUuidText();
std::string nameUuidText(const std::string& name);

// The 16 bytes of a lower-case 8-4-4-4-12 UUID text as two words, high
// first; false (and the words untouched) for any other text, upper case too.
bool packUuidText(const std::string& text, std::uint64_t& high, std::uint64_t& low);
