#include "xmpp/xml/stanzaextension.h"

// The base is header-only; this unit keeps the header compiled on its own.
