#ifndef ZANTOR_PLUGMAN_RT_PLUGIN_API_H
#define ZANTOR_PLUGMAN_RT_PLUGIN_API_H
/*
 * The contract between zantor and its plug-in libraries: plain C, so that a
 * plug-in builds against this header (and the three it includes) alone.
 *
 * A plug-in exports one function, get_interface, that hands out its tables
 * by interface id; the host hands the plug-in its core table in
 * iPlugin::init, and the plug-in fetches every other host table from
 * rt_core_api_t::get_api by the same numbering. Every table is a record of
 * plain function pointers in a fixed slot order: never reorder, insert or
 * remove a slot. Layouts are checked at the end of this file through the
 * pointer width, so the checks hold on 32-bit and 64-bit builds alike.
 *
 * Memory that crosses the boundary comes from the process heap: blocks the
 * host makes for a plug-in (rt_core_api_t::malloc/mallocz, the uuencode and
 * uudecode results, os_cmd texts, texts of iDevice char** outputs made by
 * the plug-in through the host allocator) are released with
 * rt_core_api_t::free. Path and argument strings of rt_env_api_t belong to
 * the host and are neither freed nor changed.
 */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "port/rt_io_device.h"      /* rt_handle_t, rt_io_device_t */
#include "runtime/param_file.h"     /* param_file_t */
#include "runtime/rt_build_info.h"  /* rt_build_info_t */

#ifdef __cplusplus
#define RT_EXTERN_C extern "C"
#define RT_API_BEGIN extern "C" {
#define RT_API_END }
#else
#define RT_EXTERN_C
#define RT_API_BEGIN
#define RT_API_END
#endif

/* Marks the plug-in's get_interface export: C linkage, visible. */
#if defined(_WIN32)
#define RT_PLUGIN_EXPORT RT_EXTERN_C __declspec(dllexport)
#else
#define RT_PLUGIN_EXPORT RT_EXTERN_C __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define RT_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define RT_PRINTF_FORMAT(fmt, first)
#endif

RT_API_BEGIN

/* ------------------------------------------------------------------------
 * Basic types
 * --------------------------------------------------------------------- */

/* One byte: RT_TRUE (1) or false (0). Success is exactly RT_TRUE. The
 * port header may have declared it already, with the same guard. */
#ifndef RT_BOOL_T_DEFINED
#define RT_BOOL_T_DEFINED
typedef unsigned char rt_bool_t;
#endif
#ifndef RT_TRUE
#define RT_TRUE ((rt_bool_t)1)
#endif
#ifndef RT_FALSE
#define RT_FALSE ((rt_bool_t)0)
#endif

/* A call context: the host creates and owns it, plug-ins borrow it. */
#ifdef __cplusplus
class iContext;
typedef iContext* rt_ctx_t;
#else
typedef struct iContext* rt_ctx_t;
#endif

/* Interface ids, shared by rt_core_api_t::get_api and get_interface. */
typedef enum rt_iface_id_t {
    RT_IFACE_CORE = 1,      /* rt_core_api_t, host */
    RT_IFACE_PORT = 2,      /* rt_port_api_t, host */
    RT_IFACE_FLOW = 3,      /* rt_flow_api_t, host */
    RT_IFACE_ENV = 4,       /* rt_env_api_t, host */
    RT_IFACE_PLUGIN = 5,    /* iPlugin, plug-in */
    RT_IFACE_FLASHER = 6,   /* iFlasher, plug-in */
    RT_IFACE_UTILS = 7,     /* rt_utils_api_t, host */
    RT_IFACE_CONVERTER = 8, /* iConverter, plug-in */
    RT_IFACE_CTX = 9,       /* rt_ctx_api_t, host */
    RT_IFACE_GPIO = 10,     /* rt_gpio_api_t, host */
    RT_IFACE_LUA = 12,      /* iLua, plug-in */
    RT_IFACE_SYNC = 14,     /* rt_sync_api_t, host */
    RT_IFACE_DEVICE = 15,   /* iDevice, plug-in */
    RT_IFACE_STEND = 16     /* iStend, plug-in */
} rt_iface_id_t;

/* Log levels of rt_core_api_t::log/logf/logv; any other value is debug. */
enum {
    RT_LOG_DEBUG = 0,
    RT_LOG_INFO = 2,
    RT_LOG_WARNING = 3,
    RT_LOG_CRITICAL = 4
};

/* Types of a plug-in setting and of the settings calls of rt_env_api_t. */
typedef enum rt_setting_type_t {
    RT_SETTING_INT = 0,    /* 32-bit int, 4 bytes */
    RT_SETTING_DOUBLE = 1, /* double, 8 bytes */
    RT_SETTING_STRING = 2, /* 8-bit text in the local code page */
    RT_SETTING_BOOL = 3    /* one byte, non-zero is true */
} rt_setting_type_t;

/* How iDevice::dev__init binds a unit. */
typedef enum rt_device_init_type_t {
    RT_DEVICE_INIT_TEST = 0,
    RT_DEVICE_INIT_WORK = 1,
    RT_DEVICE_INIT_AUTO = 2
} rt_device_init_type_t;

/* Result codes a plug-in hands to rt_flow_api_t::finished. */
enum {
    RT_FLOW_RESULT_DONE = 0,
    RT_FLOW_RESULT_ERROR = 2,
    RT_FLOW_RESULT_TERMINATED = 3
};

/* One setting the plug-in declares (iPlugin::get_settings). */
typedef struct rt_setting_t {
    const char* name;        /* key inside the plug-in's settings group (ASCII) */
    const char* description; /* text for people */
    int type;                /* rt_setting_type_t */
    const void* default_value; /* the default: int, double, text or one byte; may be null */
    int size;                /* text: default's length in bytes; 0 or -1: up to its NUL */
} rt_setting_t;

/* A node of the file list handed to iFlasher::start; the builder owns it. */
typedef struct flash_file_t {
    char* name;                /* NUL-terminated file name */
    char* data;                /* the file's bytes */
    int data_len;              /* length of data in bytes */
    int offset;                /* where the file goes */
    int size;                  /* size the file takes there */
    char* param;               /* role tag, NUL-terminated */
    struct flash_file_t* prev; /* null at the head */
    struct flash_file_t* next; /* null at the end */
} flash_file_t;

/* Flow callbacks that the starter of a long operation registers. */
typedef void (*tfn_rt_flow_progress)(uint8_t percent, rt_ctx_t ctx);
typedef void (*tfn_rt_flow_finished)(int result, rt_ctx_t ctx);
typedef int (*tfn_rt_flow_is_terminated)(rt_ctx_t ctx);

/* The plug-in's export. */
typedef const void* (*tfn_get_interface)(unsigned int id);
#define RT_GET_INTERFACE_SYMBOL "get_interface"

/* ------------------------------------------------------------------------
 * Host tables
 * --------------------------------------------------------------------- */

/* id 1: handed to iPlugin::init. */
typedef struct rt_core_api_t {
    const void* (*get_api)(unsigned int id);
    void (*log)(const char* text, int level, rt_ctx_t ctx);
    void (*logf)(int level, rt_ctx_t ctx, const char* format, ...) RT_PRINTF_FORMAT(3, 4);
    void (*logv)(int level, rt_ctx_t ctx, const char* format, va_list args) RT_PRINTF_FORMAT(3, 0);
    void (*sleep)(int ms);
    rt_bool_t (*is_expert_mode)(void);
    rt_bool_t (*malloc)(unsigned int size, void** pp);
    rt_bool_t (*mallocz)(unsigned int size, void** pp);
    void (*free)(const void* p);
    void (*memcpy)(void* dst, const void* src, unsigned int size);
    rt_bool_t (*os_cmd)(const char* cmd, const char* args, int* exit_code, char** out, char** err);
} rt_core_api_t;

/* id 2: the unit's pipes and ports by handle. */
typedef struct rt_port_api_t {
    rt_bool_t (*is_open)(rt_handle_t h);
    rt_bool_t (*open)(rt_handle_t h);
    rt_bool_t (*close)(rt_handle_t h);
    rt_bool_t (*set_baud_rate)(rt_handle_t h, unsigned int baud);
    rt_bool_t (*flush)(rt_handle_t h);
    rt_bool_t (*read)(rt_handle_t h, char* dst, int len, int* got, int timeout_ms);
    rt_bool_t (*read_any)(rt_handle_t h, char* dst, int len, int* got, int timeout_ms);
    rt_bool_t (*write)(rt_handle_t h, const char* data, int len, int* written);
} rt_port_api_t;

/* id 3: progress, completion and stop question of a long operation. */
typedef struct rt_flow_api_t {
    void (*progress)(uint8_t percent, rt_ctx_t ctx);
    void (*finished)(int result, rt_ctx_t ctx);
    int (*is_terminated)(rt_ctx_t ctx);
} rt_flow_api_t;

/* Path kinds of rt_env_api_t::get_path. */
enum {
    RT_PATH_APP = 0,
    RT_PATH_TMP = 1,
    RT_PATH_APPDATA = 2,
    RT_PATH_ETC = 3,
    RT_PATH_SCRIPTS = 4
};

/* id 4: settings, folders and the program's arguments. */
typedef struct rt_env_api_t {
    int (*setting_size)(const char* name, int type, rt_ctx_t ctx);
    rt_bool_t (*get_setting)(const char* name, void* dst, int dst_size, int* out_len, int type, rt_ctx_t ctx);
    rt_bool_t (*set_setting)(const char* name, const void* src, int size, int type, rt_ctx_t ctx);
    const char* (*get_path)(int kind);
    int (*arg_count)(void);
    const char* (*get_arg)(int index);
} rt_env_api_t;

/* id 7: self-contained helpers. */
typedef struct rt_utils_api_t {
    rt_bool_t (*uuencode)(const char* data, int len, void** out, int* out_len);
    rt_bool_t (*uudecode)(const char* text, int len, void** out, int* out_len);
    rt_bool_t (*str_to_uint)(const char* text, int len, int* out);
    uint16_t (*crc16)(const uint8_t* data, int len);
    uint16_t (*crc16_table)(const uint8_t* data, int len);
} rt_utils_api_t;

/* id 9: the context's private store of blocks by id. */
typedef struct rt_ctx_api_t {
    rt_bool_t (*get_data_size)(rt_ctx_t ctx, unsigned int id, unsigned int* size);
    rt_bool_t (*get_data)(rt_ctx_t ctx, unsigned int id, void* dst, unsigned int dst_size);
    rt_bool_t (*set_data)(rt_ctx_t ctx, unsigned int id, const void* src, unsigned int size);
    rt_bool_t (*clear)(rt_ctx_t ctx);
} rt_ctx_api_t;

/* id 10: named control lines of a port ("DTR", "RTS"). */
typedef struct rt_gpio_api_t {
    rt_bool_t (*get)(rt_handle_t h, const char* line, bool* state);
    rt_bool_t (*set)(rt_handle_t h, const char* line, rt_bool_t state);
} rt_gpio_api_t;

/* id 14: one context at a time holds a handle. */
typedef struct rt_sync_api_t {
    rt_bool_t (*lock)(rt_handle_t h, rt_ctx_t ctx, int timeout_ms);
    rt_bool_t (*unlock)(rt_handle_t h, rt_ctx_t ctx);
} rt_sync_api_t;

/* ------------------------------------------------------------------------
 * Plug-in tables
 * --------------------------------------------------------------------- */

/* id 5: the plug-in's base table. */
typedef struct iPlugin {
    const void* (*get_interface)(unsigned int id);
    const char* (*get_name)(void);
    const char* (*get_description)(void);
    rt_bool_t (*init)(rt_core_api_t* host, rt_ctx_t ctx);
    rt_bool_t (*deinit)(void);
    uint32_t (*get_version)(void);
    int (*get_settings)(const rt_setting_t** out);
    void (*get_build_info)(rt_build_info_t* out);
} iPlugin;

/* id 6: the plug-in's install run; slots 1 to 3 are unused. */
typedef struct iFlasher {
    rt_bool_t (*start)(rt_handle_t port, const char* device_type, flash_file_t* list, rt_ctx_t ctx);
    void (*reserved_1)(void);
    void (*reserved_2)(void);
    void (*reserved_3)(void);
} iFlasher;

/* id 12: the plug-in's Lua function list (a luaL_Reg array, null-ended). */
struct luaL_Reg;
typedef struct iLua {
    const struct luaL_Reg* (*get_functions)(void);
} iLua;

/* ids 8 and 16: tables the host only stores and hands out. */
typedef struct iConverter iConverter;
typedef struct iStend iStend;

/* id 15: device operations. Each takes the unit record by value and the
 * caller's context first and returns RT_TRUE on success. Texts returned
 * through char** are host-allocated; the caller frees them. */
typedef struct iDevice {
    rt_bool_t (*dev__init)(rt_io_device_t dev, rt_ctx_t ctx, int init_type);
    rt_bool_t (*dev__deinit)(rt_io_device_t dev, rt_ctx_t ctx);
    rt_bool_t (*cli_version__get)(rt_io_device_t dev, rt_ctx_t ctx, int* version, bool* is_new);
    rt_bool_t (*cli__command)(rt_io_device_t dev, rt_ctx_t ctx, const char* request, char** response, int mode,
                              int retries, int timeout_ms);
    rt_bool_t (*log__get_next_chunk)(rt_io_device_t dev, rt_ctx_t ctx, char** chunk, int timeout_ms);
    rt_bool_t (*gsm__info__get)(rt_io_device_t dev, rt_ctx_t ctx, char** iccid_era, char** iccid_telematic,
                                char** imei, bool* gprs_era, bool* voice_call_era);
    rt_bool_t (*gsm__sms__execute)(rt_io_device_t dev, rt_ctx_t ctx, const char* sms);
    rt_bool_t (*mqtt_token__set)(rt_io_device_t dev, rt_ctx_t ctx, const char* token);
    rt_bool_t (*board__type_and_version__get)(rt_io_device_t dev, rt_ctx_t ctx, char** text);
    rt_bool_t (*board__run_state__get)(rt_io_device_t dev, rt_ctx_t ctx, char** text);
    rt_bool_t (*board__wait_start)(rt_io_device_t dev, rt_ctx_t ctx, int timeout_ms);
    rt_bool_t (*board__run_mode__get)(rt_io_device_t dev, rt_ctx_t ctx, int* mode);
    rt_bool_t (*board__reset)(rt_io_device_t dev, rt_ctx_t ctx, bool with_boot, int delay);
    rt_bool_t (*accel__3d_position__calculate)(rt_io_device_t dev, rt_ctx_t ctx);
    rt_bool_t (*accel__3d_position__clear)(rt_io_device_t dev, rt_ctx_t ctx);
    rt_bool_t (*fs__file__get)(rt_io_device_t dev, rt_ctx_t ctx, const char* path, char** data, int* len);
    rt_bool_t (*fs__file__put)(rt_io_device_t dev, rt_ctx_t ctx, const char* path, const char* data, int len);
    rt_bool_t (*fs__file__delete)(rt_io_device_t dev, rt_ctx_t ctx, const char* path);
    rt_bool_t (*fs__folder__enum)(rt_io_device_t dev, rt_ctx_t ctx, const char* dir, char** listing);
    rt_bool_t (*fs__folder__delete)(rt_io_device_t dev, rt_ctx_t ctx, const char* dir);
    rt_bool_t (*fs__folder__create)(rt_io_device_t dev, rt_ctx_t ctx, const char* dir);
    rt_bool_t (*parameter__get)(rt_io_device_t dev, rt_ctx_t ctx, const char* name, char** value);
    rt_bool_t (*parameter__set)(rt_io_device_t dev, rt_ctx_t ctx, const char* name, const char* value);
    rt_bool_t (*parameter__check)(rt_io_device_t dev, rt_ctx_t ctx, const char* name, const char* value);
    rt_bool_t (*parameter__save)(rt_io_device_t dev, rt_ctx_t ctx);
    rt_bool_t (*parameter_files__put)(rt_io_device_t dev, rt_ctx_t ctx, param_file_t* list);
    rt_bool_t (*hw__check)(rt_io_device_t dev, rt_ctx_t ctx, bool* failed, char** message);
} iDevice;

RT_API_END

/* ------------------------------------------------------------------------
 * Layout checks
 * --------------------------------------------------------------------- */
#ifdef __cplusplus
#define RT_API_STATIC_ASSERT static_assert
#else
#define RT_API_STATIC_ASSERT _Static_assert
#endif

#define RT_API_PTR sizeof(void*)
#define RT_API_FN sizeof(void (*)(void))
#define RT_API_ROUND_UP(n, a) ((((n) + (a)-1) / (a)) * (a))
/* A table of n slots: no padding, last slot at (n - 1) pointers. */
#define RT_API_CHECK_TABLE(type, last, n)                                                             \
    RT_API_STATIC_ASSERT(sizeof(type) == (n)*RT_API_FN, #type " has " #n " slots");                   \
    RT_API_STATIC_ASSERT(offsetof(type, last) == ((n)-1) * RT_API_FN, #type "." #last " is the last slot")

RT_API_STATIC_ASSERT(sizeof(rt_bool_t) == 1, "rt_bool_t is one byte");
RT_API_STATIC_ASSERT(RT_API_FN == RT_API_PTR, "function and data pointers have one width");

RT_API_STATIC_ASSERT(offsetof(rt_setting_t, name) == 0, "rt_setting_t.name");
RT_API_STATIC_ASSERT(offsetof(rt_setting_t, description) == RT_API_PTR, "rt_setting_t.description");
RT_API_STATIC_ASSERT(offsetof(rt_setting_t, type) == 2 * RT_API_PTR, "rt_setting_t.type");
RT_API_STATIC_ASSERT(offsetof(rt_setting_t, default_value) == RT_API_ROUND_UP(2 * RT_API_PTR + 4, RT_API_PTR), "rt_setting_t.default_value");
RT_API_STATIC_ASSERT(offsetof(rt_setting_t, size) == RT_API_ROUND_UP(2 * RT_API_PTR + 4, RT_API_PTR) + RT_API_PTR,
                     "rt_setting_t.size");
RT_API_STATIC_ASSERT(sizeof(rt_setting_t) == RT_API_ROUND_UP(RT_API_ROUND_UP(2 * RT_API_PTR + 4, RT_API_PTR) + RT_API_PTR + 4, RT_API_PTR),
                     "rt_setting_t size");

RT_API_STATIC_ASSERT(offsetof(flash_file_t, name) == 0, "flash_file_t.name");
RT_API_STATIC_ASSERT(offsetof(flash_file_t, data) == RT_API_PTR, "flash_file_t.data");
RT_API_STATIC_ASSERT(offsetof(flash_file_t, data_len) == 2 * RT_API_PTR, "flash_file_t.data_len");
RT_API_STATIC_ASSERT(offsetof(flash_file_t, offset) == 2 * RT_API_PTR + 4, "flash_file_t.offset");
RT_API_STATIC_ASSERT(offsetof(flash_file_t, size) == 2 * RT_API_PTR + 8, "flash_file_t.size");
RT_API_STATIC_ASSERT(offsetof(flash_file_t, param) == RT_API_ROUND_UP(2 * RT_API_PTR + 12, RT_API_PTR), "flash_file_t.param");
RT_API_STATIC_ASSERT(offsetof(flash_file_t, prev) == RT_API_ROUND_UP(2 * RT_API_PTR + 12, RT_API_PTR) + RT_API_PTR,
                     "flash_file_t.prev");
RT_API_STATIC_ASSERT(offsetof(flash_file_t, next) == RT_API_ROUND_UP(2 * RT_API_PTR + 12, RT_API_PTR) + 2 * RT_API_PTR,
                     "flash_file_t.next");
RT_API_STATIC_ASSERT(sizeof(flash_file_t) == RT_API_ROUND_UP(2 * RT_API_PTR + 12, RT_API_PTR) + 3 * RT_API_PTR,
                     "flash_file_t size");

RT_API_CHECK_TABLE(rt_core_api_t, os_cmd, 11);
RT_API_CHECK_TABLE(rt_port_api_t, write, 8);
RT_API_CHECK_TABLE(rt_flow_api_t, is_terminated, 3);
RT_API_CHECK_TABLE(rt_env_api_t, get_arg, 6);
RT_API_CHECK_TABLE(rt_utils_api_t, crc16_table, 5);
RT_API_CHECK_TABLE(rt_ctx_api_t, clear, 4);
RT_API_CHECK_TABLE(rt_gpio_api_t, set, 2);
RT_API_CHECK_TABLE(rt_sync_api_t, unlock, 2);
RT_API_CHECK_TABLE(iPlugin, get_build_info, 8);
RT_API_CHECK_TABLE(iFlasher, reserved_3, 4);
RT_API_CHECK_TABLE(iLua, get_functions, 1);
RT_API_CHECK_TABLE(iDevice, hw__check, 27);

RT_API_STATIC_ASSERT(offsetof(rt_core_api_t, logf) == 2 * RT_API_FN, "rt_core_api_t.logf");
RT_API_STATIC_ASSERT(offsetof(rt_core_api_t, malloc) == 6 * RT_API_FN, "rt_core_api_t.malloc");
RT_API_STATIC_ASSERT(offsetof(rt_port_api_t, read) == 5 * RT_API_FN, "rt_port_api_t.read");
RT_API_STATIC_ASSERT(offsetof(rt_env_api_t, get_path) == 3 * RT_API_FN, "rt_env_api_t.get_path");
RT_API_STATIC_ASSERT(offsetof(iPlugin, init) == 3 * RT_API_FN, "iPlugin.init");
RT_API_STATIC_ASSERT(offsetof(iDevice, cli__command) == 3 * RT_API_FN, "iDevice.cli__command");
RT_API_STATIC_ASSERT(offsetof(iDevice, board__wait_start) == 10 * RT_API_FN, "iDevice.board__wait_start");
RT_API_STATIC_ASSERT(offsetof(iDevice, fs__file__put) == 16 * RT_API_FN, "iDevice.fs__file__put");
RT_API_STATIC_ASSERT(offsetof(iDevice, parameter__get) == 21 * RT_API_FN, "iDevice.parameter__get");

#undef RT_API_CHECK_TABLE
#undef RT_API_ROUND_UP
#undef RT_API_FN
#undef RT_API_PTR
#undef RT_API_STATIC_ASSERT

#endif /* ZANTOR_PLUGMAN_RT_PLUGIN_API_H */
