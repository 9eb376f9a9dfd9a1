/*
 * Logs the system's last error in English and searches a file for a text. The search reads the
 * file in blocks and runs a Knuth-Morris-Pratt match over the bytes, so it never steps back in the
 * file and finds text that straddles two blocks. Open and read failures go through the error
 * logger.
 */
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_file.h"

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"

#define ERROR__TEXT_MAX 1024

int error__last__log(int is_warning)
{
    /* Saved first, because the locale and formatting calls below may change errno. */
    int code = errno;
    if (code == 0)
        return 0;
    char text[ERROR__TEXT_MAX];
    text[0] = '\0';
    /* English texts whatever locale the host program has set: the "C"
     * locale's messages. */
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    if (c_locale != (locale_t)0) {
        snprintf(text, sizeof text, "%s", strerror_l(code, c_locale));
        freelocale(c_locale);
    } else {
        snprintf(text, sizeof text, "Unknown error %d", code);
    }
    nv_log(NULL, is_warning ? NV_LOG_WARNING : NV_LOG_ERROR, "Error: %d : %s", code, text);
    return 0;
}

/* The longest proper border of each prefix of the text, so the search
 * never misses an occurrence that starts inside a partial match ("AB" in
 * "AAB"). */
static void text__borders(const char* p_text, size_t len, size_t* p_border)
{
    p_border[0] = 0;
    /* k is the length of the border being extended. For "AAB" the borders are 0, 1, 0. */
    size_t k = 0;
    for (size_t i = 1; i < len; ++i) {
        while (k > 0 && p_text[i] != p_text[k])
            k = p_border[k - 1];
        if (p_text[i] == p_text[k])
            ++k;
        p_border[i] = k;
    }
}

rt_bool_t file__text__find(const char* p_path, const char* p_text, bool* p_found, int is_warning)
{
    /* Cleared ahead of the argument check, so a refused call also reports nothing found. */
    if (p_found != NULL)
        *p_found = false;
    NV_CHECK(NULL, p_path != NULL && p_text != NULL && p_found != NULL, RT_FALSE);
    const size_t len = strlen(p_text);
    NV_CHECK(NULL, len > 0, RT_FALSE);
    size_t* p_border = (size_t*)malloc(len * sizeof *p_border);
    if (p_border == NULL)
        return RT_FALSE;
    text__borders(p_text, len, p_border);

    /* Keeps an older error from being logged as the reason for this failure. */
    errno = 0;
    FILE* f = fopen(p_path, "rb");
    if (f == NULL) {
        error__last__log(is_warning);
        free(p_border);
        return RT_FALSE;
    }
    unsigned char chunk[4096];
    /* Characters of the text matched so far; it lives outside the read loop so that a match can
       continue in the next block. */
    size_t matched = 0;
    size_t got;
    while (!*p_found && (got = fread(chunk, 1, sizeof chunk, f)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            const char c = (char)chunk[i];
            /* Falls back to the longest border that may still match. Searching "AAB" in "AAAB",
               the third A drops matched from 2 to 1, then raises it to 2 again, and B completes
               the match. */
            while (matched > 0 && c != p_text[matched])
                matched = p_border[matched - 1];
            if (c == p_text[matched])
                ++matched;
            if (matched == len) {
                *p_found = true;
                /* Leaves the block loop; the read loop then ends on *p_found before reading more. */
                break;
            }
        }
    }
    /* fread gives 0 at the end of the file and on an error alike, and ferror tells them apart. */
    rt_bool_t ok = ferror(f) ? RT_FALSE : RT_TRUE;
    if (!ok)
        error__last__log(is_warning);
    fclose(f);
    free(p_border);
    return ok;
}
