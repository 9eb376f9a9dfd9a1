/* File helpers of the plug-in framework. */
#ifndef NV_BDM_LIB_NV_FILE_H
#define NV_BDM_LIB_NV_FILE_H

#include "plugman/rt_plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* When the system's last error (errno) is set, logs "Error: %d : %s" with
 * its number and English text: as a warning with is_warning, else as
 * critical. Returns 0. */
int error__last__log(int is_warning);

/* Clears *p_found, then searches the whole file for the text (which must
 * not be empty) and sets *p_found when it occurs. RT_TRUE when the file
 * could be opened and read, RT_FALSE otherwise (after error__last__log). */
rt_bool_t file__text__find(const char* p_path, const char* p_text, bool* p_found, int is_warning);

#ifdef __cplusplus
}
#endif

#endif
