/*
 * Sends a list of parameter files to the module and then a manifest built from the same list. The
 * global transfer mode picks the staging folder, and the manifest of the current set supplies the
 * version and id for the new one. If that manifest cannot be fetched, the files go straight into
 * the current set with default numbers. Steps run in a fixed order, preparing folders, sending
 * files and sending the manifest last, and a failed transfer ends the upload.
 */
#include "plugins/modemflash/param_upload.h"

#include "plugins/framework/host_tables.h"
#include "plugins/framework/manifest.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/plugin_state.h"
#include "plugins/modemflash/file_ops.h"
#include "plugins/modemflash/work_tree.h"

#include <cstdlib>
#include <string>

namespace {

// The result is false in each case, so a caller can log, report and leave in one return statement.
bool fail(const char* message, bool report, rt_ctx_t ctx)
{
    fw_log(RT_LOG_CRITICAL, "%s", message);
    if (report)
        flow__finished(RT_FLOW_RESULT_ERROR, ctx);
    return false;
}

// "mkdir -p <yaffs>/serial_param/ftp/param"; false (logged) when the module
// could not make it.
bool staging__create(rt_ctx_t ctx)
{
    // The verdict comes from the text in mkdir.out, not from this call's result. adb__run deletes
    // the old file first, so an earlier run's output cannot be mistaken for this one's.
    adb__shell("mkdir -p " + launch__sh_quote(std::string(MODULE_YAFFS) + "/serial_param/ftp/param"), "mkdir.out");
    bool cant = false;
    if (!output__find(work__path("mkdir.out"), "can't create directory", &cant, false))
        return fail("Can't create directory ftp/param: mkdir.out not found ", true, ctx);
    bool exists = false;
    output__find(work__path("mkdir.out"), "File exists", &exists, true);
    // A refusal counts only without "File exists": output holding both texts means that the folder
    // is already there, which is good enough.
    if (cant && !exists)
        return fail("Can't create directory ftp/param ", true, ctx);
    return true;
}

} // namespace

bool parameter_files__upload(rt_io_device_t dev, rt_ctx_t ctx, param_file_t* list, bool report, bool current)
{
    if (!list)
        return fail("Internal error: incorrect arg p_list null", report, ctx);
    if (!adb__work_dir__enter())
        return fail("ADB temporary directory not exist", report, ctx);
    if (transfer_mode == TRANSFER_MODE__NV_FTP && !staging__create(ctx))
        return false;
    const std::string yaffs = MODULE_YAFFS;
    const char* staging = transfer_mode != TRANSFER_MODE__ZMODEM ? "ftp" : "zmodem";
    // These two numbers go into the manifest unchanged when the current set is written directly;
    // otherwise the parser below overwrites them.
    unsigned version = 3;
    unsigned id = 2;
    if (current) {
        fw_log(RT_LOG_DEBUG, "Set current params! Flag current set.");
    } else {
        const std::string manifest = yaffs + "/serial_param/current/manifest.dat";
        char* text = nullptr;
        int len = 0;
        if (transfer__file_get(dev, ctx, manifest.c_str(), &text, &len, report) != RT_TRUE) {
            fw_log(RT_LOG_CRITICAL, "file: /yaffs/serial_param/current/manifest.dat not found!");
            fw_log(RT_LOG_CRITICAL, "Set current params!");
            current = true;
        } else {
            const rt_bool_t parsed = manifest__version__get_from_file(text, len, &version, &id);
            // Released before the parse result is tested, so that both outcomes free the text.
            fw_free(text);
            if (parsed != RT_TRUE)
                return false;
            // The staged set must carry a higher id than the current one: a current id of 7 gives
            // 8, with the version kept.
            ++id;
            fw_log(RT_LOG_DEBUG, "Manifest id found! New param version/id: %d/%d.", int(version), int(id));
            // The staging folders' "*" stays outside the quotes: the module's
            // shell expands it.
            adb__shell("rm " + launch__sh_quote(yaffs + "/serial_param/" + staging) + "/* -r", "");
            // Clearing the ftp folder has just removed its param subfolder, so it is made again
            // before files are sent.
            if (transfer_mode == TRANSFER_MODE__ADB || transfer_mode == TRANSFER_MODE__NV_FTP)
                adb__shell("mkdir -p " + launch__sh_quote(yaffs + "/serial_param/ftp/param"), "mkdir.out");
            adb__shell("rm " + launch__sh_quote(yaffs + "/serial_param/zmodem") + "/* -r", "");
        }
    }
    // Worked out only now, because a missing manifest may have switched current on above.
    const std::string folder = yaffs + "/serial_param/" + (current ? std::string("current") : std::string(staging));
    for (param_file_t* f = list; f; f = f->next) {
        const std::string target = folder + "/" + (f->name ? f->name : "");
        fw_log(RT_LOG_DEBUG, "Send file %s...", target.c_str());
        // The first failed file stops the upload before the manifest is built or sent.
        if (transfer__file_put(dev, ctx, target.c_str(), f->data, f->data_len, report, true) != RT_TRUE)
            return false;
    }
    char* manifest = nullptr;
    if (manifest__create__by_file_list(dev, ctx, list, int(version), int(id), &manifest) != RT_TRUE)
        return false;
    const std::string target =
        std::string("/yaffs/serial_param/") + (current ? "current" : staging) + "/manifest.dat";
    const rt_bool_t ok = transfer__file_put(dev, ctx, target.c_str(), manifest, int(std::string(manifest).size()),
                                            report, true);
    // Freed after the send and before the return, so a failed send releases it too.
    std::free(manifest);
    return ok == RT_TRUE;
}

// Uses the same settings as the Lua function parameter_files_put: errors are reported and the set
// is staged.
rt_bool_t mf__parameter_files__put(rt_io_device_t dev, rt_ctx_t ctx, param_file_t* list)
{
    return parameter_files__upload(dev, ctx, list, true, false) ? RT_TRUE : RT_FALSE;
}
