/*
 * Adapts the nv base library to the framework: a text search in a file, a CRC-32 over data and
 * name, and the binding of the library's logger, allocator and NV_FTP layer to the host. The bind
 * calls pass on what host_tables holds at that moment, so the tables must be filled first.
 */
#include "plugins/framework/nvbase_glue.h"

#include "plugins/framework/host_tables.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_crc.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_file.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_log.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"
#if __has_include("plugins/Utils/ftp/nvftp/platform/nv_ftp_host.h")
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_host.h"
#define FW_HAVE_NV_FTP_HOST 1
#endif

#include <cstring>

bool fw_file_text_find(const char* path, const char* text, bool* found)
{
    *found = false;
    return file__text__find(path, text, found, 1) == RT_TRUE;
}

bool fw_crc32__data_and_name(const char* data, size_t len, const char* name, uint32_t* out)
{
    nv_crc_t crc {};
    if (nv_crc__init(&crc, 32, 0x04C11DB7u, 0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, 1) != NVR_OK)
        return false;
    uint32_t value = 0;
    // One running value takes both pieces, so where they are split does not matter: data "ab" with
    // name "c" gives the same CRC as data "a" with name "bc".
    nv_crc__start(&crc, &value);
    // The engine refuses empty pieces, so they are simply left out.
    if (data && len)
        nv_crc__update(&crc, data, uint32_t(len), &value);
    if (name && *name)
        nv_crc__update(&crc, name, uint32_t(std::strlen(name)), &value);
    nv_crc__finish(&crc, &value);
    nv_crc__deinit(&crc);
    *out = value;
    return true;
}

void fw_nv_base__bind(void)
{
    nv_log__bind(host_tables.core, host_tables.init_ctx);
    nv_memory__bind_host(host_tables.core);
}

void fw_nv_base__unbind(void)
{
    nv_log__bind(nullptr, nullptr);
    nv_memory__unbind();
}

bool fw_nv_ftp__host_bind(void)
{
#ifdef FW_HAVE_NV_FTP_HOST
    return nv_ftp__host_bind(host_tables.core, host_tables.init_ctx, host_tables.port, host_tables.gpio,
                             host_tables.flow, host_tables.env, host_tables.ctx, host_tables.sync)
        == 1;
#else
    // Without the NV_FTP host header there is nothing to bind, and success lets the caller go on.
    return true;
#endif
}

void fw_nv_ftp__host_unbind(void)
{
#ifdef FW_HAVE_NV_FTP_HOST
    nv_ftp__host_unbind();
#endif
}
