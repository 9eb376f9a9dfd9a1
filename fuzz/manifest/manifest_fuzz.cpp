// The parameter files' manifest: the reader on any text (a buffer without
// a terminator, read only within its size) finds a version and id only
// where the text carries them after its "end" line; and a manifest the
// builder makes from any names, data, version and id is the builder's
// format line by line and reads back to the same version and id.
//
// Input, first byte even: the text to read. Odd: a manifest to build:
//   version (4 bytes), id (4 bytes), then files split by 0xFF, each a name
//   and, after its first 0xFE, the file's data.
#include "fuzz/plugin_cli/fuzz_unit_host.h"
#include "fuzz/support/fuzz_support.h"
#include "plugins/framework/manifest.h"

#include <QList>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// CRC-32 (reflected, polynomial 0xEDB88320), written here as the oracle.
uint32_t crc32(const QByteArray& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A line of nothing but decimal digits whose value is `value`.
bool isNumber(const QByteArray& line, unsigned value)
{
    if (line.isEmpty())
        return false;
    unsigned long long n = 0;
    for (const char c : line) {
        if (c < '0' || c > '9' || n > 0xFFFFFFFFull)
            return false;
        n = n * 10 + unsigned(c - '0');
    }
    return n == value;
}

struct Read {
    bool ok;
    unsigned version;
    unsigned id;
};

// Reads an exact-size copy, so that a read past its end is caught.
Read read(const QByteArray& text, bool wantVersion = true, bool wantId = true)
{
    std::unique_ptr<char[]> buf(new char[size_t(text.size())]);
    std::memcpy(buf.get(), text.constData(), size_t(text.size()));
    Read r {false, 0xDEADu, 0xBEEFu};
    r.ok = manifest__version__get_from_file(buf.get(), text.size(), wantVersion ? &r.version : nullptr,
                                            wantId ? &r.id : nullptr)
        == RT_TRUE;
    return r;
}

void readAnyText(const QByteArray& text)
{
    if (text.isEmpty())
        return;
    const Read both = read(text);
    const Read version = read(text, true, false);
    const Read id = read(text, false, true);
    // Asking for one of the two changes nothing of what is found.
    FUZZ_CHECK(version.ok == both.ok && id.ok == both.ok);
    if (!both.ok)
        return;
    FUZZ_CHECK(version.version == both.version && id.id == both.id);
    FUZZ_CHECK(text.contains("Manifest\n"));
    // The two lines after the first "end" line are decimal numbers (leading
    // zeros allowed), the version and the id.
    const int end = text.indexOf("\nend\n");
    FUZZ_CHECK(end >= 0);
    const QList<QByteArray> lines = text.mid(end + 5).split('\n');
    FUZZ_CHECK(lines.size() >= 3);
    FUZZ_CHECK(isNumber(lines[0], both.version) && isNumber(lines[1], both.id));
}

void buildAndRead(const uint8_t* data, size_t size)
{
    if (size < 8)
        return;
    uint32_t version = 0;
    uint32_t id = 0;
    std::memcpy(&version, data, 4);
    std::memcpy(&id, data + 4, 4);
    const QByteArray rest = fuzz::bytes(data + 8, size - 8);

    // Names are C strings: a NUL ends one.
    QList<QByteArray> names;
    QList<QByteArray> contents;
    for (const QByteArray& part : rest.split('\xff')) {
        const int cut = part.indexOf('\xfe');
        QByteArray name = cut < 0 ? part : part.left(cut);
        const int nul = name.indexOf('\0');
        if (nul >= 0)
            name.truncate(nul);
        names << name;
        contents << (cut < 0 ? QByteArray() : part.mid(cut + 1));
    }
    std::vector<param_file_t> files(size_t(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        param_file_t& f = files[size_t(i)];
        std::memset(&f, 0, sizeof f);
        f.name = names[i].data();
        f.data = contents[i].data();
        f.data_len = contents[i].size();
        f.prev = i > 0 ? &files[size_t(i) - 1] : nullptr;
        f.next = i + 1 < names.size() ? &files[size_t(i) + 1] : nullptr;
    }

    fuzzhost::reset();
    char* text = nullptr;
    const bool built = manifest__create__by_file_list(fuzzhost::device(), fuzzhost::context(), files.data(), int(version), int(id), &text) == RT_TRUE;
    // A name that would break its line (and so the format) is refused.
    bool clean = true;
    for (const QByteArray& name : names) {
        for (const char c : name)
            clean = clean && uchar(c) >= 0x20 && c != 0x7F;
    }
    FUZZ_CHECK(built == clean);
    FUZZ_CHECK(fuzzhost::liveAllocations() == 0);
    if (!built) {
        FUZZ_CHECK(text == nullptr);
        return;
    }
    QByteArray expected("Manifest\n");
    for (int i = 0; i < names.size(); ++i)
        expected += names[i] + " 0x" + QByteArray::number(crc32(contents[i] + names[i]), 16) + '\n';
    expected += "end\n" + QByteArray::number(version) + '\n' + QByteArray::number(id) + '\n';
    const QByteArray made(text);
    std::free(text);
    FUZZ_CHECK(made == expected);
    const Read back = read(made);
    FUZZ_CHECK(back.ok && back.version == version && back.id == id);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzhost::start();
    return 0;
}

// A manifest lists a set of parameter files: a few kilobytes are plenty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    if (data[0] & 1)
        buildAndRead(data + 1, size - 1);
    else
        readAnyText(fuzz::bytes(data + 1, size - 1));
    return 0;
}
