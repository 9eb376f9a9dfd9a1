/*
 * Builds text commands for a unit's console, sends them and turns the answers into values or
 * success results. A call checks its arguments, learns the unit's CLI version from the context's
 * plugin state, takes the matching half of a kCommands row, formats the command and hands it to
 * the CLI engine with the text a good answer must hold. Single values are then cut from the answer
 * and refused when they run over more than one line. Strings handed out through a char** belong to
 * the caller, and other answer buffers are released here. The file read is the exception in the
 * flow: it locks the pipe and writes its command itself.
 */
#include "plugins/framework/cli_commands.h"

#include "plugins/framework/cli_engine.h"
#include "plugins/framework/host_tables.h"
#include "plugins/framework/plugin_state.h"
#include "plugins/framework/text_guard.h"

#include <cstring>

namespace {

// Besides being the expected text, this selects the kind of check: send() compares the expectation
// with it by content and then has the engine check the answer's status instead of searching for a
// text.
const char kNvrOk[] = "NVR: OK.";
const char kNvrFail[] = "NVR: FAIL.";

// The commands whose texts differ between the unit's two dialects.
enum cli_command_t {
    // Each value is a row index into kCommands, so a new command needs its row at the same
    // position in that table.
    CMD__SESSION_START,
    CMD__SESSION_STOP,
    CMD__SESSION_PATH_GET,
    CMD__FILE_CRC_CHECK,
    CMD__FILE_GET,
    CMD__FILE_PUT,
    CMD__FILE_DELETE,
    CMD__FOLDER_ENUM,
    CMD__FOLDER_DELETE,
    CMD__FOLDER_CREATE,
    CMD__PARAMETER_GET,
    CMD__PARAMETER_SET,
    CMD__PARAMETER_CHECK,
    CMD__PARAMETER_SAVE,
    CMD__GSM_INFO,
    CMD__SMS,
    CMD__BOARD_TYPE_AND_VERSION,
    CMD__BOARD_RUN_STATE,
    CMD__BOARD_RESET_BOOT,
    CMD__BOARD_RESET_FIRMWARE,
    CMD__POSITION_CALCULATE,
    CMD__POSITION_CLEAR,
    // Must stay last, because its value is the number of commands before it and is compared with
    // the number of table rows.
    CMD__COUNT
};

// One dialect's text of a command (a printf format where the command
// carries names or values) and the text a good answer holds (null: any
// answer counts; for the old dialect's parameter read, a format naming the
// parameter).
struct dialect_texts_t {
    const char* command;
    const char* expect;
};

struct command_texts_t {
    dialect_texts_t old_dialect; // CLI version 1
    dialect_texts_t new_dialect; // any other version
};

// Indexed by cli_command_t.
const command_texts_t kCommands[] = {
    {{"session start", "Session open\r\n"}, {"PARAMETER SESSION START", kNvrOk}},
    {{"session stop", "Session close"}, {"PARAMETER SESSION STOP", kNvrOk}},
    {{"session path_get", "Path:"}, {"PARAMETER SESSION PATH GET", kNvrOk}},
    {{"VERIFY %s %d", "VERIFY:OK"}, {"FS FILE CRC CHECK %s %d", kNvrOk}},
    {{"getfile", nullptr}, {"FS FILE GET", nullptr}},
    {{"putfile %s", "Upload directory set"}, {"FS FILE PUT %s", kNvrOk}},
    {{"del %s", "file is deleted"}, {"FS FILE DELETE %s", kNvrOk}},
    {{"dir %s f", nullptr}, {"FS FOLDER ENUM %s f", kNvrOk}},
    {{"rm %s", "directory is deleted"}, {"FS FOLDER DELETE %s", kNvrOk}},
    {{"mk %s", "directory created"}, {"FS FOLDER CREATE %s", kNvrOk}},
    {{"PARAMETER GET %s", "OK. Parameter getted: '%s' = '"}, {"PARAMETER GET %s", kNvrOk}},
    {{"PARAMETER SET %s %s", "OK."}, {"PARAMETER SET %s %s", kNvrOk}},
    {{"PARAMETER CHECK %s %s", "OK."}, {"PARAMETER CHECK %s %s", kNvrOk}},
    {{"PARAMETER SAVE", "OK. Parameters are saved."}, {"PARAMETER SAVE", kNvrOk}},
    {{"GSM_INFO", nullptr}, {"GSM INFO GET", kNvrOk}},
    {{"SMS %s", "OK. Answer:"}, {"GSM SMS EXECUTE %s", kNvrOk}},
    {{"BOARD_TYPE_AND_VERSION", nullptr}, {"BOARD TYPE_AND_VERSION GET", kNvrOk}},
    {{"GET_APP_RUN_STATE", nullptr}, {"BOARD RUN_STATE GET", kNvrOk}},
    {{"RESTART", nullptr}, {"BOARD RESET BOOT", nullptr}},
    {{"RESTART NOBOOT", nullptr}, {"BOARD RESET FIRMWARE", nullptr}},
    {{"3DPOS CALC", "OK."}, {"ACCELEROMETER 3D_POSITION CALCULATE", kNvrOk}},
    {{"3DPOS CLR", "OK."}, {"ACCELEROMETER 3D_POSITION CLEAR", kNvrOk}},
};
// This catches a missing or an extra row only. Two swapped rows still compile and would send the
// wrong command, so the order has to be kept by hand.
static_assert(sizeof kCommands / sizeof kCommands[0] == CMD__COUNT, "one row per command");

// The context's CLI version (asked once per context); false sends nothing.
bool dialect__is_old(rt_io_device_t dev, rt_ctx_t ctx, bool* old_dialect, uint32_t* version = nullptr)
{
    // Any version but 1 counts as the new dialect, so versions 0, 2 and 3 all use the second half
    // of a table row. The outputs are written only when the version is known.
    plugin_state_t state;
    if (plugin__state__cli_version__get(dev, ctx, &state) != RT_TRUE)
        return false;
    *old_dialect = state.cli_version == 1;
    // For callers that need more than the split into old and new, such as the parameter version
    // read, which needs a version above 2.
    if (version)
        *version = state.cli_version;
    return true;
}

// The texts of a command in the context's dialect; false sends nothing.
bool dialect__texts(rt_io_device_t dev, rt_ctx_t ctx, cli_command_t id, const dialect_texts_t** texts,
                    bool* old_dialect = nullptr)
{
    // The texts handed out point into the constant table: they stay valid after the call and must
    // not be freed.
    bool old = false;
    if (!dialect__is_old(dev, ctx, &old))
        return false;
    *texts = old ? &kCommands[id].old_dialect : &kCommands[id].new_dialect;
    if (old_dialect)
        *old_dialect = old;
    return true;
}

// `leading_ends`: as the engine's checks give it.
bool send(rt_io_device_t dev, rt_ctx_t ctx, const char* request, const char* expect, char** answer, int timeout_ms,
          unsigned* leading_ends = nullptr)
{
    // The null test has to come first, since rows without an expected text reach this line too and
    // strcmp must not get a null pointer.
    if (expect && std::strcmp(expect, kNvrOk) == 0)
        return cli__command__check_status(dev, request, answer, expect, CLI_MODE__WR_RD, -1, ctx, timeout_ms,
                                          leading_ends)
            == RT_TRUE;
    // All other expectations, "OK. Answer:" for instance, are matched as text. A null one is
    // passed on as it is, and the caller of send() receives the answer itself, not a tail of it.
    return cli__command__check(dev, request, answer, expect, nullptr, CLI_MODE__WR_RD, -1, ctx, timeout_ms,
                               leading_ends)
        == RT_TRUE;
}

// Sends a command whose answer is not used.
bool send_only(rt_io_device_t dev, rt_ctx_t ctx, const char* request, const char* expect, int timeout_ms)
{
    // Starts as null because the release below runs whether or not the send worked, and a failed
    // send may have left no answer here.
    char* answer = nullptr;
    const bool ok = send(dev, ctx, request, expect, &answer, timeout_ms);
    fw_free(answer);
    return ok;
}

// The length of the line end at `at` (CR LF is one, as is a lone CR or LF).
size_t line_end__size(const char* at)
{
    // Looking at at[1] stays inside the string: after a CR the next character is at worst the
    // terminator. LF followed by CR counts as 1, so the CR left over is seen as a further line
    // end.
    if (*at == '\r')
        return at[1] == '\n' ? 2 : 1;
    return *at == '\n' ? 1 : 0;
}

// Returns false in every case, so that a check can log and fail in a single return statement.
bool more_than_one_line(const char* op, const char* answer)
{
    // The log gets a separate text made from the answer, which may be null; then an empty text is
    // logged in its place. The answer stays with the caller.
    char* shown = cli__log_text(answer);
    fw_log(RT_LOG_CRITICAL, "%s. Failed. More than one line in the answer: '%s'.", op, shown ? shown : "");
    fw_free(shown);
    return false;
}

// The unit prints console lines of its own at any time ("[GNSS] fix lost"),
// also inside an answer; such a line may stand where the value stands. So a
// value is taken only from an answer part that holds one line and its line
// end: a second line, a blank one too (an empty value beside the console
// line), fails the read, whichever of the two is the value.
bool one_line(const char* op, const char* answer)
{
    // "12\r\n" passes, because the 2 characters of its line end lead to the terminator.
    // "12\r\n[GNSS] fix lost" fails on the "[" found there, and "12\r\n\r\n" fails on the second
    // CR. A text without a line end, the empty one included, passes.
    const char* end = std::strpbrk(answer, "\r\n");
    if (!end || end[line_end__size(end)] == '\0')
        return true;
    return more_than_one_line(op, answer);
}

// An answer part that must be one line, as one_line; the answer's line ends
// in front of it were removed: more than the echo's own one was a blank
// line, an empty value in front of the text, which then is a console line.
bool whole_line(const char* op, const char* answer, unsigned leading_ends)
{
    if (!answer)
        return false;
    // With a count of 2 and the text "abc" left, the read fails here although "abc" alone would
    // pass one_line. An empty text goes on to one_line, which accepts it.
    if (leading_ends > 1 && answer[0] != '\0')
        return more_than_one_line(op, answer);
    return one_line(op, answer);
}

// The value line of an answer part (a new-dialect one already cut where its
// status line begins), without its line end.
bool value_line(const char* op, char* answer, bool empty_allowed, unsigned leading_ends)
{
    if (!answer)
        return false;
    // Only a caller for which an empty value is a real result allows this. For the others an empty
    // answer passes the line check and str_trim__by_new_line decides its outcome.
    if (empty_allowed && answer[0] == '\0')
        return true;
    // The line check has to run before the trim, because a cut at the first line end would hide
    // the second line it looks for. The trim works on the buffer itself, so callers can hand out
    // the same pointer.
    return whole_line(op, answer, leading_ends) && str_trim__by_new_line(answer);
}

// Formats one command from texts that must stay on one line and fit.
template <typename... Args>
bool command__format(char (&buf)[CLI_COMMAND_BUFFER_SIZE], const char* op, const char* format, Args... args)
{
    // The buffer is taken as a reference to an array, so sizeof gives its full size. With a plain
    // pointer parameter it would give the size of the pointer.
    return text__format(buf, sizeof buf, op, format, args...);
}

// Sends a command in the context's dialect, its format filled with the
// arguments; the answer is not used.
template <typename... Args>
rt_bool_t command__run(rt_io_device_t dev, rt_ctx_t ctx, const char* op, cli_command_t id, int timeout_ms,
                       Args... args)
{
    // The arguments must fit the formats of both dialects in number, type and order, as the
    // dialect is known only at run time. CMD__FILE_CRC_CHECK, for example, needs a string and then
    // an int for "%s %d".
    const dialect_texts_t* texts = nullptr;
    if (!dialect__texts(dev, ctx, id, &texts))
        return RT_FALSE;
    char cmd[CLI_COMMAND_BUFFER_SIZE];
    if (!command__format(cmd, op, texts->command, args...))
        return RT_FALSE;
    return send_only(dev, ctx, cmd, texts->expect, timeout_ms) ? RT_TRUE : RT_FALSE;
}

// A command without arguments.
rt_bool_t command__run(rt_io_device_t dev, rt_ctx_t ctx, cli_command_t id, int timeout_ms)
{
    // The table text is sent as it stands, without formatting, so a row that holds a printf mark
    // must go through the overload with arguments.
    const dialect_texts_t* texts = nullptr;
    if (!dialect__texts(dev, ctx, id, &texts))
        return RT_FALSE;
    return send_only(dev, ctx, texts->command, texts->expect, timeout_ms) ? RT_TRUE : RT_FALSE;
}

// The text between two marks, which must stand on one line: a value that
// runs on across a line end has taken in a line the unit printed besides.
bool copy_between(char* text, const char* begin, const char* end, char** out)
{
    if (!str_trim__between_substr(text, begin, end, out, true))
        return false;
    // With the marks "imei:" and ",", the answer "imei:12\r\n[GNSS] fix lost, retry" gives
    // "12\r\n[GNSS] fix lost", which holds a line end and is refused.
    if (!std::strpbrk(*out, "\r\n"))
        return true;
    fw_log(RT_LOG_CRITICAL, "Text between '%s' and '%s' runs across a line end.", begin, end);
    // The refused copy is released and the pointer cleared, so a caller may try again with other
    // marks or free its pointer without a double release.
    fw_free(*out);
    *out = nullptr;
    return false;
}

// The decimal number between `tag` and the next "." of the answer.
bool number_between(char* answer, const char* tag, uint32_t* out)
{
    char* text = nullptr;
    // For the tag "Version: " the answer "Version: 12. Id: 7." gives the text "12" and the number
    // 12. The conversion gets the whole text between the marks, and it runs only when the copy
    // worked, so strlen does not see a null pointer.
    const bool ok = copy_between(answer, tag, ".", &text) && str_to_u32__decimal(text, text + std::strlen(text), out);
    fw_free(text);
    return ok;
}

} // namespace

// --- parameter session -------------------------------------------------------------

rt_bool_t cli__parameter__session__start(rt_io_device_t dev, rt_ctx_t ctx, int timeout_ms)
{
    return command__run(dev, ctx, CMD__SESSION_START, timeout_ms);
}

rt_bool_t cli__parameter__session__stop(rt_io_device_t dev, rt_ctx_t ctx, int timeout_ms)
{
    return command__run(dev, ctx, CMD__SESSION_STOP, timeout_ms);
}

// On success the caller owns the path string, and on failure the pointer is null. The old
// dialect's path is copied from behind its "Path:" mark, while the new dialect's answer buffer is
// itself handed over after the trim.
rt_bool_t cli__parameter__session__path__get(rt_io_device_t dev, char** path, rt_ctx_t ctx, int timeout_ms)
{
    static const char op[] = "cli__parameter__session__path__get";
    if (!path) {
        fw_log(RT_LOG_CRITICAL, "cli__parameter__session__path__get. pp_path is null.");
        return RT_FALSE;
    }
    *path = nullptr;
    const dialect_texts_t* texts = nullptr;
    bool old_dialect = false;
    if (!dialect__texts(dev, ctx, CMD__SESSION_PATH_GET, &texts, &old_dialect))
        return RT_FALSE;
    bool ok = false;
    if (old_dialect) {
        // The path is what follows the expected text, to the answer's end.
        char* tail = nullptr;
        // Only the tail is asked for, so the answer slot is null. The tail starts with the
        // expected text itself, which is why its length is skipped below.
        ok = cli__command__check(dev, texts->command, nullptr, texts->expect, &tail, CLI_MODE__WR_RD, -1, ctx,
                                 timeout_ms) == RT_TRUE;
        if (ok) {
            *path = fw_strdup(tail + std::strlen(texts->expect));
            // The copy is needed because the path starts inside the tail buffer, and such a
            // pointer could not be freed by the caller. A failed copy counts as a failed read.
            ok = *path != nullptr && one_line(op, *path);
            if (!ok) {
                fw_free(*path);
                *path = nullptr;
            }
        }
        fw_free(tail);
    } else {
        char* answer = nullptr;
        unsigned leading_ends = 0;
        // The && keeps value_line from looking at the answer of a failed send. Whichever of the
        // two fails, the answer is released below and the path stays null.
        ok = send(dev, ctx, texts->command, texts->expect, &answer, timeout_ms, &leading_ends)
            && value_line(op, answer, false, leading_ends);
        if (ok)
            *path = answer;
        else
            fw_free(answer);
    }
    if (ok)
        fw_log(RT_LOG_DEBUG, "cli__parameter__session__path__get. Path: '%s'.", *path);
    return ok ? RT_TRUE : RT_FALSE;
}

// --- files and folders --------------------------------------------------------------

rt_bool_t cli__fs__file__crc__check(rt_io_device_t dev, const char* fname, int crc, rt_ctx_t ctx, int timeout_ms)
{
    static const char op[] = "cli__fs__file__crc__check";
    if (!fname) {
        fw_log(RT_LOG_CRITICAL, "cli__fs__file__crc__check. p_fname is null.");
        return RT_FALSE;
    }
    // Checked before the dialect is looked up, so a refused name sends nothing to the unit.
    if (!text__is_clean(op, "File name", fname))
        return RT_FALSE;
    // The CRC is an int printed with %d, so one with its top bit set goes out as a negative
    // number: the value -1 is sent as "-1" and not as 4294967295.
    return command__run(dev, ctx, op, CMD__FILE_CRC_CHECK, timeout_ms, fname, crc);
}

// Success means that the whole command was written to the pipe. It tells nothing about whether the
// unit has the file or will send it.
rt_bool_t cli__fs__file__get(rt_io_device_t dev, const char* fname, rt_ctx_t ctx, int timeout_ms)
{
    static const char op[] = "cli__fs__file__get";
    if (!fname) {
        fw_log(RT_LOG_CRITICAL, "cli__fs__file__get. p_fname is null.");
        return RT_FALSE;
    }
    if (!text__is_clean(op, "File name", fname))
        return RT_FALSE;
    const dialect_texts_t* texts = nullptr;
    bool old_dialect = false;
    if (!dialect__texts(dev, ctx, CMD__FILE_GET, &texts, &old_dialect))
        return RT_FALSE;
    // Written as it is: the file itself follows on the transfer pipe, not
    // an answer on this one.
    char cmd[CLI_COMMAND_BUFFER_SIZE];
    // The engine is not used here, so the closing CR is part of the format. In the old dialect the
    // name "/a.bin" gives "getfile /a.bin" and a CR.
    if (!command__format(cmd, op, "%s %s\r", texts->command, fname))
        return RT_FALSE;
    // The tables are tested before the lock is taken through them, and the port is tested here as
    // well, so that no return is needed between lock and unlock. A missing table and a lock not
    // gained in time give the same log line.
    if (!host_tables.sync || !host_tables.port || host_tables.sync->lock(dev.h_cli, ctx, timeout_ms) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Can't lock semaphore!");
        return RT_FALSE;
    }
    fw_log(RT_LOG_DEBUG, old_dialect ? "cli__fs__file__get__0: send" : "cli__fs__file__get__1: send");
    const int len = int(std::strlen(cmd));
    int written = 0;
    // The result is kept and judged only after the unlock. A return at this point would leave the
    // pipe locked for its next user.
    const bool wrote = host_tables.port->write(dev.h_cli, cmd, len, &written) == RT_TRUE;
    // A failed unlock fails the call even when the command has gone out, so a false result does
    // not prove that the unit received nothing.
    if (host_tables.sync->unlock(dev.h_cli, ctx) != RT_TRUE) {
        fw_log(RT_LOG_CRITICAL, "Can't unlock semaphore!");
        return RT_FALSE;
    }
    // The write can succeed and still take fewer bytes than given. A command cut short lacks at
    // least its closing CR, so it counts as not sent.
    if (!wrote || written != len) {
        fw_log(RT_LOG_CRITICAL, "Can't send getfile command");
        return RT_FALSE;
    }
    return RT_TRUE;
}

// Copies the folder part of a path, without its last slash: "/data/log/a.bin" gives "/data/log",
// while "/a.bin" and "a.bin" both give "/". A size of 0 writes nothing, not even a terminator.
void cli__fs__file__put__folder(const char* fname, char* out, size_t size)
{
    if (!size)
        return;
    const char* slash = std::strrchr(fname, '/');
    if (!slash || slash == fname) {
        std::strncpy(out, "/", size);
        // strncpy adds no terminator when the text fills the buffer. With a size of 1 this line
        // replaces the slash, and the result is an empty string.
        out[size - 1] = '\0';
        return;
    }
    // A folder that is too long is cut without notice: 9 characters into a buffer of 5 leave the
    // first 4 and the terminator. A caller that can't accept a shortened folder has to check the
    // length itself.
    const size_t len = size_t(slash - fname) < size - 1 ? size_t(slash - fname) : size - 1;
    std::memcpy(out, fname, len);
    out[len] = '\0';
}

// Tells the unit only the folder that the upload goes to. Neither the file's own name nor its data
// is sent here.
rt_bool_t cli__fs__file__put(rt_io_device_t dev, const char* fname, rt_ctx_t ctx, int timeout_ms)
{
    static const char op[] = "cli__fs__file__put";
    if (!fname) {
        fw_log(RT_LOG_CRITICAL, "cli__fs__file__put. p_fname is null.");
        return RT_FALSE;
    }
    if (!text__is_clean(op, "File name", fname))
        return RT_FALSE;
    // This has to stand before the folder is cut out, which would shorten a long one silently and
    // so name a different folder. A name shorter than the buffer has a folder that fits.
    if (std::strlen(fname) >= CLI_COMMAND_BUFFER_SIZE) {
        fw_log(RT_LOG_CRITICAL, "%s. Command does not fit its %u-byte buffer. Refused.", op,
               unsigned(CLI_COMMAND_BUFFER_SIZE));
        return RT_FALSE;
    }
    char folder[CLI_COMMAND_BUFFER_SIZE];
    cli__fs__file__put__folder(fname, folder, sizeof folder);
    return command__run(dev, ctx, op, CMD__FILE_PUT, timeout_ms, static_cast<const char*>(folder));
}

namespace {

// A file or folder command on one path.
rt_bool_t fs__simple(rt_io_device_t dev, rt_ctx_t ctx, const char* op, const char* null_text, const char* what,
                     const char* arg, cli_command_t id)
{
    // The row chosen by the caller must hold exactly one %s in each dialect, as the path is the
    // only argument passed on.
    if (!arg) {
        // The message goes through "%s" because it comes in as a parameter and must not be read as
        // a format itself.
        fw_log(RT_LOG_CRITICAL, "%s", null_text);
        return RT_FALSE;
    }
    if (!text__is_clean(op, what, arg))
        return RT_FALSE;
    return command__run(dev, ctx, op, id, CLI_COMMAND_TIMEOUT_MS, arg);
}

} // namespace

rt_bool_t cli__fs__file__delete(rt_io_device_t dev, const char* fname, rt_ctx_t ctx)
{
    return fs__simple(dev, ctx, "cli__fs__file__delete", "cli__fs__file__delete. p_fname is null.", "File name", fname,
                      CMD__FILE_DELETE);
}

rt_bool_t cli__fs__folder__delete(rt_io_device_t dev, const char* dir, rt_ctx_t ctx)
{
    return fs__simple(dev, ctx, "cli__fs__folder__delete", "cli__fs__folder__delete. p_dir is null.", "Folder", dir,
                      CMD__FOLDER_DELETE);
}

rt_bool_t cli__fs__folder__create(rt_io_device_t dev, const char* dir, rt_ctx_t ctx)
{
    return fs__simple(dev, ctx, "cli__fs__folder__create", "cli__fs__folder__create. p_dir is null.", "Folder", dir,
                      CMD__FOLDER_CREATE);
}

rt_bool_t cli__fs__folder__enum(rt_io_device_t dev, const char* dir, char** listing, rt_ctx_t ctx)
{
    static const char op[] = "cli__fs__folder__enum";
    if (!dir) {
        fw_log(RT_LOG_CRITICAL, "cli__fs__folder__enum. p_dir is null.");
        return RT_FALSE;
    }
    if (!listing) {
        fw_log(RT_LOG_CRITICAL, "cli__fs__folder__enum. pp_response is null.");
        return RT_FALSE;
    }
    *listing = nullptr;
    if (!text__is_clean(op, "Folder", dir))
        return RT_FALSE;
    const dialect_texts_t* texts = nullptr;
    if (!dialect__texts(dev, ctx, CMD__FOLDER_ENUM, &texts))
        return RT_FALSE;
    char cmd[CLI_COMMAND_BUFFER_SIZE];
    if (!command__format(cmd, op, texts->command, dir))
        return RT_FALSE;
    // The listing is handed over as the engine gives it. It may have many lines, so the one-line
    // check can't be used, and a console line the unit printed in between stays in it.
    return send(dev, ctx, cmd, texts->expect, listing, CLI_COMMAND_TIMEOUT_MS) ? RT_TRUE : RT_FALSE;
}

// --- parameters ---------------------------------------------------------------------

rt_bool_t cli__parameter__get(rt_io_device_t dev, rt_ctx_t ctx, const char* name, char** value)
{
    // On success the caller owns the value, and an empty string is a valid one. The old dialect's
    // value is copied from between two marks; the new dialect's is the answer line before the
    // status.
    static const char op[] = "cli__parameter__get";
    if (!name) {
        fw_log(RT_LOG_CRITICAL, "cli__parameter__get. p_param_name is null.");
        return RT_FALSE;
    }
    if (!value) {
        fw_log(RT_LOG_CRITICAL, "cli__parameter__get. pp_param_value is null.");
        return RT_FALSE;
    }
    *value = nullptr;
    if (!text__is_clean(op, "Parameter name", name))
        return RT_FALSE;
    // Both dialects send the same text, so it is built (and refused when
    // too long) before the unit is asked for its version.
    const command_texts_t& row = kCommands[CMD__PARAMETER_GET];
    char cmd[CLI_COMMAND_BUFFER_SIZE];
    // The new dialect's text is sent to both kinds of unit, so changing only the old dialect's
    // command in this row has no effect.
    if (!command__format(cmd, op, row.new_dialect.command, name))
        return RT_FALSE;
    bool old_dialect = false;
    if (!dialect__is_old(dev, ctx, &old_dialect))
        return RT_FALSE;
    if (old_dialect) {
        // The old dialect's answer names the parameter before its value.
        char expect[CLI_COMMAND_BUFFER_SIZE];
        // For the name "apn" the expected text becomes "OK. Parameter getted: 'apn' = '", and a
        // tail "OK. Parameter getted: 'apn' = 'net'." then gives "net". With the name in it, the
        // answer for another parameter does not match.
        if (!command__format(expect, op, row.old_dialect.expect, name))
            return RT_FALSE;
        char* tail = nullptr;
        bool ok = cli__command__check(dev, cmd, nullptr, expect, &tail, CLI_MODE__WR_RD, -1, ctx,
                                      CLI_COMMAND_TIMEOUT_MS) == RT_TRUE;
        ok = ok && copy_between(tail, expect, "'.", value);
        fw_free(tail);
        return ok ? RT_TRUE : RT_FALSE;
    }
    char* answer = nullptr;
    unsigned leading_ends = 0;
    // Empty is allowed here because a parameter can hold an empty value, which must differ from a
    // failed read.
    if (!send(dev, ctx, cmd, row.new_dialect.expect, &answer, CLI_COMMAND_TIMEOUT_MS, &leading_ends)
        || !value_line(op, answer, true, leading_ends)) {
        fw_free(answer);
        return RT_FALSE;
    }
    *value = answer;
    return RT_TRUE;
}

namespace {

// Serves both set and check. A row used here needs the same command text in both dialects, with
// the name before the value, since only the new dialect's text is formatted.
rt_bool_t parameter__name_value(rt_io_device_t dev, rt_ctx_t ctx, const char* op, cli_command_t id, const char* name,
                                const char* value)
{
    if (!name) {
        fw_log(RT_LOG_CRITICAL, "%s. p_param_name is null.", op);
        return RT_FALSE;
    }
    if (!value) {
        fw_log(RT_LOG_CRITICAL, "%s. p_param_value is null.", op);
        return RT_FALSE;
    }
    if (!text__is_clean(op, "Parameter name", name) || !text__is_clean(op, "Parameter value", value))
        return RT_FALSE;
    // As for a parameter read: one text for both dialects, built first.
    const command_texts_t& row = kCommands[id];
    char cmd[CLI_COMMAND_BUFFER_SIZE];
    if (!command__format(cmd, op, row.new_dialect.command, name, value))
        return RT_FALSE;
    bool old_dialect = false;
    if (!dialect__is_old(dev, ctx, &old_dialect))
        return RT_FALSE;
    // Only the expectation depends on the dialect: "OK." is matched as text, while the new
    // dialect's answer goes through the status check.
    return send_only(dev, ctx, cmd, old_dialect ? row.old_dialect.expect : row.new_dialect.expect,
                     CLI_COMMAND_TIMEOUT_MS)
        ? RT_TRUE
        : RT_FALSE;
}

} // namespace

rt_bool_t cli__parameter__set(rt_io_device_t dev, rt_ctx_t ctx, const char* name, const char* value)
{
    return parameter__name_value(dev, ctx, "cli__parameter__set", CMD__PARAMETER_SET, name, value);
}

rt_bool_t cli__parameter__check(rt_io_device_t dev, rt_ctx_t ctx, const char* name, const char* value)
{
    return parameter__name_value(dev, ctx, "cli__parameter__check", CMD__PARAMETER_CHECK, name, value);
}

rt_bool_t cli__parameter__save(rt_io_device_t dev, rt_ctx_t ctx)
{
    return command__run(dev, ctx, CMD__PARAMETER_SAVE, CLI_COMMAND_TIMEOUT_MS);
}

// One of the two outputs may be null, but not both. They are written only after both numbers were
// read, so a failure leaves the caller's variables unchanged.
rt_bool_t cli__parameter__version__get(rt_io_device_t dev, int* version, int* id, rt_ctx_t ctx, int timeout_ms)
{
    if (!version && !id) {
        fw_log(RT_LOG_CRITICAL, "cli__parameter__version__get. p_version and p_id is null.");
        return RT_FALSE;
    }
    bool old_dialect = false;
    uint32_t cli_version = 0;
    if (!dialect__is_old(dev, ctx, &old_dialect, &cli_version))
        return RT_FALSE;
    // Version 3 is the first one accepted. Version 0 would pass as the new dialect and is stopped
    // by the second test.
    if (old_dialect || cli_version <= 2) {
        fw_log(RT_LOG_CRITICAL, "cli__parameter__version__get. Not supported in current cli version.");
        return RT_FALSE;
    }
    char* answer = nullptr;
    // This command exists in one dialect only and so has no row in kCommands. Its answer needs no
    // one-line check as a whole, because each number is cut out by its own marks.
    if (!send(dev, ctx, "PARAMETER VERSION GET", kNvrOk, &answer, timeout_ms)) {
        fw_free(answer);
        return RT_FALSE;
    }
    // Each number is a plain decimal one: a unit that sends anything else
    // has not told its version or id.
    uint32_t v = 0;
    uint32_t i = 0;
    if (!number_between(answer, "Version: ", &v)) {
        fw_log(RT_LOG_CRITICAL, "cli__parameter__version__get__1. Can't get version.");
        fw_free(answer);
        return RT_FALSE;
    }
    // The id is required even when the caller asked for the version alone, so an answer without it
    // fails the call.
    if (!number_between(answer, "Id: ", &i)) {
        fw_log(RT_LOG_CRITICAL, "cli__parameter__version__get__1. Can't get id.");
        fw_free(answer);
        return RT_FALSE;
    }
    fw_free(answer);
    fw_log(RT_LOG_DEBUG, "cli__parameter__version__get. Version: %u. Id: %u. ", v, i);
    if (version)
        *version = int(v);
    if (id)
        *id = int(i);
    return RT_TRUE;
}

// Unlike the plain CLI read, a unit with CLI version 2 or lower is no error here: the call
// succeeds and gives version 0 and id 0.
rt_bool_t device__parameter__version__get(rt_io_device_t dev, int* version, int* id, rt_ctx_t ctx, int timeout_ms)
{
    if (!version && !id) {
        fw_log(RT_LOG_CRITICAL, "device__parameter__version__get. p_version and p_id is null.");
        return RT_FALSE;
    }
    plugin_state_t state;
    if (plugin__state__cli_version__get(dev, ctx, &state) != RT_TRUE)
        return RT_FALSE;
    rt_bool_t ok = RT_TRUE;
    int v = 0;
    int i = 0;
    if (state.cli_version > 2)
        ok = cli__parameter__version__get(dev, &v, &i, ctx, timeout_ms);
    // Written after a failed read too. The locals are still 0 then, so the caller gets zeros
    // together with the false result. When the CLI version itself can't be had, the outputs are
    // not touched.
    if (version)
        *version = v;
    if (id)
        *id = i;
    fw_log(RT_LOG_DEBUG, "device__parameter__version__get. Version: %u. Id: %u. ", unsigned(v), unsigned(i));
    return ok;
}

// --- GSM --------------------------------------------------------------------------------

rt_bool_t cli__gsm__info__get(rt_io_device_t dev, rt_ctx_t ctx, char** iccid_era, char** iccid_telematic, char** imei,
                              bool* gprs_era, bool* voice_call_era)
{
    // All five outputs are required and are reset before the unit is asked. The IMEI must be
    // found, whereas a slot that is not READY leaves its ICCID null without failing the call. Slot
    // 2 is read before slot 1 because the slot 1 step cuts the answer in two.
    if (!iccid_era) {
        fw_log(RT_LOG_CRITICAL, "cli__gsm__info__get. Failed. !pp_iccid_era.");
        return RT_FALSE;
    }
    if (!iccid_telematic) {
        fw_log(RT_LOG_CRITICAL, "cli__gsm__info__get. Failed. !pp_iccid_telematic.");
        return RT_FALSE;
    }
    if (!gprs_era) {
        fw_log(RT_LOG_CRITICAL, "cli__gsm__info__get. Failed. !p_flag_gprs_era.");
        return RT_FALSE;
    }
    if (!imei) {
        fw_log(RT_LOG_CRITICAL, "cli__gsm__info__get. Failed. !pp_imei.");
        return RT_FALSE;
    }
    if (!voice_call_era) {
        fw_log(RT_LOG_CRITICAL, "cli__gsm__info__get. Failed. !p_flag_voice_call_era.");
        return RT_FALSE;
    }
    *iccid_era = nullptr;
    *iccid_telematic = nullptr;
    *imei = nullptr;
    *gprs_era = false;
    *voice_call_era = false;

    const dialect_texts_t* texts = nullptr;
    bool old_dialect = false;
    if (!dialect__texts(dev, ctx, CMD__GSM_INFO, &texts, &old_dialect))
        return RT_FALSE;
    char* answer = nullptr;
    if (!send(dev, ctx, texts->command, texts->expect, &answer, CLI_COMMAND_TIMEOUT_MS)) {
        fw_free(answer);
        return RT_FALSE;
    }
    const char* tag = old_dialect ? "cli__gsm__info__get__0" : "cli__gsm__info__get__1";
    bool ok = true;
    // The IMEI ends at a comma or, in the new dialect only, at a full stop. The second attempt
    // starts with a cleared pointer if the first was refused for a line end.
    if (!copy_between(answer, "imei:", ",", imei) && (old_dialect || !copy_between(answer, "imei:", ".", imei))) {
        fw_log(RT_LOG_CRITICAL, "%s. Can't get IMEI.", tag);
        ok = false;
    }
    if (ok) {
        // The search for the ICCID and the flags starts at this mark, so the entries of a slot
        // listed earlier in the answer are not taken for those of slot 2.
        if (char* slot2 = std::strstr(answer, "SIM_SLOT_2: state: READY.")) {
            if (!copy_between(slot2, "iccid:", ".", iccid_era)) {
                fw_log(RT_LOG_CRITICAL, "%s. Can't get iccid era.", tag);
                ok = false;
            } else if (!old_dialect) {
                char* flag = nullptr;
                // Only the exact text "1" sets the flag. A flag that is absent is logged and stays
                // false, but the call still succeeds. In the old dialect neither flag is read and
                // both stay false.
                if (copy_between(slot2, "Flag gprs: ", ".", &flag))
                    *gprs_era = std::strcmp(flag, "1") == 0;
                else
                    fw_log(RT_LOG_CRITICAL, "%s. Can't get Flag gprs era.", tag);
                fw_free(flag);
                // Cleared after the release because the next copy may fail without setting it, and
                // the second release would then hit the same buffer again.
                flag = nullptr;
                if (copy_between(slot2, "Flag voice call: ", ".", &flag))
                    *voice_call_era = std::strcmp(flag, "1") == 0;
                else
                    fw_log(RT_LOG_CRITICAL, "%s. Can't get Flag voice call era.", tag);
                fw_free(flag);
            }
        }
    }
    if (ok) {
        // The slot 2 mark must be present whatever its state, as it ends the text of slot 1.
        // Without the cut, a slot 1 entry lacking its ICCID would be given the one of slot 2.
        char* cut = std::strstr(answer, "SIM_SLOT_2");
        if (!cut) {
            fw_log(RT_LOG_CRITICAL, "%s. Can't cat SIM_SLOT_2 to get iccid telematic.", tag);
            ok = false;
        } else {
            *cut = '\0';
            // The ICCID of slot 1 ends at a comma in the old dialect and at a full stop in the new
            // one.
            if (std::strstr(answer, "SIM_SLOT_1: state: READY.")
                && !copy_between(answer, "iccid:", old_dialect ? "," : ".", iccid_telematic)) {
                fw_log(RT_LOG_CRITICAL, "%s. Can't get iccid telematic.", tag);
                ok = false;
            }
        }
    }
    fw_free(answer);
    // Strings read before a failure stay set: the IMEI, for example, is there when the slot 2
    // ICCID could not be read. The caller therefore releases all three strings after a false
    // result too.
    return ok ? RT_TRUE : RT_FALSE;
}

rt_bool_t cli__gsm__sms__execute(rt_io_device_t dev, rt_ctx_t ctx, const char* sms)
{
    static const char op[] = "cli__gsm__sms__execute";
    if (!sms) {
        fw_log(RT_LOG_CRITICAL, "cli__gsm__sms__execute. Failed. !p_sms.");
        return RT_FALSE;
    }
    if (!text__is_clean(op, "SMS text", sms))
        return RT_FALSE;
    // The unit's reply is only compared with the expected text and then dropped, so the caller
    // learns whether the command was accepted but not what was answered.
    return command__run(dev, ctx, op, CMD__SMS, CLI_COMMAND_TIMEOUT_MS, sms);
}

// --- board ----------------------------------------------------------------------------------

namespace {

// The old dialect hands the whole answer, the new one its line before the
// status; either must be one line.
rt_bool_t board__text(rt_io_device_t dev, rt_ctx_t ctx, char** text, const char* op, const char* null_text,
                      cli_command_t id)
{
    // On success the answer buffer itself goes to the caller. The old dialect's text is checked
    // but not trimmed, so it may still carry its line end; search in it rather than compare it as
    // a whole, as the start wait does.
    if (!text) {
        fw_log(RT_LOG_CRITICAL, "%s", null_text);
        return RT_FALSE;
    }
    *text = nullptr;
    const dialect_texts_t* texts = nullptr;
    bool old_dialect = false;
    if (!dialect__texts(dev, ctx, id, &texts, &old_dialect))
        return RT_FALSE;
    char* answer = nullptr;
    unsigned leading_ends = 0;
    bool ok = send(dev, ctx, texts->command, texts->expect, &answer, CLI_COMMAND_TIMEOUT_MS, &leading_ends);
    if (ok)
        ok = old_dialect ? whole_line(op, answer, leading_ends) : value_line(op, answer, false, leading_ends);
    if (!ok) {
        fw_free(answer);
        return RT_FALSE;
    }
    *text = answer;
    return RT_TRUE;
}

} // namespace

rt_bool_t cli__board__type_and_version__get(rt_io_device_t dev, rt_ctx_t ctx, char** text)
{
    return board__text(dev, ctx, text, "cli__board__type_and_version__get",
                       "cli__board__type_and_version__get. Failed. !pp_type_and_version.", CMD__BOARD_TYPE_AND_VERSION);
}

rt_bool_t cli__board__run_state__get(rt_io_device_t dev, rt_ctx_t ctx, char** text)
{
    return board__text(dev, ctx, text, "cli__board__run_state__get", "cli__board__run_state__get. Failed. !pp_run_state.",
                       CMD__BOARD_RUN_STATE);
}

// The mode is 1 for "work" and 0 for "test". For other answers and for a failed send the call
// returns false and leaves the caller's variable as it was.
rt_bool_t cli__board__run_mode__get(rt_io_device_t dev, rt_ctx_t ctx, int* mode)
{
    if (!mode) {
        fw_log(RT_LOG_CRITICAL, "cli__board__run_mode__get. Failed. !p_work_mode.");
        return RT_FALSE;
    }
    char* answer = nullptr;
    unsigned leading_ends = 0;
    bool ok = send(dev, ctx, "BOARD RUN_MODE GET", kNvrOk, &answer, CLI_COMMAND_TIMEOUT_MS, &leading_ends)
        && value_line("cli__board__run_mode__get", answer, false, leading_ends);
    if (ok) {
        // Whole-text comparison works because value_line has removed the line end: "work\r\n"
        // arrives here as "work".
        if (std::strcmp(answer, "work") == 0) {
            *mode = 1;
        } else if (std::strcmp(answer, "test") == 0) {
            *mode = 0;
        } else {
            fw_log(RT_LOG_CRITICAL, "cli__board__run_mode__get: Unknown mode.");
            ok = false;
        }
    }
    fw_free(answer);
    return ok ? RT_TRUE : RT_FALSE;
}

// Asks for the run state about once a second until it holds FAILED or DONE, the flow is terminated
// or the time is up. A poll that fails does not end the wait, since a unit that is still starting
// may not answer yet.
rt_bool_t cli__board__wait_start(rt_io_device_t dev, rt_ctx_t ctx, int timeout_ms)
{
    // A negative timeout counts as 0. Cast directly to the unsigned type it would become a huge
    // number instead.
    const uint64_t deadline = fw_clock_ms() + uint64_t(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        // Every poll would be refused from now on: waiting out the rest of
        // the three minutes would only hold the stopping caller.
        if (flow__terminated(ctx)) {
            fw_log(RT_LOG_WARNING, "Process terminated...");
            return RT_FALSE;
        }
        // Looked at only between polls, so a poll begun just before the deadline, and the sleep
        // after it, can make the call last longer than timeout_ms. As the comparison is strict, a
        // timeout of 0 still allows a poll within the same millisecond.
        if (fw_clock_ms() > deadline) {
            fw_log(RT_LOG_CRITICAL, "cli__board__wait_start. Timeout.");
            return RT_FALSE;
        }
        char* state = nullptr;
        if (cli__board__run_state__get(dev, ctx, &state) == RT_TRUE && state) {
            // Tested before DONE, so a state text that holds both words counts as a failure.
            if (std::strstr(state, "FAILED")) {
                fw_free(state);
                return RT_FALSE;
            }
            if (std::strstr(state, "DONE")) {
                fw_free(state);
                return RT_TRUE;
            }
        }
        // Reached when the poll failed or the state is neither of the two. The buffer is released
        // in each round, as the next one starts with a new pointer.
        fw_free(state);
        fw_sleep(1000);
    }
}

// A true result alone does not mean that the unit restarts: the caller should also look at the
// refused flag, which is cleared first so that early returns leave it false.
rt_bool_t cli__board__reset(rt_io_device_t dev, rt_ctx_t ctx, bool with_boot, int delay, bool* refused)
{
    if (refused)
        *refused = false;
    const dialect_texts_t* texts = nullptr;
    bool old_dialect = false;
    if (!dialect__texts(dev, ctx, with_boot ? CMD__BOARD_RESET_BOOT : CMD__BOARD_RESET_FIRMWARE, &texts, &old_dialect))
        return RT_FALSE;
    char cmd[CLI_COMMAND_BUFFER_SIZE];
    // A delay of 0 leaves the argument out. With a boot restart and a delay of 5, the old dialect
    // gets "RESTART delay 5" and the new one "BOARD RESET BOOT 5".
    bool ok = delay != 0 ? command__format(cmd, "cli__board__reset", old_dialect ? "%s delay %d" : "%s %d",
                                           texts->command, delay)
                         : command__format(cmd, "cli__board__reset", "%s", texts->command);
    if (!ok)
        return RT_FALSE;
    char* answer = nullptr;
    // Both reset rows have no expected text, so an answer with a failed status passes here as well
    // and is told apart only by the status test below. That test is limited to the new dialect, as
    // the old one has no such status line.
    ok = send(dev, ctx, cmd, texts->expect, &answer, 1000);
    // A unit that restarts may cut its answer or give none; only a status
    // it states in full tells that it will not restart.
    if (refused && ok && !old_dialect)
        *refused = cli__answer__status_is(answer, kNvrFail);
    fw_free(answer);
    return ok ? RT_TRUE : RT_FALSE;
}

// The wait is fixed at 5000 ms here and for the clear command below; neither takes a timeout from
// its caller.
rt_bool_t cli__accel__3d_position__calculate(rt_io_device_t dev, rt_ctx_t ctx)
{
    return command__run(dev, ctx, CMD__POSITION_CALCULATE, 5000);
}

rt_bool_t cli__accel__3d_position__clear(rt_io_device_t dev, rt_ctx_t ctx)
{
    return command__run(dev, ctx, CMD__POSITION_CLEAR, 5000);
}
