#include "app/chat/kxchatparts.h"
