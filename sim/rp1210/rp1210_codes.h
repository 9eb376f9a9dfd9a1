/*
 * Gives the adapter's exported functions one shared set of numbers: RP1210_SendCommand switches on
 * the commands, the functions return the errors, and RP1210_GetErrorMsg searches the text table.
 */
#pragma once
// RP1210 command numbers and error codes our adapter library knows, with the
// error texts RP1210_GetErrorMsg hands out.
#include <cstdint>

namespace rp1210 {

// Needs 16 bits, as the last number, 256, is beyond a byte.
enum eCommand : int16_t {
    kCmdSetAllFiltersToPass = 3,
    kCmdSetJ1939Filters = 4,
    kCmdSetMessageReceive = 18,
    kCmdProtectJ1939Address = 19,
    kCmdSetCanBitRate = 47,
    kCmdSetBlockingTimeout = 215,
    kCmdVendorAutoResetOnBusOff = 256,
};

// All lie above the highest client id, 15, so one return value can carry either.
enum eError : int16_t {
    kErrInvalidClientId = 129,
    kErrClientAreaFull = 131,
    kErrInvalidProtocol = 136,
    kErrMessageTooLong = 141,
    kErrHardwareNotResponding = 142,
    kErrCommandNotSupported = 143,
    kErrInvalidCommand = 144,
    kErrConnectNotAllowed = 149,
    kErrCodeNotFound = 154,
    kErrMessageNotSent = 193,
};

struct sErrorText {
    int16_t code;
    const char* text;
};

// An error without a row here has no text to hand out. kErrCodeNotFound has none, so asking for it
// returns that same code.
const sErrorText kErrorTexts[] = {
    {kErrInvalidClientId, "ERR_INVALID_CLIENT_ID"},
    {kErrClientAreaFull, "ERR_CLIENT_AREA_FULL"},
    {kErrInvalidProtocol, "ERR_INVALID_PROTOCOL"},
    {kErrMessageTooLong, "ERR_MESSAGE_TOO_LONG"},
    {kErrHardwareNotResponding, "ERR_HARDWARE_NOT_RESPONDING"},
    {kErrCommandNotSupported, "ERR_COMMAND_NOT_SUPPORTED"},
    {kErrInvalidCommand, "ERR_INVALID_COMMAND"},
    {kErrConnectNotAllowed, "ERR_CONNECT_NOT_ALLOWED"},
    {kErrMessageNotSent, "ERR_MESSAGE_NOT_SENT"},
};

} // namespace rp1210
