#pragma once

// The declaration lives in stream/; this header is kept for the code outside
// the library that includes it by this name.
#include "xmpp/stream/presencehandler.h"
