/*
 * Finds an adapter's library by name, resolves its eight entry points into sRP1210Api and turns
 * the adapter's error codes into text. loadRP1210Api gets the file from rp1210LibraryFile, fills
 * the slots in the order of kEntryPoints and asks for the versions only when none is missing.
 * After a failed load the structure may be partly filled, so a slot is usable only after a true
 * result or a null check, as rp1210ErrorString does for the one it calls.
 */
#include "devicelib/rp1210_api.h"

#include "runtime/log_prefix.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <cstring>

namespace {

#if defined(_WIN32)
const char kLibrarySuffix[] = ".dll";
#else
const char kLibrarySuffix[] = ".so";
#endif

// The position in this list is the link to the slots: loadRP1210Api casts entry 0 to
// clientConnect, entry 3 to readMessage and so on, so reordering here would call functions through
// the wrong signature.
const char* const kEntryPoints[] = {
    "RP1210_ClientConnect", "RP1210_ClientDisconnect", "RP1210_SendMessage", "RP1210_ReadMessage",
    "RP1210_SendCommand",   "RP1210_ReadVersion",      "RP1210_GetErrorMsg", "RP1210_GetHardwareStatus",
};

// The length is bounded by the buffer size, so text that fills the buffer without a zero is not
// read past its end.
QString textUpToZero(const char* buffer, int size)
{
    return QString::fromLatin1(buffer, int(strnlen(buffer, size_t(size))));
}

} // namespace

namespace devicelib {

QString rp1210LibraryFile(const QString& adapter, const QString& programFolder)
{
    if (adapter.isEmpty() || adapter.contains(QLatin1Char('/')) || adapter.contains(QLatin1Char('\\'))
        || adapter.contains(QLatin1String("..")))
        return QString();
    const QString fileName = adapter + QLatin1String(kLibrarySuffix);
    if (!programFolder.isEmpty()) {
        const QString inFolder = QDir(programFolder).absoluteFilePath(fileName);
        if (QFileInfo(inFolder).isFile())
            return inFolder;
    }
    // A bare name makes the loader use the system's search, which does not
    // include the working folder.
    return fileName;
}

} // namespace devicelib

bool loadRP1210Api(const QString& adapter, sRP1210Api* api)
{
    if (!api)
        return false;
    *api = sRP1210Api();
    const QString file = devicelib::rp1210LibraryFile(adapter, QCoreApplication::applicationDirPath());
    qDebug().noquote() << "Using RP1210 lib:" << adapter + QLatin1String(kLibrarySuffix);
    // All null from the start, so a refused name runs through the same assignments and ends with
    // empty slots and a false result.
    void* entryPoints[8] = {};
    if (file.isEmpty()) {
        qCritical().noquote() << RT_LOG_PREFIX << "Adapter library name refused:" << adapter;
    } else {
        // The QLibrary destructor does not unload the library, so the pointers stay valid after
        // this block; an explicit unload would leave them dangling.
        QLibrary library(file);
        for (int i = 0; i < 8; ++i)
            entryPoints[i] = reinterpret_cast<void*>(library.resolve(kEntryPoints[i]));
    }
    api->clientConnect = reinterpret_cast<fxRP1210ClientConnect>(entryPoints[0]);
    api->clientDisconnect = reinterpret_cast<fxRP1210ClientDisconnect>(entryPoints[1]);
    api->sendMessage = reinterpret_cast<fxRP1210SendMessage>(entryPoints[2]);
    api->readMessage = reinterpret_cast<fxRP1210ReadMessage>(entryPoints[3]);
    api->sendCommand = reinterpret_cast<fxRP1210SendCommand>(entryPoints[4]);
    api->readVersion = reinterpret_cast<fxRP1210ReadVersion>(entryPoints[5]);
    api->getErrorMsg = reinterpret_cast<fxRP1210GetErrorMsg>(entryPoints[6]);
    api->getHardwareStatus = reinterpret_cast<fxRP1210GetHardwareStatus>(entryPoints[7]);

    bool all = true;
    for (void* slot : entryPoints)
        all = all && slot;
    if (all) {
        char dllMajor[16] = {}, dllMinor[16] = {}, apiMajor[16] = {}, apiMinor[16] = {};
        api->readVersion(dllMajor, dllMinor, apiMajor, apiMinor);
        qDebug().noquote() << QStringLiteral("DLL version: %1.%2").arg(textUpToZero(dllMajor, 16), textUpToZero(dllMinor, 16));
        qDebug().noquote() << QStringLiteral("API version: %1.%2").arg(textUpToZero(apiMajor, 16), textUpToZero(apiMinor, 16));
    } else {
        for (int i = 0; i < 8; ++i)
            if (!entryPoints[i])
                qDebug().noquote() << "Failed to resolve:" << kEntryPoints[i];
    }
    qDebug().noquote() << "API resolve result:" << (all ? "true" : "false");
    return all;
}

QString rp1210ErrorString(int16_t code, const sRP1210Api& api)
{
    if (!api.getErrorMsg)
        return QString();
    char buffer[1024];
    std::memset(buffer, 0, sizeof buffer);
    const int16_t result = api.getErrorMsg(code, buffer);
    if (result != 0) {
        qCritical().noquote() << RT_LOG_PREFIX << "Error translation failed:" << result;
        return QString();
    }
    // Filled in one pass: the adapter's text may hold marks like "%2" itself.
    return QStringLiteral("%1 (%2)").arg(textUpToZero(buffer, int(sizeof buffer)), QString::number(code));
}
