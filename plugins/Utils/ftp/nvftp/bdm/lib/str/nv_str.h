/* Small string functions of the nv layer. New texts come from nv_malloc. */
#ifndef NV_BDM_LIB_STR_NV_STR_H
#define NV_BDM_LIB_STR_NV_STR_H

#include <stdint.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nvr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies at most sz_dst - 1 characters and terminates; returns the length
 * of p_src (so a result >= sz_dst means it was cut). */
uint32_t nv_str__copy(char* p_dst, const char* p_src, uint32_t sz_dst);
/* ASCII case-insensitive; a text that is the start of the other is less. */
int nv_str__cmp_nocase(const char* p_a, const char* p_b);
/* The bytes as "%02x" (with_0x: "0x%02x"), p_sep after each, "\r\n" after
 * every `group` bytes (0: none); *p_sz_out gets the text length. */
nvr nv_str__hex_from_bytes(const void* p_bytes, uint32_t sz_bytes, int with_0x, const char* p_sep, uint32_t group,
                           char* p_str, uint32_t sz_str_max, uint32_t* p_sz_out);
/* Pairs of hexadecimal digits into bytes; *p_sz_out gets the byte count. */
nvr nv_str__bytes_from_hex(const char* p_str, uint32_t sz_str, void* p_buf, uint32_t sz_buf, uint32_t* p_sz_out);
/* Makes *pp_buf a block of at least sz_new bytes keeping its content
 * (*p_sz holds the current size and gets the new one). */
nvr nv_str__buf_resize(char** pp_buf, uint32_t* p_sz, uint32_t sz_new);
/* A copy in new memory; *pp_dst must be null. */
nvr nv_str__dup(const char* p_src, char** pp_dst);
/* A copy of at most n characters in new memory; *pp_dst must be null. */
nvr nv_str__dup_n(const char* p_src, uint32_t n, char** pp_dst);

#ifdef __cplusplus
}
#endif

#endif
