/*
 * Computes CRCs of width 8, 16 or 32 either bit by bit or through a table, and has a separate
 * one-shot CRC-32. Set-up stores the parameters and may build the table; the caller then carries
 * the running value through start, update and finish. With a table and reflected input the
 * register itself is kept reflected, while bit by bit it stays in normal order, and the finishing
 * step accounts for that difference.
 */
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_crc.h"

#include <stddef.h>

#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"

static uint32_t crc__mask(uint32_t width)
{
    /* Width 32 is handled apart because shifting a 32-bit value by 32 is undefined in C. */
    return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
}

static uint32_t crc__reflect(uint32_t value, uint32_t bits)
{
    /* Moves the lowest bit of value in at the bottom of out each round: 0x06 over 8 bits becomes
       0x60. */
    uint32_t out = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        out = (out << 1) | (value & 1u);
        value >>= 1;
    }
    return out;
}

/* Eight steps of the shift register in the normal direction. */
static uint32_t crc__steps8(uint32_t reg, uint32_t width, uint32_t poly)
{
    /* For widths below 32, bits shifted past the top stay in the register. They never move back
       down, so callers may mask at the end. */
    const uint32_t top = 1u << (width - 1);
    for (int i = 0; i < 8; ++i)
        reg = (reg & top) ? (reg << 1) ^ poly : (reg << 1);
    return reg;
}

nvr nv_crc__init(nv_crc_t* p_crc, uint32_t width, uint32_t poly, uint32_t init, uint8_t refin, uint8_t refout,
                 uint32_t xorout, uint8_t use_table)
{
    if (p_crc == NULL || poly == 0 || (width != 8 && width != 16 && width != 32))
        return NVR_INVARG;
    /* The parameters are kept also when the table cannot be had: the
     * engine then stays a table engine without a table, which every update
     * refuses. */
    p_crc->width = width;
    p_crc->poly = poly;
    p_crc->init = init;
    p_crc->refin = refin ? 1 : 0;
    p_crc->refout = refout ? 1 : 0;
    p_crc->xorout = xorout;
    p_crc->use_table = use_table ? 1 : 0;
    p_crc->p_table = NULL;
    if (!use_table)
        return NVR_OK;
    uint32_t* p_table = NULL;
    nvr rc = nv_mallocz(256u * (uint32_t)sizeof(uint32_t), (void**)&p_table);
    if (rc != NVR_OK)
        return rc;
    const uint32_t mask = crc__mask(width);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t b = refin ? crc__reflect(i, 8) : i;
        /* Entry i is the effect of one byte on an empty register. With width 8, poly 0x07 and no
           reflection, entry 1 shifts up to 0x80, then becomes 0x107, masked to 0x07. */
        uint32_t r = crc__steps8(b << (width - 8), width, poly);
        if (refin)
            r = crc__reflect(r, width);
        p_table[i] = r & mask;
    }
    /* Attached only when completely filled. */
    p_crc->p_table = p_table;
    return NVR_OK;
}

nvr nv_crc__deinit(nv_crc_t* p_crc)
{
    if (p_crc == NULL)
        return NVR_INVARG;
    /* Clearing the pointer leaves a table engine refusing updates until it is set up again. */
    nv_free(p_crc->p_table);
    p_crc->p_table = NULL;
    return NVR_OK;
}

nvr nv_crc__start(const nv_crc_t* p_crc, uint32_t* p_value)
{
    if (p_crc == NULL || p_value == NULL)
        return NVR_INVARG;
    *p_value = p_crc->init;
    return NVR_OK;
}

nvr nv_crc__update(const nv_crc_t* p_crc, const void* p_data, uint32_t sz_data, uint32_t* p_value)
{
    if (p_crc == NULL || p_data == NULL || sz_data == 0 || p_value == NULL)
        return NVR_INVARG;
    if (p_crc->use_table && p_crc->p_table == NULL)
        return NVR_INVARG;
    const uint8_t* p = (const uint8_t*)p_data;
    const uint32_t w = p_crc->width;
    uint32_t crc = *p_value;
    if (p_crc->use_table) {
        const uint32_t* t = p_crc->p_table;
        /* A reflected register takes bytes in at its low end and shifts right; a normal one takes
           them in at its top byte and shifts left. */
        if (p_crc->refin) {
            for (uint32_t i = 0; i < sz_data; ++i)
                crc = (crc >> 8) ^ t[(p[i] ^ crc) & 0xFFu];
        } else {
            for (uint32_t i = 0; i < sz_data; ++i)
                crc = (crc << 8) ^ t[((crc >> (w - 8)) ^ p[i]) & 0xFFu];
        }
    } else {
        for (uint32_t i = 0; i < sz_data; ++i) {
            /* The register stays in normal order here, so only the input byte is reflected. */
            uint32_t b = p_crc->refin ? crc__reflect(p[i], 8) : p[i];
            crc = crc__steps8(crc ^ (b << (w - 8)), w, p_crc->poly);
        }
    }
    *p_value = crc & crc__mask(w);
    return NVR_OK;
}

nvr nv_crc__finish(const nv_crc_t* p_crc, uint32_t* p_value)
{
    if (p_crc == NULL || p_value == NULL)
        return NVR_INVARG;
    /* Replaces the running value with the final one, so further pieces cannot be added to it
       afterwards. */
    uint32_t crc = *p_value;
    /* A reflected table already leaves the register reflected. */
    int reflect = p_crc->use_table ? (p_crc->refout != p_crc->refin) : p_crc->refout;
    if (reflect)
        crc = crc__reflect(crc, p_crc->width);
    *p_value = (crc ^ p_crc->xorout) & crc__mask(p_crc->width);
    return NVR_OK;
}

uint32_t crc32__calc(const void* p_data, uint32_t sz_data)
{
    if (p_data == NULL || sz_data == 0)
        return 0;
    /* Built on the stack at each call, so this works without a bound allocator. */
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        /* Entry 128 shifts right seven times to 1, and the eighth step gives 0xEDB88320. */
        uint32_t r = i;
        for (int k = 0; k < 8; ++k)
            r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : (r >> 1);
        table[i] = r;
    }
    const uint8_t* p = (const uint8_t*)p_data;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < sz_data; ++i)
        crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFFu];
    return ~crc;
}
