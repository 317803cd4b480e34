/*
 * Gives the base's virtual destructor its single out-of-line definition.
 */
#include "core/bridge/xmpptoolbase.h"

XmppToolbase::~XmppToolbase() = default;
