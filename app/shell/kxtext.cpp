// The shell's text lookup: the key itself for now.
#include "app/shell/kxtext.h"

std::string kxText(const std::string& key) { return key; }
