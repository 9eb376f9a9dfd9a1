// The pass's input file, as an operator or a line system hands it over:
// whatever the file holds, the pass either refuses it or takes values that
// can reach the unit, and the input dialog's writer, given those values,
// writes a file the pass reads the same.
#include "fuzz/input_file/input_checks.h"
#include "fuzz/input_file/scratch_files.h"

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
    const QString input = files.write(QStringLiteral("input.ini"), fuzz::bytes(data, size));
    const sReadInput first = cProcessFileProbe::readInput(input);
    if (!first.ok) {
        FUZZ_CHECK(!first.failure.isEmpty());
        return 0;
    }
    inputcheck::checkAccepted(first);

    const QString again = files.path(QStringLiteral("again.ini"));
    FUZZ_CHECK(inputfile::writeProgramInput(again, inputcheck::programInputOf(first)));
    const sReadInput second = cProcessFileProbe::readInput(again);
    // A folder entry stands for the files in the folder when it is read; a
    // shared folder (the system's temporary one) may lose one before the
    // second reading, and a file name holding "|" cannot be written back
    // as one entry. Neither says anything of the reader or the writer.
    if (!second.ok && !inputcheck::entriesStillWritable(first.files))
        return 0;
    if (!inputcheck::encodableTexts(first))
        return 0;
    FUZZ_CHECK(second.ok);
    FUZZ_CHECK(second.runType == inputfile::kTestAndCfg);
    // The original read once more: entries that expand otherwise now than
    // at the first reading name a folder that changed meanwhile.
    const sReadInput third = cProcessFileProbe::readInput(input);
    const bool settled = third.ok && inputcheck::sameFiles(first.files, third.files);
    inputcheck::checkSame(first, second, settled);
    return 0;
}
