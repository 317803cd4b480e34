#pragma once
// The one lookup of user-visible texts of the shell. Until the shared table
// of localized texts is in place, a key stands for its own text.
#include <string>

std::string kxText(const std::string& key);
