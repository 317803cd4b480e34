// The shell's text lookup: the table of KXLocalized.
#include "app/shell/kxtext.h"

#include "app/shell/kxlocalized.h"

std::string kxText(const std::string& key) { return KXLocalized::text(key); }
