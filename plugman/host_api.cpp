/*
 * Defines the constant function tables handed to plug-ins and most of the flat functions they
 * point at. A plug-in gets a table by number from rt_get_api and then calls through its pointers.
 * Logging, settings, flow and handle-lock entries ask for the current manager on each call and
 * return a fixed result without one; memory and sleep entries do not need it. All log entries end
 * in writePluginLine, which finds the plug-in's name through its context.
 */
#include "plugman/host_api.h"

#include <QDebug>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "plugman/context.h"
#include "plugman/host_utils.h"
#include "plugman/plug_man.h"
#include "port/port_api.h"
#include "runtime/log_prefix.h"
#include "runtime/os_cmd.h"

namespace {

// The text is taken as UTF-8 and converted to the local encoding. The context serves only as a
// lookup key, so a line with an unknown one is still written, under the unknown-plugin prefix.
void writePluginLine(const char* text, int level, rt_ctx_t ctx)
{
    cPlugMan* man = cPlugMan::instance();
    const sPluginRecord* record = man ? man->recordForContext(ctx) : nullptr;
    const QByteArray prefix =
        record ? QStringLiteral("[%1] ").arg(record->name).toLocal8Bit() : QByteArray("[Unknown plugin] ");
    const QByteArray body = QString::fromUtf8(text).toLocal8Bit();
    // Every level other than 2, 3 and 4 is written as debug, including 0, 1 and out-of-range
    // values.
    switch (level) {
    case 4:
        qCritical() << prefix.constData() << body.constData();
        break;
    case 3:
        qWarning() << prefix.constData() << body.constData();
        break;
    case 2:
        qInfo() << prefix.constData() << body.constData();
        break;
    default:
        qDebug() << prefix.constData() << body.constData();
        break;
    }
}

rt_bool_t allocate(unsigned int size, void** pp, bool zero)
{
    if (!pp || size == 0) {
        const QString text = zero ? QStringLiteral("Bad arguments to mallocz - size = %1, pp_dest = %2")
                                  : QStringLiteral("Bad arguments to malloc - size = %1, pp_dest = 0x%2");
        qCritical() << RT_LOG_PREFIX
                    << text.arg(QString::number(size), QString::number(reinterpret_cast<quintptr>(pp), 16))
                           .toLocal8Bit()
                           .constData();
        return 0;
    }
    // The caller must set its pointer to null beforehand. Overwriting a live pointer would leak
    // the block it refers to, so a non-null one is refused.
    if (*pp) {
        qCritical() << RT_LOG_PREFIX << (zero ? "Pointer for mallocz is not NULL" : "Pointer for malloc is not NULL");
        return 0;
    }
    *pp = zero ? std::calloc(size, 1) : std::malloc(size);
    if (!*pp) {
        qCritical() << RT_LOG_PREFIX
                    << QStringLiteral("Cannot allocate %1 bytes of memory").arg(size).toLocal8Bit().constData();
        return 0;
    }
    return RT_TRUE;
}

// Null is accepted and does nothing. Blocks from rt_uuencode and rt_uudecode come from malloc too,
// so they are released the same way.
void freeBlock(const void* p)
{
    std::free(const_cast<void*>(p));
}

// Filled by position, so the order must follow the fields of rt_core_api_t. Swapping two entries
// of the same type, such as rt_malloc and rt_mallocz, would still compile.
const rt_core_api_t kCoreApi = {
    rt_get_api, rt_log,    rt_logf, rt_logv,   rt_sleep, rt_is_expert_mode,
    rt_malloc,  rt_mallocz, rt_free, rt_memcpy, rt_os_cmd,
};

// The port and GPIO entries add nothing to the port layer's own operations.
const rt_port_api_t kPortApi = {
    port::is_open, port::open, port::close, port::set_baud_rate, port::flush, port::read, port::read_any, port::write,
};

const rt_flow_api_t kFlowApi = {rt_flow_progress, rt_flow_finished, rt_flow_is_terminated};

const rt_env_api_t kEnvApi = {rt_setting_size, rt_get_setting, rt_set_setting, rt_get_path, rt_arg_count, di_get_arg};

const rt_utils_api_t kUtilsApi = {rt_uuencode, rt_uudecode, rt_str_to_uint, rt_crc16, rt_crc16_table};

const rt_ctx_api_t kCtxApi = {ctx_get_data_size, ctx_get_data, ctx_set_data, ctx_clear};

const rt_gpio_api_t kGpioApi = {port::gpio_get, port::gpio_set};

const rt_sync_api_t kSyncApi = {rt_sync_lock, rt_sync_unlock};

// The table of tables, ids 1 to 14; plug-in ids and the unused 11 and 13
// stay null.
const void* const kTables[14] = {
    &kCoreApi, &kPortApi, &kFlowApi, &kEnvApi, nullptr, nullptr, &kUtilsApi,
    nullptr,   &kCtxApi,  &kGpioApi, nullptr,  nullptr, nullptr, &kSyncApi,
};

} // namespace

const void* rt_get_api(unsigned int id)
{
    // Ids start at 1 and the array at 0: id 1 reads kTables[0], the core table, and id 14 reads
    // kTables[13], the sync table. Testing for 0 first keeps the unsigned subtraction from
    // wrapping.
    if (id < 1 || id > 14)
        return nullptr;
    return kTables[id - 1];
}

const rt_core_api_t* rt_core_api()
{
    return &kCoreApi;
}

void rt_log(const char* text, int level, rt_ctx_t ctx)
{
    if (!cPlugMan::instance() || !text)
        return;
    writePluginLine(text, level, ctx);
}

void rt_logf(int level, rt_ctx_t ctx, const char* format, ...)
{
    if (!cPlugMan::instance() || !format)
        return;
    va_list args;
    va_start(args, format);
    rt_logv(level, ctx, format, args);
    va_end(args);
}

void rt_logv(int level, rt_ctx_t ctx, const char* format, va_list args)
{
    if (!cPlugMan::instance() || !format)
        return;
    va_list measure;
    // vsnprintf uses up its argument list, so the measuring pass and the writing pass each get
    // their own copy.
    va_copy(measure, args);
    // A null buffer of size 0 only measures. For "%d" with 125 the length is 3, and 4 bytes are
    // allocated to hold the closing zero.
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return;
    char* text = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    if (!text)
        return; // nothing sensible to log without memory
    va_list expand;
    va_copy(expand, args);
    std::vsnprintf(text, static_cast<size_t>(length) + 1, format, expand);
    va_end(expand);
    writePluginLine(text, level, ctx);
    std::free(text);
}

void rt_sleep(int ms)
{
    if (ms <= 0)
        return;
    // 1500 ms becomes 1 s and 500 * 1000000 = 500000000 ns, which keeps the nanosecond part under
    // one second as nanosleep requires.
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted sleep continues for the time that remains.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

rt_bool_t rt_is_expert_mode()
{
    qDebug() << RT_LOG_PREFIX << "is_expert_mode =" << "RT_TRUE";
    return RT_TRUE;
}

rt_bool_t rt_malloc(unsigned int size, void** pp)
{
    return allocate(size, pp, false);
}

rt_bool_t rt_mallocz(unsigned int size, void** pp)
{
    return allocate(size, pp, true);
}

void rt_free(const void* p)
{
    freeBlock(p);
}

int rt_setting_size(const char* name, int type, rt_ctx_t ctx)
{
    cPlugMan* man = cPlugMan::instance();
    // A missing manager gives -1 here, while the get and set entries below give false.
    return man ? man->settingSize(name, type, ctx) : -1;
}

rt_bool_t rt_get_setting(const char* name, void* dst, int dst_size, int* out_len, int type, rt_ctx_t ctx)
{
    cPlugMan* man = cPlugMan::instance();
    return man ? man->getSetting(name, dst, dst_size, out_len, type, ctx) : 0;
}

rt_bool_t rt_set_setting(const char* name, const void* src, int size, int type, rt_ctx_t ctx)
{
    cPlugMan* man = cPlugMan::instance();
    return man ? man->setSetting(name, src, size, type, ctx) : 0;
}

const char* rt_get_path(int kind)
{
    return cPlugMan::pathString(kind);
}

int rt_arg_count()
{
    return cPlugMan::argumentCount();
}

const char* di_get_arg(int index)
{
    const int count = cPlugMan::argumentCount();
    // The count is -1 before the manager has copied the arguments and again after its destruction,
    // so that case is reported apart from a bad index.
    if (count < 0) {
        qCritical() << RT_LOG_PREFIX << "Command line arguments are not defined";
        return nullptr;
    }
    if (index < 0 || index >= count) {
        qCritical() << RT_LOG_PREFIX << "Incorrect argument number, should be in range from 0 to" << count - 1;
        return nullptr;
    }
    return cPlugMan::argumentString(index);
}

void rt_flow_progress(uint8_t percent, rt_ctx_t ctx)
{
    if (cPlugMan* man = cPlugMan::instance())
        man->flowProgress(percent, ctx);
}

void rt_flow_finished(int result, rt_ctx_t ctx)
{
    if (cPlugMan* man = cPlugMan::instance())
        man->flowFinished(result, ctx);
}

int rt_flow_is_terminated(rt_ctx_t ctx)
{
    cPlugMan* man = cPlugMan::instance();
    return man ? man->flowIsTerminated(ctx) : 0;
}

rt_bool_t rt_sync_lock(rt_handle_t h, rt_ctx_t ctx, int timeout_ms)
{
    // With no manager the lock fails at once instead of waiting for the timeout.
    cPlugMan* man = cPlugMan::instance();
    return man ? man->rt_sync_lock(h, ctx, timeout_ms) : 0;
}

rt_bool_t rt_sync_unlock(rt_handle_t h, rt_ctx_t ctx)
{
    cPlugMan* man = cPlugMan::instance();
    return man ? man->rt_sync_unlock(h, ctx) : 0;
}

void rt_set_on_data_cb(rt_handle_t h, tfn_rt_serial_on_data cb)
{
    port::set_on_data_cb(h, cb);
}
