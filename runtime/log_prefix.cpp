// The runtime library's first translation unit; the log prefix itself is
// inline so every folder can use it without linking anything.
#include "runtime/log_prefix.h"
