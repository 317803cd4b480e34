#pragma once
// The contact card in the main window's right pane; its item is the
// person's BaseNode.
#include "app/common/kxitemviewcontroller.h"

class KXBuddyInfoPane : public KXItemViewController {};
