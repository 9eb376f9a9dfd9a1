#pragma once
// The flat functions through which a plug-in (or a Lua script) uses a
// channel handle. Each checks its handle and buffers, converts the handle to
// the face the operation needs, calls one device operation and hands back
// plain values. None of them throws or keeps state; they run on the
// caller's thread.
#include "port/rt_io_device.h"

namespace port {

rt_bool_t is_open(rt_handle_t h);
rt_bool_t open(rt_handle_t h);
rt_bool_t close(rt_handle_t h);
rt_bool_t set_baud_rate(rt_handle_t h, unsigned int baud);
rt_bool_t flush(rt_handle_t h);
// Result 1 with count 0 and a zeroed buffer: time-out; result 0: the device
// is unusable (the buffer is untouched).
rt_bool_t read(rt_handle_t h, char* dst, int length, int* received, int timeout_ms);
rt_bool_t read_any(rt_handle_t h, char* dst, int length, int* received, int timeout_ms);
rt_bool_t write(rt_handle_t h, const char* data, int length, int* written);
// How many writes and flushes a device refused on the calling thread so far.
// A refused write means the port is unusable (a unit that was pulled out),
// where a read that gives nothing means only that the unit said nothing. A
// caller that lends the port to a plug-in's command compares the count
// before and after the command to tell the two apart.
unsigned refusedSends();
void set_on_data_cb(rt_handle_t h, tfn_rt_serial_on_data cb);
rt_bool_t gpio_get(rt_handle_t h, const char* line, bool* state);
// Only a state of exactly 1 switches the line on.
rt_bool_t gpio_set(rt_handle_t h, const char* line, rt_bool_t state);
rt_bool_t i2c_read(rt_handle_t h, unsigned char address, char* dst, int length, int* received);
rt_bool_t i2c_write(rt_handle_t h, unsigned char address, const char* data, int length, int* written);

// Called for every handle that the unit-closing code releases, before the
// device object goes away; the plug-in host uses it to drop what it keeps
// per handle (its handle locks), so that a new device that happens to get
// the same address inherits nothing. One hook at a time; null removes it.
// Setting the hook waits until calls of the previous one have returned, so
// that whoever removes a hook can then tear down what it uses. A hook must
// not set the hook itself, and nobody may set it while holding a lock that
// the hook takes.
using HandleReleaseHook = void (*)(rt_handle_t);
void setHandleReleaseHook(HandleReleaseHook hook);
// Calls the installed hook with the handle; no hook or a null handle: does
// nothing. Safe from any thread.
void notifyHandleReleased(rt_handle_t h);

} // namespace port
