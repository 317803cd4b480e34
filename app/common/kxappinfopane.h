#pragma once
// The application card in the main window's right pane; its item is the
// SAASAppNode shown.
#include "app/common/kxitemviewcontroller.h"

class KXAppInfoPane : public KXItemViewController {};
