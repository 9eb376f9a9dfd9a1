#include "plugins/framework/manifest.h"

#include "plugins/framework/host_tables.h"
#include "plugins/framework/nvbase_glue.h"
#include "plugins/framework/text_guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// First occurrence of `needle` in the `size` bytes at `hay`, or null.
const char* find_bounded(const char* hay, size_t size, const char* needle)
{
    const size_t n = std::strlen(needle);
    if (n == 0 || n > size)
        return nullptr;
    for (size_t i = 0; i + n <= size; ++i) {
        if (hay[i] == needle[0] && std::memcmp(hay + i, needle, n) == 0)
            return hay + i;
    }
    return nullptr;
}

// The decimal number from `from` up to the next LF, all within `end`.
bool read_line_number(const char* from, const char* end, unsigned* out, const char** after)
{
    const char* lf = find_bounded(from, size_t(end - from), "\n");
    if (!lf || lf == from)
        return false;
    unsigned long long value = 0;
    for (const char* p = from; p < lf; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10u + unsigned(*p - '0');
        if (value > 0xFFFFFFFFull)
            return false;
    }
    *out = unsigned(value);
    *after = lf + 1;
    return true;
}

} // namespace

rt_bool_t manifest__create__by_file_list(rt_io_device_t, rt_ctx_t, param_file_t* list, int version, int id,
                                         char** manifest)
{
    if (!list) {
        fw_log(RT_LOG_CRITICAL, "manifest__create__by_file_list. p_list is null.");
        return RT_FALSE;
    }
    if (!manifest) {
        fw_log(RT_LOG_CRITICAL, "manifest__create__by_file_list. pp_manifest is null.");
        return RT_FALSE;
    }
    *manifest = nullptr;
    // A name is one line of the text: a line break in it would let the name
    // pose as the "end" line with a version and id of its own.
    for (const param_file_t* f = list; f; f = f->next) {
        if (!text__is_clean("manifest__create__by_file_list", "File name", f->name))
            return RT_FALSE;
    }
    // Version and id are printed as unsigned numbers, the way the parser
    // reads them back; the buffer is sized from what is really printed.
    const unsigned v = unsigned(version);
    const unsigned i = unsigned(id);
    size_t size = std::strlen("Manifest\n") + size_t(std::snprintf(nullptr, 0, "end\n%u\n%u\n", v, i)) + 1;
    for (const param_file_t* f = list; f; f = f->next)
        size += std::strlen(f->name ? f->name : "") + std::strlen(" 0xffffffff\n");
    char* text = static_cast<char*>(std::malloc(size));
    if (!text) {
        fw_log(RT_LOG_CRITICAL, "manifest__create__by_file_list. Mem allocation.");
        return RT_FALSE;
    }
    size_t used = size_t(std::snprintf(text, size, "Manifest\n"));
    for (const param_file_t* f = list; f; f = f->next) {
        const char* name = f->name ? f->name : "";
        uint32_t crc = 0;
        if (!fw_crc32__data_and_name(f->data, f->data_len > 0 ? size_t(f->data_len) : 0, name, &crc)) {
            fw_log(RT_LOG_CRITICAL, "manifest__create__by_file_list. CRC engine failed.");
            std::free(text);
            return RT_FALSE;
        }
        used += size_t(std::snprintf(text + used, size - used, "%s 0x%x\n", name, unsigned(crc)));
        fw_log(RT_LOG_DEBUG, "manifest__create__by_file_list. Add to manifest file: '%s'.", name);
    }
    std::snprintf(text + used, size - used, "end\n%u\n%u\n", v, i);
    *manifest = text;
    return RT_TRUE;
}

rt_bool_t manifest__version__get_from_file(const char* text, int size, unsigned* version, unsigned* id)
{
    if (!text || size <= 0) {
        fw_log(RT_LOG_CRITICAL, "manifest__version__get_from_file. p_manifest or sz_manifest is null.");
        return RT_FALSE;
    }
    const char* end = text + size;
    const char* end_block = find_bounded(text, size_t(size), "\nend\n");
    if ((!version && !id) || !find_bounded(text, size_t(size), "Manifest\n") || !end_block) {
        fw_log(RT_LOG_CRITICAL, "manifest__version__get_from_file. p_version and p_id is null.");
        return RT_FALSE;
    }
    if (version)
        *version = 0;
    if (id)
        *id = 0;
    unsigned v = 0;
    unsigned i = 0;
    const char* after_version = nullptr;
    const char* after_id = nullptr;
    if (!read_line_number(end_block + 5, end, &v, &after_version)) {
        fw_log(RT_LOG_CRITICAL, "manifest__version__get_from_file. Can't get version.");
        return RT_FALSE;
    }
    // The id is the number on the line after "\nend\n<version>\n".
    char head[32];
    std::snprintf(head, sizeof head, "\nend\n%u\n", v);
    const char* id_block = find_bounded(text, size_t(size), head);
    if (!id_block || !read_line_number(id_block + std::strlen(head), end, &i, &after_id)) {
        fw_log(RT_LOG_CRITICAL, "manifest__version__get_from_file. Can't get id.");
        return RT_FALSE;
    }
    fw_log(RT_LOG_DEBUG, "manifest__version__get_from_file. Version: %u. Id: %u. ", v, i);
    if (version)
        *version = v;
    if (id)
        *id = i;
    return RT_TRUE;
}
