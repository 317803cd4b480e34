#pragma once
// Plays a window manager's part on the test's display: publishes
// _NET_CLIENT_LIST_STACKING (bottom to top) on the root window, or removes
// it. Through a connection of its own (Xlib stays in its source file).
#include <vector>

namespace kxcapturexvfb {

bool setClientStacking(const std::vector<unsigned long>& bottomToTop);
bool clearClientStacking();

}  // namespace kxcapturexvfb
