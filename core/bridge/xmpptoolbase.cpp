#include "core/xmpptoolbase.h"

XmppToolbase::~XmppToolbase() = default;
