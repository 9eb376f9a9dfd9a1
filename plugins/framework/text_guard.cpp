/*
 * Refuses command texts that hold control characters or do not fit their buffer, and logs the
 * reason.
 */
#include "plugins/framework/text_guard.h"

#include "plugins/framework/host_tables.h"

#include <cstdarg>
#include <cstdio>

bool text__is_clean(const char* op, const char* what, const char* text)
{
    if (!text)
        return true;
    // Read as unsigned, so bytes from 0x80 up, as in UTF-8 names, are not negative and pass.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F) {
            fw_log(RT_LOG_CRITICAL, "%s. %s holds a control character (0x%02X). Refused.", op, what, *p);
            return false;
        }
    }
    return true;
}

bool text__format(char* buf, size_t size, const char* op, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, size, format, args);
    va_end(args);
    // vsnprintf returns the full length wanted; 8 characters in an 8-byte buffer leave no
    // terminator, hence >=.
    if (n < 0 || size_t(n) >= size) {
        if (size)
            buf[0] = '\0';
        fw_log(RT_LOG_CRITICAL, "%s. Command does not fit its %u-byte buffer. Refused.", op, unsigned(size));
        return false;
    }
    return true;
}
