#pragma once
// Thread names for diagnostics (debuggers, top, crash reports). Linux keeps
// at most 15 bytes of a thread's name, while queue labels are long
// reverse-DNS texts with addresses and counters, so a label is shortened to
// the part that tells the threads apart.
#include <string>

namespace platform {

// The short form of a label: parenthesised parts dropped, then the last
// dot-separated word, with a trailing number kept ("a.b.xmpp(0x1).3" gives
// "xmpp.3"); at most 15 bytes, never cut inside a UTF-8 sequence; control
// characters become '_'. An empty result becomes "queue".
std::string shortThreadName(const std::string& label);

// Names the calling thread with shortThreadName(label).
void setCurrentThreadName(const std::string& label);
std::string currentThreadName();

// True on the process's initial thread (the one that ran main()).
bool isProcessMainThread();

}  // namespace platform
