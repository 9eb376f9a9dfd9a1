// Vehicle-profile templates as a line system hands them over: a profile the
// reader takes holds nothing that cannot reach the unit, and what the input
// dialog writes of it reaches the pass as the profile says; a profile it
// refuses leaves no data behind.
#include "fuzz/input_file/input_checks.h"
#include "fuzz/input_file/scratch_files.h"
#include "gui/vehicle_profiles.h"

#include <QFileInfo>

namespace {

bool hasNoData(const sVehicleProfile& profile)
{
    return profile.extParams.isEmpty() && profile.extParamsBoard.isEmpty() && profile.files.isEmpty()
           && profile.fields.isEmpty();
}

void checkTaken(const sVehicleProfile& profile)
{
    FUZZ_CHECK(!inputfile::containsControlCharacter(profile.name));
    for (auto it = profile.extParams.cbegin(); it != profile.extParams.cend(); ++it) {
        FUZZ_CHECK(!inputfile::containsControlCharacter(it.key()));
        FUZZ_CHECK(inputcheck::clean(it.value()));
    }
    for (auto it = profile.extParamsBoard.cbegin(); it != profile.extParamsBoard.cend(); ++it) {
        FUZZ_CHECK(profile.extParams.contains(it.key()));
        FUZZ_CHECK(!it.value().isEmpty() && !inputfile::containsControlCharacter(it.value()));
    }
    for (const auto& item : profile.files) {
        for (const QString* text : {&item.source, &item.dest, &item.param, &item.board})
            FUZZ_CHECK(!inputfile::containsControlCharacter(*text) && !text->contains(QLatin1Char('|')));
        FUZZ_CHECK(!item.source.endsWith(QLatin1String("board.inf")));
    }
    for (const sProfileField& field : profile.fields)
        FUZZ_CHECK(profile.extParams.contains(field.id));
}

// The profile's part of the input dialog's file, read by the pass.
void checkReachesThePass(const sVehicleProfile& profile, cScratchFiles& files)
{
    inputfile::sProgramInput in;
    in.profileVersion = profile.version;
    in.profileName = profile.name;
    in.extParams = profile.extParams;
    in.extParamsBoard = profile.extParamsBoard;
    in.files = profile.files;
    in.outFilePath = files.path(QStringLiteral("result.ini"));
    const QString path = files.path(QStringLiteral("input.ini"));
    FUZZ_CHECK(inputfile::writeProgramInput(path, in));
    sReadInput read = cProcessFileProbe::readInput(path);

    // File entries name files on the operator's machine: only those that
    // name existing files can be followed to the end.
    bool filesExist = true;
    QVector<devicelib::utils::sPathItem> expectedFiles;
    for (const auto& item : profile.files) {
        const QFileInfo source(item.source);
        filesExist = filesExist && source.isFile() && source.isReadable();
        expectedFiles.append({source.absoluteFilePath(), item.dest, item.param, item.board});
    }
    if (!read.ok && !filesExist) {
        FUZZ_CHECK(read.failure == QLatin1String("Incorrect file entry (convert)"));
        in.files.clear();
        expectedFiles.clear();
        FUZZ_CHECK(inputfile::writeProgramInput(path, in));
        read = cProcessFileProbe::readInput(path);
    }
    FUZZ_CHECK(read.ok);
    inputcheck::checkAccepted(read);
    FUZZ_CHECK(read.profileName == profile.name);
    FUZZ_CHECK(read.profileVersion == profile.version);
    QHash<QString, QString> expected;
    for (auto it = profile.extParams.cbegin(); it != profile.extParams.cend(); ++it)
        expected.insert(it.key(), inputcheck::unitText(it.value()));
    FUZZ_CHECK(inputcheck::paramTexts(read.extParams) == expected);
    FUZZ_CHECK(read.boardParams == profile.extParamsBoard);
    if (!expectedFiles.isEmpty() && filesExist)
        FUZZ_CHECK(inputcheck::sameFiles(read.files, inputcheck::inStoreOrder(expectedFiles)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    startFileHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kFileSizeCap)
        return 0;
    cScratchFiles files;
    const sVehicleProfile profile = readVehicleProfile(files.write(QStringLiteral("profile.xml"), fuzz::bytes(data, size)));
    if (!profile.loaded) {
        FUZZ_CHECK(hasNoData(profile));
        return 0;
    }
    if (!profile.valid) {
        FUZZ_CHECK(hasNoData(profile));
        return 0;
    }
    checkTaken(profile);
    checkReachesThePass(profile, files);
    return 0;
}
