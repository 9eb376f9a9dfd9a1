#pragma once
// Look-up in a file list handed to iFlasher::start.
#include "plugman/rt_plugin_api.h"

// The first node whose name equals `name`; false with *node null when none.
bool flash_file__find(flash_file_t* list, const char* name, flash_file_t** node);
