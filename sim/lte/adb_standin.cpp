// A stand-in for the debug-bridge tool: it plays the LTE module in a state
// folder named by ZANTOR_LTE_STATE and prints the texts the real tool
// prints. State folder:
//   fs/            the module's file system (module paths map inside)
//   mounts         "<mount point> ro|rw" per line
//   adb_off        the module's debug bridge is switched off
//   absent         number of device lists that still miss the module
//   reboot_absent  what "reboot" writes to absent (default 2)
//   ps, dmesg      the process list and the kernel log
//   ctime          a fixed status-change time for stat (else the real one)
//   fail/push, fail/rm   failures on demand
// Written: calls.log (each argument list), shell.log (each shell text's
// words), killed (one pid a line), reboots (one line per reboot), run_mode
// (the mode the marker file gave at the last reboot).
#include "sim/lte/sh_words.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sim::lte::sShToken;

namespace {

const char* const kSerial = "0123456789ABCDEF";
fs::path g_state;
std::string g_out; // what the command prints (stdout and stderr alike)

// A file that does not exist reads as an empty string, which the callers count on for optional
// state such as mounts, ctime and reboot_absent.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& text, bool append = false)
{
    std::ofstream out(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
}

// Appends one record: the number of words on a line, then for each word its length in bytes on a
// line and the word itself. {"push", "a"} becomes "2", "4", "push", "1", "a", one per line. The
// lengths let a word hold blanks or line breaks and still be read back exactly, so
// cLteState::records must keep to the same layout.
void record(const fs::path& file, const std::vector<std::string>& words)
{
    std::string rec = std::to_string(words.size()) + "\n";
    for (const auto& w : words)
        rec += std::to_string(w.size()) + "\n" + w + "\n";
    writeFile(g_state / file, rec, true);
}

// Asking has a side effect: while absent holds a positive count, each call takes one off it. With
// "2" there, two calls return false and leave "1" and then "0", and the third returns true. Call
// it once per tool run, or the countdown goes faster than the caller expects.
bool present()
{
    // Tested first, so the countdown stands still while the debug bridge is off.
    if (fs::exists(g_state / "adb_off"))
        return false;
    const fs::path absent = g_state / "absent";
    if (fs::exists(absent)) {
        const int n = std::atoi(readFile(absent).c_str());
        if (n > 0) {
            writeFile(absent, std::to_string(n - 1));
            return false;
        }
    }
    return true;
}

// --- the module's file system ---------------------------------------------

std::string g_cwd = "/";

// A module path, made absolute against the shell's folder and normalised
// without ever leaving the root.
std::string normalise(const std::string& path)
{
    // With g_cwd at "/cache", "../etc/./x" is taken as "/cache/../etc/./x" and comes out as
    // "/etc/x".
    const std::string full = !path.empty() && path[0] == '/' ? path : g_cwd + "/" + path;
    std::vector<std::string> parts;
    std::stringstream ss(full);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty() || part == ".")
            continue;
        // At the root there is nothing left to drop, so a further ".." has no effect.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

// Drops the leading slash before joining, because std::filesystem lets an absolute right-hand path
// replace the left one, and the result would then point outside the state folder.
fs::path host(const std::string& modulePath)
{
    return g_state / "fs" / normalise(modulePath).substr(1);
}

struct sMount {
    std::string point;
    bool ro;
};

// Reads pairs of words and stops at the first incomplete pair. A mode other than "ro" counts as
// writable.
std::vector<sMount> mounts()
{
    std::vector<sMount> list;
    std::stringstream ss(readFile(g_state / "mounts"));
    std::string point, mode;
    while (ss >> point >> mode)
        list.push_back({point, mode == "ro"});
    return list;
}

void saveMounts(const std::vector<sMount>& list)
{
    std::string text;
    for (const auto& m : list)
        text += m.point + (m.ro ? " ro\n" : " rw\n");
    writeFile(g_state / "mounts", text);
}

// The longest mount point that covers the path decides. With "/ ro" and "/cache rw", the path
// "/cache/a" matches both, and "/cache" wins with 6 characters against 1, so it is writable. A
// path that no mount covers is writable too.
bool readOnly(const std::string& modulePath)
{
    const std::string p = normalise(modulePath);
    size_t best = 0;
    bool ro = false;
    for (const auto& m : mounts()) {
        // The slash added to the point keeps "/cached" from counting as part of "/cache".
        const bool under = m.point == "/" || p == m.point || p.rfind(m.point + "/", 0) == 0;
        if (under && m.point.size() >= best) {
            best = m.point.size();
            ro = m.ro;
        }
    }
    return ro;
}

// --- shell commands ----------------------------------------------------------

// A word's expansion: an unquoted "*" in its last component lists the folder.
std::vector<std::string> expand(const sShToken& w)
{
    if (!w.hasUnquotedStar())
        return {w.text};
    const size_t slash = w.text.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : w.text.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? w.text : w.text.substr(slash + 1);
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path folder = host(dir.empty() ? "." : dir);
    // With an error code the iterator doesn't throw for a missing folder but yields no entries,
    // and the word then stays as typed, which is what sh does with a pattern that matches nothing.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name[0] == '.')
            continue;
        // Only the patterns the tool sends: "*" alone or as the whole name.
        if (pattern == "*")
            names.push_back(dir + name);
    }
    // Directory order is unspecified; sorting makes the results repeatable.
    std::sort(names.begin(), names.end());
    if (names.empty())
        return {w.text};
    return names;
}

// Works through the operands one by one: a failure sets the result to 1 but the rest are still
// tried. Options count from where they stand, so "-r" must come before the folders it is meant
// for. Messages quote the operand as typed, not the resolved path.
int cmdRm(const std::vector<std::string>& args)
{
    bool recursive = false;
    int rc = 0;
    for (const auto& a : args) {
        if (a == "-r" || a == "-rf" || a == "-f") {
            recursive = recursive || a.find('r') != std::string::npos;
            continue;
        }
        const fs::path p = host(a);
        std::error_code ec;
        // The failure on demand comes before the other checks, so it also hits paths that don't
        // exist. The next test looks at the link itself, so a dangling symbolic link counts as
        // present.
        if (fs::exists(g_state / "fail" / "rm")) {
            g_out += "rm: can't remove '" + a + "': Permission denied\n";
            rc = 1;
        } else if (!fs::exists(fs::symlink_status(p))) {
            g_out += "rm: can't remove '" + a + "': No such file or directory\n";
            rc = 1;
        } else if (readOnly(a)) {
            g_out += "rm: can't remove '" + a + "': Read-only file system\n";
            rc = 1;
        } else if (fs::is_directory(p) && !recursive) {
            g_out += "rm: can't remove '" + a + "': Is a directory\n";
            rc = 1;
        } else {
            fs::remove_all(p, ec);
        }
    }
    return rc;
}

// The read-only test comes before the existence test, so even "-p" on an existing folder fails on
// a read-only mount. On a writable one, "-p" accepts a folder that is already there.
int cmdMkdir(const std::vector<std::string>& args)
{
    bool parents = false;
    int rc = 0;
    for (const auto& a : args) {
        if (a == "-p") {
            parents = true;
            continue;
        }
        const fs::path p = host(a);
        std::error_code ec;
        if (readOnly(a)) {
            g_out += "mkdir: can't create directory '" + a + "': Read-only file system\n";
            rc = 1;
        } else if (parents) {
            fs::create_directories(p, ec);
        } else if (fs::exists(p)) {
            g_out += "mkdir: can't create directory '" + a + "': File exists\n";
            // Unlike the "-p" branch this makes a single level, so a missing parent ends here.
            rc = 1;
        } else if (!fs::create_directory(p, ec)) {
            g_out += "mkdir: can't create directory '" + a + "': No such file or directory\n";
            rc = 1;
        }
    }
    return rc;
}

int cmdRmdir(const std::vector<std::string>& args)
{
    int rc = 0;
    for (const auto& a : args) {
        std::error_code ec;
        // The order matters: the removal is the last operand, so it is reached only for an
        // existing folder on a writable mount. fs::remove deletes a folder only when it is empty,
        // and all three failures share one message.
        if (readOnly(a) || !fs::is_directory(host(a)) || !fs::remove(host(a), ec)) {
            g_out += "rmdir: '" + a + "': Directory not empty or missing\n";
            rc = 1;
        }
    }
    return rc;
}

int cmdStat(const std::vector<std::string>& args)
{
    std::string format;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        // The format may be a word of its own ("-c", "%n") or joined to the option ("-c%n").
        if (args[i] == "-c" && i + 1 < args.size())
            format = args[++i];
        else if (args[i].rfind("-c", 0) == 0)
            format = args[i].substr(2);
        else
            files.push_back(args[i]);
    }
    const std::string fixedTime = readFile(g_state / "ctime");
    int rc = 0;
    for (const auto& f : files) {
        struct stat st {};
        // lstat describes a symbolic link itself rather than its target, which is how "symbolic
        // link" can be reported below.
        if (::lstat(host(f).c_str(), &st) != 0) {
            g_out += "stat: can't stat '" + f + "': No such file or directory\n";
            rc = 1;
            continue;
        }
        std::string kind = S_ISREG(st.st_mode) ? (st.st_size ? "regular file" : "regular empty file")
                           : S_ISDIR(st.st_mode) ? "directory"
                           : S_ISLNK(st.st_mode) ? "symbolic link"
                                                 : "special file";
        std::string line;
        // Expands the format by hand: "%n %s" for a 12-byte "/cache/a.txt" gives "a.txt 12". A "%"
        // at the very end and unknown letters are printed as they stand.
        for (size_t i = 0; i < format.size(); ++i) {
            if (format[i] != '%' || i + 1 >= format.size()) {
                line += format[i];
                continue;
            }
            switch (format[++i]) {
            case 'n': line += fs::path(f).filename().string(); break;
            case 'F': line += kind; break;
            case 's': line += std::to_string(st.st_size); break;
            // The fixed time is cut at its first line break, so a file written with a trailing
            // newline doesn't split the output line.
            case 'Z': line += fixedTime.empty() ? std::to_string(st.st_ctime) : fixedTime.substr(0, fixedTime.find('\n')); break;
            default: line += '%'; line += format[i];
            }
        }
        g_out += line + "\n";
    }
    return rc;
}

int cmdMount(const std::vector<std::string>& args)
{
    auto list = mounts();
    if (args.empty()) {
        for (const auto& m : list)
            g_out += "/dev/block" + m.point + " on " + m.point + " type yaffs2 (" + (m.ro ? "ro" : "rw") + ",relatime)\n";
        return 0;
    }
    // Accepts exactly "-o remount,<mode> <point>". The point must equal the text in the mounts
    // file; a path below it is not matched.
    if (args.size() == 3 && args[0] == "-o" && args[1].rfind("remount,", 0) == 0) {
        for (auto& m : list)
            if (m.point == args[2]) {
                // The change is saved at once, and readOnly reads the file afresh each time, so
                // the next command in the same shell text, and later runs of the tool, see the new
                // mode.
                m.ro = args[1].rfind("remount,ro", 0) == 0;
                saveMounts(list);
                return 0;
            }
        g_out += "mount: '" + args[2] + "' not in /proc/mounts\n";
        return 1;
    }
    g_out += "mount: bad arguments\n";
    return 1;
}

// Runs one simple command; `input` is what a pipe feeds it.
int runSimple(const std::vector<std::string>& argv, const std::string& input, std::string& output)
{
    // The commands write to the global g_out. Setting the earlier text aside and putting it back
    // at the end isolates this command's output, so the caller can pipe it on or print it. argv
    // must not be empty.
    const std::string saved = g_out;
    g_out.clear();
    int rc = 0;
    const std::string& cmd = argv[0];
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    if (cmd == "rm") {
        rc = cmdRm(args);
    } else if (cmd == "mkdir") {
        rc = cmdMkdir(args);
    } else if (cmd == "rmdir") {
        rc = cmdRmdir(args);
    } else if (cmd == "cd") {
        const std::string target = args.empty() ? "/" : args[0];
        if (fs::is_directory(host(target))) {
            // Kept for the rest of the process only: later commands in the same shell text start
            // from here, while a new run of the tool begins at "/" again.
            g_cwd = normalise(target);
        } else {
            g_out += "/system/bin/sh: cd: " + target + ": No such file or directory\n";
            rc = 2;
        }
    } else if (cmd == "stat") {
        rc = cmdStat(args);
    } else if (cmd == "mount") {
        rc = cmdMount(args);
    } else if (cmd == "ps") {
        g_out += readFile(g_state / "ps");
    } else if (cmd == "dmesg") {
        g_out += readFile(g_state / "dmesg");
    } else if (cmd == "grep" && !args.empty()) {
        std::stringstream ss(input);
        std::string line;
        // Like the real grep, the status is 1 until a line matches. The last argument is searched
        // for as plain text, not as a regular expression.
        rc = 1;
        while (std::getline(ss, line))
            if (line.find(args.back()) != std::string::npos) {
                g_out += line + "\n";
                rc = 0;
            }
    } else if (cmd == "sync") {
    } else if (cmd == "reboot") {
        // The count written to absent makes that many of the following present() calls fail: two
        // by default, so the module seems to be away while it restarts.
        const std::string n = readFile(g_state / "reboot_absent");
        writeFile(g_state / "absent", n.empty() ? "2" : n);
        writeFile(g_state / "reboots", "reboot\n", true);
        // The module's firmware starts in the mode its marker names.
        writeFile(g_state / "run_mode",
                  fs::exists(host("/cache/taven_navi/fs_image_yaffs/mode_is_test.inf")) ? "test" : "work");
    } else if (cmd == "kill") {
        for (const auto& a : args)
            writeFile(g_state / "killed", a + "\n", true);
    } else {
        g_out += "/system/bin/sh: " + cmd + ": not found\n";
        // 127 is the shell's usual status for a command it can't find.
        rc = 127;
    }
    output = g_out;
    g_out = saved;
    return rc;
}

int shell(const std::vector<std::string>& words)
{
    // The tool joins its operands with blanks; the module's shell splits.
    std::string line;
    for (size_t i = 0; i < words.size(); ++i)
        line += (i ? " " : "") + words[i];
    std::vector<sShToken> tokens;
    // An open quote ends the call before anything runs or is written to shell.log; calls.log
    // already has it from main.
    if (!sim::lte::shSplit(line, tokens)) {
        g_out += "/system/bin/sh: syntax error: unterminated quoted string\n";
        return 2;
    }
    std::vector<std::string> plain;
    // Operators are put in angle brackets so a reader can tell them from quoted words: "cd /a &&
    // ls" is recorded as "cd", "/a", "<&&>", "ls". Words are logged before "*" is expanded.
    for (const auto& t : tokens)
        plain.push_back(t.isOperator ? "<" + t.text + ">" : t.text);
    record("shell.log", plain);

    int rc = 0;
    std::string pipeInput;
    std::vector<std::string> argv;
    std::string pending = ";";
    bool skip = false;
    // Runs the command gathered so far; `op` is the operator that ends it. It decides where the
    // output goes (to the next command for "|", else to the tool's output) and whether the next
    // command is skipped.
    auto finish = [&](const std::string& op) {
        if (!argv.empty() && !skip) {
            std::string out;
            rc = runSimple(argv, pipeInput, out);
            pipeInput.clear();
            if (op == "|")
                pipeInput = out;
            else
                g_out += out;
        }
        argv.clear();
        // A skipped command leaves rc alone, so chains work from the left: in "a && b || c" with a
        // failing, b is skipped, rc still holds a's failure, and c runs.
        skip = (op == "&&" && rc != 0) || (op == "||" && rc == 0);
    };
    for (const auto& t : tokens) {
        if (t.isOperator) {
            finish(t.text);
            continue;
        }
        // Expansion waits until the commands before the last operator have run, so in "cd /cache
        // && rm *" the star lists /cache and not the folder the shell started in.
        for (const auto& w : expand(t))
            argv.push_back(w);
    }
    // The last command has no operator after it; without this call it would never run.
    finish(";");
    return rc;
}

int usage()
{
    g_out += "adb: usage: unknown command\n";
    return 1;
}

int run(const std::vector<std::string>& args)
{
    size_t i = 0;
    std::string serial;
    if (args.size() >= 2 && args[0] == "-s") {
        serial = args[1];
        i = 2;
    }
    if (i >= args.size())
        return usage();
    const std::string verb = args[i++];
    const std::vector<std::string> rest(args.begin() + long(i), args.end());
    if (verb == "devices") {
        g_out += "List of devices attached\n";
        // A missing module only leaves its line out; the list still succeeds, with the header and
        // the closing blank line.
        if (present())
            g_out += std::string(kSerial) + "\tdevice\n";
        g_out += "\n";
        return 0;
    }
    // present() is asked first, so the countdown moves even when the serial is wrong. Without
    // "-s", the serial is not checked.
    if (!present() || (!serial.empty() && serial != kSerial)) {
        g_out += "error: device '" + (serial.empty() ? std::string("(null)") : serial) + "' not found\n";
        return 1;
    }
    if (verb == "pull" && rest.size() == 2) {
        const fs::path src = host(rest[0]);
        if (!fs::is_regular_file(src)) {
            g_out += "adb: error: failed to stat remote object '" + rest[0] + "': No such file or directory\n";
            return 1;
        }
        std::error_code ec;
        fs::copy_file(src, rest[1], fs::copy_options::overwrite_existing, ec);
        g_out += rest[0] + ": 1 file pulled, 0 skipped. 0.1 MB/s\n";
        return 0;
    }
    if (verb == "push" && rest.size() == 2) {
        if (fs::exists(g_state / "fail" / "push")) {
            g_out += "adb: error: failed to copy '" + rest[0] + "' to '" + rest[1] + "': remote I/O error\n";
            return 1;
        }
        // Tested before folders are made below, so a refused push leaves the module's files
        // untouched.
        if (readOnly(rest[1])) {
            g_out += "adb: error: failed to copy '" + rest[0] + "' to '" + rest[1]
                     + "': remote couldn't create file: Read-only file system\n";
            return 1;
        }
        const fs::path dst = host(rest[1]);
        std::error_code ec;
        fs::create_directories(dst.parent_path(), ec);
        if (!fs::copy_file(rest[0], dst, fs::copy_options::overwrite_existing, ec)) {
            g_out += "adb: error: cannot stat '" + rest[0] + "': No such file or directory\n";
            return 1;
        }
        g_out += rest[0] + ": 1 file pushed, 0 skipped. 0.1 MB/s\n";
        return 0;
    }
    if (verb == "shell" && !rest.empty())
        return shell(rest);
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    const char* state = std::getenv("ZANTOR_LTE_STATE");
    if (!state || !*state) {
        std::fputs("* daemon not running; no module state\nerror: no devices/emulators found\n", stdout);
        return 1;
    }
    g_state = state;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Recorded before the command runs, so failing and unknown calls are in the log as well.
    // g_state must be set by now, as the log's path is built from it.
    record("calls.log", args);
    const int rc = run(args);
    // Written by length, so a zero byte in ps or dmesg text doesn't cut the output short.
    std::fwrite(g_out.data(), 1, g_out.size(), stdout);
    return rc;
}
