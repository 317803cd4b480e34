#pragma once
// The member list of a group or discussion in the main window's right pane;
// its item is the GroupNode or DiscussNode whose members are shown.
#include "app/common/kxitemviewcontroller.h"

class KXMemberListPane : public KXItemViewController {};
