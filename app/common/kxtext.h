#pragma once
// The one lookup of user-visible texts of the shell (KXLocalized's table; a
// key without a text stands for itself).
#include <string>

std::string kxText(const std::string& key);
