#pragma once
// Runs one operating-system program to its end and returns its exit code and
// its output, decoded from code page 866 (the DOS Cyrillic code page). Every
// run is logged in detail. Offered to plug-ins through the host's core table
// as rt_os_cmd.
#include <QString>

namespace rt_process {

struct sOsCmdResult {
    int exitCode = -1;   // the caller sets -1 before the call
    QString stdOut;      // standard output, decoded from code page 866
    QString stdErr;      // error output, decoded the same way
};

// Runs `program` with `args`, the complete argument part of its command line
// (passed on as the platform's native argument string; here it is split into
// arguments the way the platform's start-up would, never through a shell).
// A bare program name (no folder in it) is looked for in the program's own
// folder first, then along the search path. Waits without time limit. True when the program ended normally, whatever its
// exit code; false when it crashed or could not be started.
bool osCmd(const QString& program, const QString& args, sOsCmdResult& result);

} // namespace rt_process

// The core table's operating-system command entry, for plug-ins: cmd and args
// as UTF-8 (args may be null). On success stores the exit code and new
// zero-terminated blocks of the output texts in the local 8-bit encoding
// (null for an empty text), each owned by the caller and released with the
// host's free; every out-parameter may be null. Returns 1 on success, 0 when
// the command is null, crashed or could not be started (out-parameters then
// stay untouched). The result is the one-byte truth value of the plug-in
// contract.
unsigned char rt_os_cmd(const char* cmd, const char* args, int* exit_code, char** out, char** err);
