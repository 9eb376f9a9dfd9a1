#pragma once
// Rules on a unit's identification numbers: the board number, the factory
// number and the user number derived from it, the short factory code, and
// the old and new notations of the board type. Pure text functions; each
// reports a bad input by its result and one log line.
#include "devicelib/device_commands.h"

#include <QString>

namespace devicelib::utils {

// Outputs are written only on success.
bool parseBoardNumber(const QString& bn, QString& platform, QString& outBTRaw, QString& boardType,
                      QString& boardSerial, QString& bom);
// A 13-character number must end in its EAN-13 check digit; 12 characters
// pass unchecked (with a warning).
bool checkNumbersCRC(const QString& number);
// An IMEI read from a unit: up to 15 decimal digits whose zero-padded
// 15-digit form ends in its Luhn check digit and is not all zeros (what a
// module whose IMEI was never written answers). Neither the CLI text nor
// the CAN answer carries a check of its own, so this is what tells a number
// the unit gave from one damaged on the way. Logs nothing: each road
// reports a failed read in its own words.
bool isValidImei(const QString& imei);
// "7.18.513" -> "02.50.13.00"; empty when the board type is unknown.
QString makeNewBoardType(const QString& oldBoardType);
// A factory number as a unit may report it: at least one character, each
// an ASCII letter or digit. Any length passes (the user number judges it).
bool isValidFactoryNumber(const QString& factoryNumber);
// Characters 2 to 4 and 6 to 11 of a 12-character factory number.
QString makeNewUserNumber(const QString& factoryNumber);
// "XA" + four base-34 symbols -> "990000" + the value (at least six digits).
sStringAnswer parseOstrelNumber(const QString& code);

} // namespace devicelib::utils
