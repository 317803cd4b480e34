// The shell's text lookup: the table of KXLocalized.
#include "app/common/kxtext.h"

#include "app/common/kxlocalized.h"

std::string kxText(const std::string& key) { return KXLocalized::text(key); }
