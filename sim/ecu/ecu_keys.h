#pragma once
// The keys the ECU expects for its seeds, one per security-access mode.
// Written apart from the tool's own computation on purpose, so that the
// tests compare two implementations.
#include "sim/ecu/ecu_scenario.h"

#include <cstdint>
#include <vector>

namespace simecu {

// The key bytes expected for `seed` in `mode`; empty for an unknown mode or
// missing constants.
std::vector<uint8_t> expectedKey(int mode, const std::vector<uint8_t>& seed, const sSecurityConstants& constants);

} // namespace simecu
