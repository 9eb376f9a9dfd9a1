#pragma once
// Display texts of the vehicle class and the fuel type as the result report
// holds them (a code or a number), translated with the context QObject, and
// the names of the unit initialisation types.
#include "plugman/rt_plugin_api.h"

#include <QString>

namespace devicelib {

QString vehicleTypeText(const QString& code);
QString vehicleTypeTextByIndex(unsigned int number);
QString fuelTypeText(const QString& code);
QString fuelTypeCode(unsigned int mask);
QString initTypeName(rt_device_init_type_t type);

} // namespace devicelib
