#pragma once
// The main program's side of a unit's command line: each operation calls one
// slot of the device plug-in's iDevice table (or sends one command text) on
// the caller's thread and turns the result into a plain value. Stateless;
// any thread may call them. A slot succeeds only when it returns exactly 1;
// every text a plug-in hands back is released here with free().
#include "plugman/rt_plugin_api.h"
#include "port/device_records.h"

#include <QString>

namespace devicelib {

struct sStringAnswer {
    bool ok = false;
    QString text;
    // Not ok because the port refused the command's bytes: the unit is
    // unreachable (pulled out), not merely silent or busy.
    bool portRefused = false;
};

struct sCliVersionAnswer {
    bool ok = false;
    int version = -1;
    bool isNewFirmware = false;
};

struct sGSMInfo {
    QString iccidEra;
    QString iccidTelematic;
    QString imei;
    bool gprsEra = false;
    bool voiceCallEra = false;
};

// Sends one command (mode 0: write, then read the answer). `logText`, when
// not empty, stands for the command in the log lines: a command that carries
// a secret passes a text without it.
sStringAnswer makeCliCommand(const QString& command, const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx,
                             int tm, int retry_cnt, const QString& logText = QString());

sCliVersionAnswer getCliVersion(const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx);

// Splits a new-dialect answer ("value", then the line "NVR: STATUS.") and is
// true only for the status "OK". With `hideValue` the failure line leaves
// the value out.
bool checkNewCLIAnswer(const QString& answer, QString& status, QString& value, bool hideValue = false);
// As checkNewCLIAnswer; `oneLine` tells whether the part before the status
// line is one line (a blank line beside another counts), as a value that
// stands on a line of its own must be.
bool checkNewCLIValue(const QString& answer, QString& status, QString& value, bool& oneLine);

bool getBoardTypeAndVersion(QString& boardTypeAndVersion, bool& hasBoardTypeCommand, const rt_io_device_t& device,
                            iDevice* iface, rt_ctx_t ctx, int cliVersion);

// Blocks for up to three minutes while the plug-in waits for the unit.
bool checkDeviceStartByCLI(const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx);

bool getGSMInfo(sGSMInfo& info, const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx);

bool restartDeviceByCLI(const rt_io_device_t& device, iDevice* iface, bool withBoot, int delay, rt_ctx_t ctx);
// For a unit that is not open yet: opens it, resets it, closes it (200 ms).
bool restartDeviceByCLI(port::sIODevice& unit, bool withBoot, int delay, rt_ctx_t ctx);

sStringAnswer getParamByCLI(const rt_io_device_t& device, iDevice* iface, const QString& name, rt_ctx_t ctx);
sStringAnswer getFirmwareDateByCLI(const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx, bool dottedName);
bool setParamByCLI(const rt_io_device_t& device, iDevice* iface, const QString& name, const QString& value,
                   rt_ctx_t ctx);
// Asks the unit whether it holds `value` for `name` (false also when it
// does not answer).
bool checkParamByCLI(const rt_io_device_t& device, iDevice* iface, const QString& name, const QString& value,
                     rt_ctx_t ctx);
bool make3DPosCalsByCLI(const rt_io_device_t& device, iDevice* iface, rt_ctx_t ctx);

} // namespace devicelib
