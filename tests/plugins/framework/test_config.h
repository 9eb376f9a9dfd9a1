#pragma once
// The plug-in constants of the test executable, switchable between the two
// flasher flavours (pin tables, transfer roads, init rules).
#include "plugins/framework/plugin_config.h"

namespace testcfg {

plugin_config_t& config();
void useGnssFlavour();
void useModemFlavour();

} // namespace testcfg
