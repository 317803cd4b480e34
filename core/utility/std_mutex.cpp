#include "core/utility/std_mutex.h"

// The lock classes are header-only; the one instance the core uses is made here.
template class std_lock_guard<std_mutex>;
