/* The records that name a unit to a plug-in. Plug-ins are built separately
 * and get rt_io_device_t by value, so its layout is binding: device_id[32],
 * then the eight handles in this order. On the 32-bit target the record is
 * 64 bytes; the checks below follow the pointer width.
 *
 * Plain C and C++: no Qt here. In C++ a handle points to the device's
 * rt::iAbstractIODevice part; in C it is an opaque pointer of the same size. */
#ifndef ZANTOR_PORT_RT_IO_DEVICE_H
#define ZANTOR_PORT_RT_IO_DEVICE_H

#include <stddef.h>

#ifdef __cplusplus
namespace rt {
class iAbstractIODevice;
}
typedef rt::iAbstractIODevice* rt_handle_t;
#define RT_IO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
typedef struct rt_abstract_io_device_opaque* rt_handle_t;
#define RT_IO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The one-byte truth value of the plug-in contract: 1 true, 0 false. */
#ifndef RT_BOOL_T_DEFINED
#define RT_BOOL_T_DEFINED
typedef unsigned char rt_bool_t;
#endif

/* Data-arrival callback; its argument is the device that has data. */
typedef void (*tfn_rt_serial_on_data)(void* device);

typedef struct rt_io_device_t {
    char device_id[32]; /* wrap kind, else kind; NUL-terminated, zero-padded */
    rt_handle_t h_cli;
    rt_handle_t h_ftp;
    rt_handle_t h_log;
    rt_handle_t h_nmea;
    rt_handle_t h_audio;
    rt_handle_t h_raw;
    rt_handle_t h_at;
    rt_handle_t h_auto_tests;
} rt_io_device_t;

RT_IO_STATIC_ASSERT(sizeof(rt_handle_t) == sizeof(void*), "a handle is one pointer");
RT_IO_STATIC_ASSERT(offsetof(rt_io_device_t, device_id) == 0, "device_id first");
RT_IO_STATIC_ASSERT(offsetof(rt_io_device_t, h_cli) == 32 + 0 * sizeof(void*), "h_cli");
RT_IO_STATIC_ASSERT(offsetof(rt_io_device_t, h_ftp) == 32 + 1 * sizeof(void*), "h_ftp");
RT_IO_STATIC_ASSERT(offsetof(rt_io_device_t, h_log) == 32 + 2 * sizeof(void*), "h_log");
RT_IO_STATIC_ASSERT(offsetof(rt_io_device_t, h_nmea) == 32 + 3 * sizeof(void*), "h_nmea");
RT_IO_STATIC_ASSERT(offsetof(rt_io_device_t, h_audio) == 32 + 4 * sizeof(void*), "h_audio");
RT_IO_STATIC_ASSERT(offsetof(rt_io_device_t, h_raw) == 32 + 5 * sizeof(void*), "h_raw");
RT_IO_STATIC_ASSERT(offsetof(rt_io_device_t, h_at) == 32 + 6 * sizeof(void*), "h_at");
RT_IO_STATIC_ASSERT(offsetof(rt_io_device_t, h_auto_tests) == 32 + 7 * sizeof(void*), "h_auto_tests");
RT_IO_STATIC_ASSERT(sizeof(rt_io_device_t) == 32 + 8 * sizeof(void*), "64 bytes with 32-bit pointers");

#undef RT_IO_STATIC_ASSERT

#endif /* ZANTOR_PORT_RT_IO_DEVICE_H */
