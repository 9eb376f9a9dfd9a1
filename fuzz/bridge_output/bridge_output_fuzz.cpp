// What the debug bridge and the module's shell write into the output files
// the LTE-module flasher judges: the text searches (device list, push,
// delete, mkdir, process list), the folder listing made of stat lines, the
// mount list, the process number taken from "ps | grep", the kernel log's
// failed I2C chips and the verdicts on the package scripts' logs. The first
// byte chooses the reader, the rest is the output. A success needs its mark
// in the text, and every value handed on is a piece of the text.
#include "fuzz/support/fuzz_support.h"
#include "plugins/modemflash/binding.h"
#include "plugins/modemflash/file_ops.h"
#include "plugins/modemflash/install_run.h"
#include "plugins/modemflash/work_tree.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The texts the flasher looks for in its output files.
const char* const kSearched[] = {"0123456789ABCDEF", "1 file pushed",     "can't remove",    "No such file",
                                 "can't create directory", "File exists", "{taven_monitor_r}", "bdm__premain.xml"};

const char* const kLinuxErrors[] = {
    "Fatal Error during Open Linux firmware uploading !", "fastboot.exe not found at", "adb.exe cannot run at",
    "fastboot: error: Command failed", "fastboot.exe cannot run at", "Fastboot Error under uploading image",
    "Firmware image file", "Error ! Blank image"};

const char* const kUninstallErrors[] = {
    "ADB Error ! Can't remove /cache/taven_navi/taven_navi.tar.gz !",
    "ADB Error ! Can't remount /store_a with writing permissions !",
    "Linux Error ! Can't remount /store_a with writing permissions !",
    "ADB Error ! Can't remove /store_a/taven_navi.tar.gz !",
    "ADB Error ! Can't remount /store_a/taven_navi.tar.gz with writing permissions !",
    "Linux Error ! Can't remount /store_a/taven_navi.tar.gz with read-only permissions !",
    "ADB Error ! Can't remount /store_b writing permissions !",
    "Linux Error ! Can't remount /store_b with writing permissions !",
    "ADB Error ! Can't remove /store_b/taven_navi.tar.gz !",
    "ADB Error ! Can't remount /store_b with writing permissions !",
    "Linux Error ! Can't remount /store_b with read-only permissions !",
    "Fatal Error while taven_navi uninstalling !"};

const char kNack[] = ".i2c: NACK: slave not responding, ensure its powered: msgs";
const struct {
    const char* address;
    const char* message;
} kChips[] = {{"mode:FIFO slv_addr:0x6c MSTR_STS:", "TAS5411 not respond"},
              {"mode:FIFO slv_addr:0x4c MSTR_STS:", "TAS2562 not respond"},
              {"mode:FIFO slv_addr:0x19 MSTR_STS:", "AK7758 not respond"},
              {"mode:FIFO slv_addr:0x3e MSTR_STS:", "SX1509 not respond"},
              {"mode:FIFO slv_addr:0x48 MSTR_STS:", "TLA2024 not respond"}};

std::vector<std::string> split(const std::string& text, const std::string& by)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(by, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + by.size();
    }
}

void searches(const std::string& out)
{
    for (const char* text : kSearched)
        FUZZ_CHECK(output__text_has(out, text) == has(out, text));
    // A text of the output's own: what stands before the first 0x01.
    const size_t cut = out.find('\x01');
    if (cut != std::string::npos && cut > 0) {
        const std::string needle = out.substr(0, cut);
        const std::string rest = out.substr(cut + 1);
        if (needle.find('\0') == std::string::npos)
            FUZZ_CHECK(output__text_has(rest, needle.c_str()) == has(rest, needle));
    }
}

void listing(const std::string& out)
{
    const std::string list = stat__listing(out);
    if (list.empty())
        return;
    FUZZ_CHECK(list.size() >= 2 && list.compare(list.size() - 2, 2, "\n\r") == 0);
    const std::vector<std::string> records = split(list.substr(0, list.size() - 2), "\n\r");
    // One record per line of four fields at least, each ended by a line feed.
    size_t lines = 0;
    for (const std::string& line : split(out, "\n"))
        lines += line.find('*') != std::string::npos ? 1 : 0;
    FUZZ_CHECK(records.size() <= lines);
    // Carriage returns are dropped from the lines before they are split.
    std::string bare = out;
    bare.erase(std::remove(bare.begin(), bare.end(), '\r'), bare.end());
    for (const std::string& record : records) {
        FUZZ_CHECK(!record.empty() && record[0] == '|');
        const std::vector<std::string> fields = split(record.substr(1), "*");
        for (const std::string& f : fields)
            FUZZ_CHECK(f.find('\n') == std::string::npos && f.find('\r') == std::string::npos);
        FUZZ_CHECK(has(bare, fields[0] + "*"));
        if (fields.size() == 4) {
            // A file: name, "---", change time, size.
            FUZZ_CHECK(fields[1] == "---");
            FUZZ_CHECK(has(bare, "*" + fields[2]) && has(bare, "*" + fields[3] + "*"));
            FUZZ_CHECK(has(bare, "*regular file*") || has(bare, "*regular empty file*"));
        } else {
            FUZZ_CHECK(fields.size() == 3 && fields[1] == "d--" && fields[2] == "0");
        }
    }
}

// The mount the flasher would remount for `path`: one of the list whose
// point stands in the path.
void lookup(const std::vector<mount_point_t>& list, const std::string& path, bool mustFind)
{
    bool ro = false;
    std::string point;
    const bool found = list__find_by_substr(list, path.c_str(), &ro, &point);
    FUZZ_CHECK(found || !mustFind);
    if (found)
        FUZZ_CHECK(point.size() >= 2 && has(path, point));
}

void mounts(const std::string& out)
{
    const std::vector<mount_point_t> list = mount__list__parse(out);
    FUZZ_CHECK(list.size() <= split(out, " on ").size() - 1);
    for (const mount_point_t& m : list) {
        FUZZ_CHECK(has(out, " on " + m.point));
        FUZZ_CHECK(m.point.find_first_of(" \n") == std::string::npos);
        if (m.read_only)
            FUZZ_CHECK(out.find('(') != std::string::npos);
        if (m.point.size() >= 2 && m.point.find('\0') == std::string::npos)
            lookup(list, "x" + m.point + "/y", true);
    }
    lookup(list, "/cache/taven_navi/fs_image_yaffs/a.txt", false);
}

void processes(const std::string& out)
{
    const int pid = ps__pid(out);
    FUZZ_CHECK(pid >= 0);
    if (pid > 0) {
        // The number stands in the head before the owner's first letter.
        const std::string head = out.substr(0, 9);
        const size_t number = head.find(std::to_string(pid));
        FUZZ_CHECK(number != std::string::npos && number < head.find('r'));
        FUZZ_CHECK(head.find('\0') == std::string::npos || head.find('\0') > head.find('r'));
    }
}

void kernelLog(const std::string& out)
{
    const char* chip = hw__check__verdict(out);
    bool known = false;
    for (const auto& c : kChips) {
        if (!known && has(out, c.address) && has(out, kNack)) {
            known = true;
            FUZZ_CHECK(chip && std::strcmp(chip, c.message) == 0);
        }
    }
    if (!known)
        FUZZ_CHECK(chip == nullptr);
}

void scriptLogs(const std::string& out)
{
    bool linuxError = false;
    for (const char* e : kLinuxErrors)
        linuxError = linuxError || has(out, e);
    const char* linuxVerdict = script_log__verdict(SCRIPT_LOG__LINUX, out);
    FUZZ_CHECK((linuxVerdict == nullptr) == (!linuxError && has(out, "Open Linux firmware uploaded")));

    const char* install = script_log__verdict(SCRIPT_LOG__INSTALL, out);
    if (has(out, "taven_navi installed successfully"))
        FUZZ_CHECK(install == nullptr);
    else
        FUZZ_CHECK(install != nullptr);

    const char* uninstall = script_log__verdict(SCRIPT_LOG__UNINSTALL, out);
    bool uninstallError = false;
    for (const char* e : kUninstallErrors)
        uninstallError = uninstallError || has(out, e);
    FUZZ_CHECK((uninstall != nullptr) == uninstallError);
    if (uninstall)
        FUZZ_CHECK(has(out, uninstall));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The outputs are a few screens of text; longer ones only slow the
    // quadratic checks of the harness down.
    if (size < 1 || size > 16384)
        return 0;
    const std::string out(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 6) {
    case 0: searches(out); break;
    case 1: listing(out); break;
    case 2: mounts(out); break;
    case 3: processes(out); break;
    case 4: kernelLog(out); break;
    default: scriptLogs(out); break;
    }
    return 0;
}
