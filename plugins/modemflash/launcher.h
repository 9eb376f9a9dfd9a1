#pragma once
// Starts one program with an argument list (never through a command
// interpreter), in a working folder, with standard output and standard
// error joined into one output file, and waits for its end. The exit status
// is not used: callers judge a command by texts in its output file.
#include <string>
#include <vector>

struct launch_t {
    std::string program;
    std::vector<std::string> args;
    std::string work_dir;    // empty: the current folder
    std::string output_file; // absolute; empty: output dropped
};

// False (logged) when the program could not be started.
bool launch__run(const launch_t& cmd);

// The Windows command line for CreateProcessW: each argument quoted so that
// the C runtime's argument parser gives it back unchanged.
std::string launch__win_quote_arg(const std::string& arg);
std::string launch__win_command_line(const std::string& program, const std::vector<std::string>& args);

// One word for a POSIX shell: single-quoted, with ' written as '\''.
std::string launch__sh_quote(const std::string& text);

// The platform's executable and script suffixes, and the program that runs
// a script ("" on Windows: the script runs as itself).
extern const char* const launch__exe_suffix;
extern const char* const launch__script_suffix;
extern const char* const launch__script_runner;
