#pragma once
// What every harness shares: a quiet start (the parsers log every refusal,
// and a log line per input would slow the fuzzer down a hundredfold) and a
// check that turns a broken promise into a finding, as a crash would be.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

namespace fuzz {

// Drops Qt's log output (and the runtime logger's, which goes through it)
// and makes a QCoreApplication for code that needs one. Call from
// LLVMFuzzerInitialize; more than once is harmless.
void quietStart();

// The fuzzer's bytes as a QByteArray (a deep copy: the parsers may keep it).
inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

// A folder of this process's own under `base`, made on the first call.
// libFuzzer ends a run without running destructors, so a temporary folder
// would stay behind; instead each call of a new process first removes the
// folders that processes of this user left that no longer run.
QString scratchFolder(const QString& base);

// Prints what was expected and aborts, which libFuzzer reports as a
// finding with the input that caused it.
[[noreturn]] void fail(const char* file, int line, const char* what);

} // namespace fuzz

// A property the harness checks beyond "no crash".
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::fuzz::fail(__FILE__, __LINE__, #condition);                                                              \
    } while (false)
