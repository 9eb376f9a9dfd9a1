#pragma once
// A parameter set sent as a whole with its manifest: staged beside the
// current set with the id one higher, or straight into the current set.
#include "plugman/rt_plugin_api.h"

bool parameter_files__upload(rt_io_device_t dev, rt_ctx_t ctx, param_file_t* list, bool report, bool current);
rt_bool_t mf__parameter_files__put(rt_io_device_t dev, rt_ctx_t ctx, param_file_t* list);
