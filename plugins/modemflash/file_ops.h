#pragma once
// File and folder operations on the unit behind the LTE module: reads and
// writes over the debug bridge or NV_FTP (the road fixed at init), the rest
// over the debug bridge, with the read-only remount bracket around changes.
#include "plugman/rt_plugin_api.h"

#include <string>
#include <vector>

struct mount_point_t {
    std::string point;
    bool read_only;
};

rt_bool_t transfer__file_get(rt_io_device_t dev, rt_ctx_t ctx, const char* path, char** data, int* len, bool report);
rt_bool_t transfer__file_put(rt_io_device_t dev, rt_ctx_t ctx, const char* path, const char* data, int len,
                             bool report, bool remount);

bool adb__file__pull(const char* path, char** data, int* len, rt_ctx_t ctx);
bool adb__file__push(const char* path, const char* data, int len, rt_ctx_t ctx);
bool adb__file__delete(const char* path, rt_ctx_t ctx);
bool adb__folder__list(const char* folder, char** listing, rt_ctx_t ctx);
bool adb__folder__delete(const char* folder, rt_ctx_t ctx);
bool adb__folder__create(const char* folder, rt_ctx_t ctx);

bool adb__mount__list(std::vector<mount_point_t>& list);
// The mount points of the module's mount list, in its order.
std::vector<mount_point_t> mount__list__parse(const std::string& output);
// The folder listing made of the module's stat lines (name*kind*size*time).
std::string stat__listing(const std::string& output);
bool list__find_by_substr(const std::vector<mount_point_t>& list, const char* path, bool* ro, std::string* point);
bool adb__remount__rw(const char* path);
bool adb__remount__ro(const char* path);
bool adb__remount(const std::string& point, bool rw);

// The iDevice slots.
rt_bool_t mf__fs__file__get(rt_io_device_t dev, rt_ctx_t ctx, const char* path, char** data, int* len);
rt_bool_t mf__fs__file__put(rt_io_device_t dev, rt_ctx_t ctx, const char* path, const char* data, int len);
rt_bool_t mf__fs__file__delete(rt_io_device_t dev, rt_ctx_t ctx, const char* path);
rt_bool_t mf__fs__folder__enum(rt_io_device_t dev, rt_ctx_t ctx, const char* dir, char** listing);
rt_bool_t mf__fs__folder__delete(rt_io_device_t dev, rt_ctx_t ctx, const char* dir);
rt_bool_t mf__fs__folder__create(rt_io_device_t dev, rt_ctx_t ctx, const char* dir);

// finished(result) through the flow table, when one is bound.
void flow__finished(int result, rt_ctx_t ctx);
void flow__progress(int percent, rt_ctx_t ctx);
