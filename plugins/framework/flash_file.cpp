/*
 * Walks the linked list node by node; names are compared byte for byte, so case counts.
 */
#include "plugins/framework/flash_file.h"

#include <cstring>

bool flash_file__find(flash_file_t* list, const char* name, flash_file_t** node)
{
    if (!node)
        return false;
    *node = nullptr;
    if (!name)
        return false;
    for (flash_file_t* f = list; f; f = f->next) {
        // A node without a name is skipped.
        if (f->name && std::strcmp(f->name, name) == 0) {
            *node = f;
            return true;
        }
    }
    return false;
}
