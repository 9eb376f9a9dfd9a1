#pragma once
// The manifest that travels with a set of parameter files:
//   "Manifest\n", "<name> 0x<crc32>\n" per file, "end\n", version, id.
// The text is built with the C runtime allocator (released with free()).
#include "plugman/rt_plugin_api.h"

rt_bool_t manifest__create__by_file_list(rt_io_device_t dev, rt_ctx_t ctx, param_file_t* list, int version, int id,
                                         char** manifest);
// Reads version and id; every search stays within `size` bytes (the text
// need not be NUL-terminated).
rt_bool_t manifest__version__get_from_file(const char* text, int size, unsigned* version, unsigned* id);
