#pragma once
// Binding of an RP1210 CAN adapter library at run time. The run's CAN road
// and the settings dialog's test connection reach the adapter only through
// the eight entry points of sRP1210Api. The library stays loaded once bound.
#include <QString>
#include <cstdint>

#if defined(_WIN32)
#define ZANTOR_RP1210_CALL __stdcall
#else
#define ZANTOR_RP1210_CALL
#endif

extern "C" {
typedef int16_t(ZANTOR_RP1210_CALL* fxRP1210ClientConnect)(void* hwnd, int16_t deviceId, const char* protocol,
                                                           int32_t txBufferSize, int32_t rxBufferSize,
                                                           int16_t isAppPacketizing);
typedef int16_t(ZANTOR_RP1210_CALL* fxRP1210ClientDisconnect)(int16_t clientId);
typedef int16_t(ZANTOR_RP1210_CALL* fxRP1210SendMessage)(int16_t clientId, char* message, int16_t messageSize,
                                                         int16_t notifyStatusOnTx, int16_t blockOnSend);
typedef int16_t(ZANTOR_RP1210_CALL* fxRP1210ReadMessage)(int16_t clientId, char* message, int16_t bufferSize,
                                                         int16_t blockOnRead);
typedef int16_t(ZANTOR_RP1210_CALL* fxRP1210SendCommand)(int16_t commandNumber, int16_t clientId, char* clientCommand,
                                                         int16_t messageSize);
typedef void(ZANTOR_RP1210_CALL* fxRP1210ReadVersion)(char* dllMajor, char* dllMinor, char* apiMajor,
                                                      char* apiMinor);
typedef int16_t(ZANTOR_RP1210_CALL* fxRP1210GetErrorMsg)(int16_t errorCode, char* message);
typedef int16_t(ZANTOR_RP1210_CALL* fxRP1210GetHardwareStatus)(int16_t clientId, char* info, int16_t infoSize,
                                                               int16_t blockOnRequest);
}

struct sRP1210Api {
    fxRP1210ClientConnect clientConnect = nullptr;
    fxRP1210ClientDisconnect clientDisconnect = nullptr;
    fxRP1210SendMessage sendMessage = nullptr;
    fxRP1210ReadMessage readMessage = nullptr;
    fxRP1210SendCommand sendCommand = nullptr;
    fxRP1210ReadVersion readVersion = nullptr;
    fxRP1210GetErrorMsg getErrorMsg = nullptr;
    fxRP1210GetHardwareStatus getHardwareStatus = nullptr;
};

// Binds the library named `adapter` and fills all eight slots (null for a
// missing entry point). True only when every entry point was found. A name
// that holds a path separator or ".." is refused without loading anything.
bool loadRP1210Api(const QString& adapter, sRP1210Api* api);

// The adapter's own text for an RP1210 error code as "%1 (%2)"; empty when
// the adapter cannot translate it.
QString rp1210ErrorString(int16_t code, const sRP1210Api& api);

namespace devicelib {
// The file that loadRP1210Api loads for `adapter`: the library in `programFolder`
// when it is there, else the bare file name for the system's library search.
// Empty when the name is refused.
QString rp1210LibraryFile(const QString& adapter, const QString& programFolder);
} // namespace devicelib
