/*
 * Runs an external program to its end, with its output sent to a file, on Windows through
 * CreateProcessW and elsewhere through posix_spawn. Both versions log the command, wire up the
 * standard streams, start the child and block until it exits. The result only tells whether the
 * child could be started; its exit code is not passed on, so a caller has to judge success from
 * the output file.
 */
#include "plugins/modemflash/launcher.h"

#include "plugins/framework/host_tables.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;
#endif

namespace {

std::string printable(const launch_t& cmd)
{
    // This text is for the log only: the child gets its arguments from the platform code below,
    // and the program and output file stand here unquoted.
    std::string line = cmd.program;
    for (const auto& a : cmd.args)
        line += " " + launch__sh_quote(a);
    if (!cmd.output_file.empty())
        line += " > " + cmd.output_file;
    return line;
}

} // namespace

// Within single quotes a POSIX shell takes everything literally except the quote itself, which is
// written by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'. Empty text
// gives '', still one argument.
std::string launch__sh_quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string launch__win_quote_arg(const std::string& arg)
{
    // An empty argument must go on to be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    // Backslashes are held back until the next character shows whether they need doubling: a\"b
    // gives a\\\"b inside the quotes, while the one in a\b c stays single.
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled and the quote escaped.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string launch__win_command_line(const std::string& program, const std::vector<std::string>& args)
{
    // The program name is parsed by other rules (no escapes): quote it whole.
    std::string line = "\"" + program + "\"";
    for (const auto& a : args)
        line += " " + launch__win_quote_arg(a);
    return line;
}

#ifdef _WIN32

const char* const launch__exe_suffix = ".exe";
const char* const launch__script_suffix = ".bat";
const char* const launch__script_runner = "";

namespace {

std::wstring wide(const std::string& s)
{
    // MultiByteToWideChar rejects a length of zero, so empty text is answered here.
    if (s.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

} // namespace

bool launch__run(const launch_t& cmd)
{
    fw_log(RT_LOG_DEBUG, "Start execution: %s", printable(cmd).c_str());
    // The TRUE makes the output handle inheritable; without it the child could not write to the
    // file.
    SECURITY_ATTRIBUTES sa {sizeof sa, nullptr, TRUE};
    HANDLE out = INVALID_HANDLE_VALUE;
    if (!cmd.output_file.empty())
        out = CreateFileW(wide(cmd.output_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi {};
    // CreateProcessW may modify the command line, so it needs a writable buffer of its own.
    std::wstring line = wide(launch__win_command_line(cmd.program, cmd.args));
    const BOOL ok = CreateProcessW(wide(cmd.program).c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                   nullptr, cmd.work_dir.empty() ? nullptr : wide(cmd.work_dir).c_str(), &si, &pi);
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (!ok) {
        fw_log(RT_LOG_CRITICAL, "Can't start %s: %lu", cmd.program.c_str(), GetLastError());
        return false;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    fw_log(RT_LOG_DEBUG, "execution complete...");
    return true;
}

#else

const char* const launch__exe_suffix = "";
const char* const launch__script_suffix = ".sh";
const char* const launch__script_runner = "/bin/sh";

bool launch__run(const launch_t& cmd)
{
    fw_log(RT_LOG_DEBUG, "Start execution: %s", printable(cmd).c_str());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const char* out = cmd.output_file.empty() ? "/dev/null" : cmd.output_file.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order added: stderr copies descriptor 1 after that has been opened,
    // and a relative output path is resolved before the directory change below.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cmd.work_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cmd.work_dir.c_str());
    // The pointers borrow from cmd, and the list must end with a null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(cmd.program.c_str()));
    for (const auto& a : cmd.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cmd.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself.
    if (rc != 0) {
        fw_log(RT_LOG_CRITICAL, "Can't start %s: %s", cmd.program.c_str(), std::strerror(rc));
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated so that the child is reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    fw_log(RT_LOG_DEBUG, "execution complete...");
    return true;
}

#endif
