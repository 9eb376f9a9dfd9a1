/*
 * Copies, compares, converts and duplicates C strings, with lengths and sizes held in 32 bits.
 * Copying and hex conversion write into the caller's buffer, while duplication and resizing take
 * blocks from the nv_memory allocator, which must be bound first. Those blocks pass to the caller,
 * who returns them with nv_free.
 */
#include "plugins/Utils/ftp/nvftp/bdm/lib/str/nv_str.h"

#include <stdio.h>
#include <string.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"

uint32_t nv_str__copy(char* p_dst, const char* p_src, uint32_t sz_dst)
{
    if (p_src == NULL) {
        if (p_dst != NULL && sz_dst > 0)
            p_dst[0] = '\0';
        return 0;
    }
    uint32_t len = (uint32_t)strlen(p_src);
    if (p_dst == NULL || sz_dst == 0)
        return len;
    /* sz_dst is at least 1 here, so the subtraction cannot wrap. "hello" into 4 bytes stores "hel"
       and returns 5. */
    uint32_t n = len < sz_dst - 1 ? len : sz_dst - 1;
    memcpy(p_dst, p_src, n);
    p_dst[n] = '\0';
    return len;
}

static int ascii__lower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

int nv_str__cmp_nocase(const char* p_a, const char* p_b)
{
    /* Null sorts before any text, and two nulls are equal. */
    if (p_a == NULL || p_b == NULL)
        return (p_a != NULL) - (p_b != NULL);
    for (;; ++p_a, ++p_b) {
        /* The unsigned cast keeps bytes above 127 positive, so they sort after ASCII whatever the
           sign of char. */
        int a = ascii__lower((unsigned char)*p_a);
        int b = ascii__lower((unsigned char)*p_b);
        if (a != b || a == 0)
            return a - b;
    }
}

nvr nv_str__hex_from_bytes(const void* p_bytes, uint32_t sz_bytes, int with_0x, const char* p_sep, uint32_t group,
                           char* p_str, uint32_t sz_str_max, uint32_t* p_sz_out)
{
    NV_CHECK(NULL, p_bytes != NULL || sz_bytes == 0, NVR_INVARG);
    NV_CHECK(NULL, p_str != NULL, NVR_INVARG);
    const uint8_t* p = (const uint8_t*)p_bytes;
    const char* sep = p_sep ? p_sep : "";
    uint32_t sz_str_ascii = 0;
    if (sz_str_max > 0)
        p_str[0] = '\0';
    for (uint32_t i = 0; i < sz_bytes; ++i) {
        char item[64];
        /* The line break follows the separator and also ends a full last group: bytes 01 02 with
           separator " " and group 2 give "01 02 \r\n", length 8. */
        int n = snprintf(item, sizeof item, with_0x ? "0x%02x%s%s" : "%02x%s%s", p[i], sep,
                         (group != 0 && (i + 1) % group == 0) ? "\r\n" : "");
        if (n < 0 || (uint32_t)n >= sizeof item)
            return NVR_INVARG;
        /* Equality also fails, because the terminator needs a place: two plain bytes need a buffer
           of 5. Items already written stay in the buffer, terminated. */
        if (sz_str_ascii + (uint32_t)n >= sz_str_max) {
            NV_LOG__COND_TRUE(NULL, sz_str_ascii >= sz_str_ascii_max);
            return NVR_NO_ROOM;
        }
        memcpy(p_str + sz_str_ascii, item, (size_t)n + 1);
        sz_str_ascii += (uint32_t)n;
    }
    if (p_sz_out != NULL)
        *p_sz_out = sz_str_ascii;
    return NVR_OK;
}

static int hex__digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

nvr nv_str__bytes_from_hex(const char* p_str, uint32_t sz_str, void* p_buf, uint32_t sz_buf, uint32_t* p_sz_out)
{
    NV_CHECK(NULL, p_str != NULL && p_buf != NULL, NVR_INVARG);
    uint32_t sz_str_ascii = sz_str;
    if (sz_str_ascii % 2) {
        NV_LOG__COND_TRUE(NULL, sz_str_ascii % 2);
        return NVR_INVARG;
    }
    NV_CHECK(NULL, sz_buf >= ( sz_str_ascii / 2 ), NVR_NO_ROOM);
    uint8_t* p_out = (uint8_t*)p_buf;
    for (uint32_t i = 0; i < sz_str_ascii; i += 2) {
        int hi = hex__digit(p_str[i]);
        int lo = hex__digit(p_str[i + 1]);
        /* Prefixes and separators are not skipped, so "0x4f" fails at its 'x'. Bytes decoded
           before the bad pair stay in p_buf, and *p_sz_out is not set. */
        if (hi < 0 || lo < 0)
            return NVR_SYNTAX;
        /* The first digit is the high half: "4f" gives 4 * 16 + 15 = 79. */
        p_out[i / 2] = (uint8_t)((hi << 4) | lo);
    }
    if (p_sz_out != NULL)
        *p_sz_out = sz_str_ascii / 2;
    return NVR_OK;
}

nvr nv_str__buf_resize(char** pp_buf, uint32_t* p_sz, uint32_t sz_new)
{
    NV_CHECK(NULL, pp_buf != NULL && p_sz != NULL, NVR_INVARG);
    /* Never shrinks: a large enough block is kept along with its recorded size. */
    if (*pp_buf != NULL && *p_sz >= sz_new)
        return NVR_OK;
    char* p_new = NULL;
    /* The new block comes first, so a failure leaves the old buffer and size untouched. Zero
       filling covers the bytes beyond the old content. */
    nvr rc = nv_mallocz(sz_new, (void**)&p_new);
    if (rc != NVR_OK)
        return rc;
    if (*pp_buf != NULL) {
        /* The old size fits, since a block of sz_new bytes or more has already returned above. */
        memcpy(p_new, *pp_buf, *p_sz);
        nv_free(*pp_buf);
    }
    *pp_buf = p_new;
    *p_sz = sz_new;
    return NVR_OK;
}

nvr nv_str__dup_n(const char* p_src, uint32_t n, char** pp_dst)
{
    NV_CHECK(NULL, p_src != NULL && pp_dst != NULL, NVR_INVARG);
    NV_CHECK(NULL, *pp_dst == NULL, NVR_INVARG);
    /* strnlen reads at most n characters, so p_src needs no terminator within them. "abcdef" with
       n = 3 gives "abc" in a 4-byte block. */
    uint32_t len = (uint32_t)strnlen(p_src, n);
    char* p_new = NULL;
    nvr rc = nv_malloc(len + 1, (void**)&p_new);
    if (rc != NVR_OK)
        return rc;
    memcpy(p_new, p_src, len);
    p_new[len] = '\0';
    *pp_dst = p_new;
    return NVR_OK;
}

nvr nv_str__dup(const char* p_src, char** pp_dst)
{
    NV_CHECK(NULL, p_src != NULL && pp_dst != NULL, NVR_INVARG);
    return nv_str__dup_n(p_src, (uint32_t)strlen(p_src), pp_dst);
}
