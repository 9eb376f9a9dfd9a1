// Last-error codes, their English system texts and the errno mapping.
#include "compat/win32/windows_comm.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Each thread has its own copy, starting at ERROR_SUCCESS, so a failure on one thread cannot
// overwrite the code another thread is about to read.
thread_local DWORD lastError = ERROR_SUCCESS;

struct MessageText {
    DWORD code;
    // Ends in CR LF, which FormatMessageA copies and counts, so a caller that wants a bare line
    // has to trim it.
    const char* text;
};

// The texts the target's system gives in English (United States).
const MessageText systemMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_DEV_NOT_EXIST, "The specified network resource or device is no longer available.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_BUSY, "The requested resource is in use.\r\n"},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state.\r\n"},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress.\r\n"},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired.\r\n"},
};

} // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD errorCode)
{
    lastError = errorCode;
}

// Looks messageId up in systemMessages and returns the text's length without the terminator, or 0
// with the reason left in lastError. Success leaves lastError as it was. The unnamed source,
// language and argument parameters have no effect.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument would really be the address of a
    // pointer, so copying text into it would overwrite that pointer; the flag is refused before
    // any write.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const MessageText& message : systemMessages) {
        if (message.code != messageId)
            continue;
        const std::size_t length = std::strlen(message.text);
        // size must cover the terminator too: "Access is denied." plus CR LF is 19 characters, so
        // 20 is enough and returns 19, while 19 fails with the buffer untouched.
        if (length + 1 > size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buffer, message.text, length + 1);
        return static_cast<DWORD>(length);
    }
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace compat::win32 {

// Only translates; lastError stays unchanged until the result is passed to SetLastError. Several
// errno values share one code, so the mapping cannot be reversed. Every code returned here has an
// entry in systemMessages; a new one needs its own, or FormatMessageA fails with
// ERROR_MR_MID_NOT_FOUND.
DWORD errorFromErrno(int error)
{
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY: // a port in use is "access denied" on the target
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENXIO:
    case ENODEV:
        return ERROR_DEV_NOT_EXIST;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOTTY:
    case ENOSYS:
    // On Linux ENOTSUP has the same value as EOPNOTSUPP, so a separate case for it would not
    // compile there.
    case EOPNOTSUPP:
        return ERROR_INVALID_FUNCTION;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case ECANCELED:
        return ERROR_OPERATION_ABORTED;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    // Negated errno values land here as well: -ENOENT gives ERROR_GEN_FAILURE, not
    // ERROR_FILE_NOT_FOUND.
    default: // EIO and anything else the device reports
        return ERROR_GEN_FAILURE;
    }
}

} // namespace compat::win32
