#pragma once
// The urgency hint of a window on X11: the flag of its WM_HINTS that
// taskbars and window managers show as "this window wants you". Qt's
// QApplication::alert() only asks the window manager for the
// _NET_WM_STATE_DEMANDS_ATTENTION state; desktops that read the ICCCM flag
// need it set as well. Nothing happens off X11 or for a window not yet
// created.
//
// Main thread only.
class QWidget;

void kxSetX11UrgencyHint(QWidget* window, bool urgent);
