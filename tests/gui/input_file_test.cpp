// The input file as the dialog's writer leaves it: groups, keys, numbering
// of file entries, quoting of fuel lists and the Windows-1251 code page.
#include "gui/input_file.h"
#include "tests/gui/gui_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTextCodec>

namespace {

using devicelib::utils::sPathItem;

// Sets the optional texts and paths as well as the numbers, so that the optional groups and keys
// turn up in the written file. The run type and the audio profile are left at their defaults,
// which the first test expects to read back as TEST_AND_CFG and 255.
inputfile::sProgramInput fullInput()
{
    inputfile::sProgramInput in;
    in.vin = QStringLiteral("XTA21099071234567");
    in.color = QStringLiteral("Черный");
    in.vehicleType = QStringLiteral("L1e");
    in.vehicleFuelType = QStringLiteral("GASOLINE,CGAZ");
    in.overthrowAngle = 45;
    in.passengersCount = 4;
    in.profileVersion = 2;
    in.profileName = QStringLiteral("Седан");
    in.make3DPositioning = 1;
    in.outFilePath = QStringLiteral("/reports/result.ini");
    in.csvFilePath = QStringLiteral("/reports/result.csv");
    // An integer, a fraction and a Cyrillic text: each has to come out as plain text, 2.5 as
    // "2.5".
    in.extParams = {{QStringLiteral("vehicle.type"), 13},
                    {QStringLiteral("frac"), 2.5},
                    {QStringLiteral("apn"), QStringLiteral("Интернет")}};
    // The key "frac" is also in extParams with another value, so a mix-up of the two groups would
    // show.
    in.extParamsBoard = {{QStringLiteral("frac"), QStringLiteral("TB02")}};
    // Twelve entries take the numbering from one digit to two, where a missing leading zero would
    // put File_10 before File_2. Only entry 2 fills the third field and only entry 3 the fourth,
    // so each can be told apart in the joined value.
    for (int i = 1; i <= 12; ++i)
        in.files.append(sPathItem {QStringLiteral("/src/f%1.bin").arg(i), QStringLiteral("/data"),
                                   i == 2 ? QStringLiteral("p") : QString(),
                                   i == 3 ? QStringLiteral("TB01W") : QString()});
    return in;
}

// Checks the file twice: parsed, for the keys and values, and as raw bytes, for the quoting and
// code page that parsing would hide.
TEST(InputFile, ProgramWritesEveryGroupAsTheRunReadsIt)
{
    guitest::GuiEnv env;
    const QString path = env.tempDir() + QStringLiteral("/zantor_input.ini");
    ASSERT_TRUE(inputfile::writeProgramInput(path, fullInput()));

    // The whole map is compared, so an unexpected extra key fails the test just as a missing one
    // does.
    const QMap<QString, QString> expected {
        {"INPUT/RunType", "TEST_AND_CFG"},
        {"INPUT/VIN", "XTA21099071234567"},
        {"INPUT/Color", "Черный"},
        {"INPUT/VehicleType", "L1e"},
        {"INPUT/VehicleFuelType", "GASOLINE,CGAZ"},
        {"INPUT/AudioProfile", "255"},
        {"INPUT/OverthrowAngle", "45"},
        {"INPUT/PassengersCount", "4"},
        {"INPUT/ProfileVersion", "2"},
        {"INPUT/ProfileName", "Седан"},
        {"INPUT/Make3DPositioning", "1"},
        {"OUTPUT/OutFilePath", "/reports/result.ini"},
        {"OUTPUT/CSVFilePath", "/reports/result.csv"},
        {"OUTPUT/CSVAddDateTime", "false"},
        {"EXT_PARAMS/vehicle.type", "13"},
        {"EXT_PARAMS/frac", "2.5"},
        {"EXT_PARAMS/apn", "Интернет"},
        {"EXT_PARAMS_BOARD/frac", "TB02"},
        {"FILES/File_01", "/src/f1.bin|/data|"},
        {"FILES/File_02", "/src/f2.bin|/data|p"},
        {"FILES/File_03", "/src/f3.bin|/data||TB01W"},
        {"FILES/File_04", "/src/f4.bin|/data|"},
        {"FILES/File_05", "/src/f5.bin|/data|"},
        {"FILES/File_06", "/src/f6.bin|/data|"},
        {"FILES/File_07", "/src/f7.bin|/data|"},
        {"FILES/File_08", "/src/f8.bin|/data|"},
        {"FILES/File_09", "/src/f9.bin|/data|"},
        {"FILES/File_10", "/src/f10.bin|/data|"},
        {"FILES/File_11", "/src/f11.bin|/data|"},
        {"FILES/File_12", "/src/f12.bin|/data|"},
    };
    EXPECT_EQ(guitest::readIni(path), expected);

    // The run takes FILES in the store's key order: the written order.
    QStringList order;
    for (int i = 1; i <= 12; ++i)
        order << inputfile::fileEntryKey(i);
    // The map comparison above cannot show this, because a QMap sorts its own keys.
    EXPECT_EQ(guitest::iniKeys(path, "FILES"), order);

    // QSettings reads an unquoted comma as a list separator, so the quotes have to be looked for
    // in the bytes themselves.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    // A list of fuels stays one quoted text; Cyrillic is Windows-1251.
    EXPECT_TRUE(raw.contains("VehicleFuelType=\"GASOLINE,CGAZ\"")) << raw.constData();
    const QByteArray black = QTextCodec::codecForName("Windows-1251")->fromUnicode(QStringLiteral("Черный"));
    EXPECT_TRUE(raw.contains("Color=" + black));
    EXPECT_FALSE(raw.contains(QStringLiteral("Черный").toUtf8()));
    // QSettings uses @Variant for values it can only store serialized; none of the values here may
    // end up in that form.
    EXPECT_FALSE(raw.contains("@Variant"));
}

TEST(InputFile, OptionalKeysStayAbsentAndTheOldFileGoes)
{
    guitest::GuiEnv env;
    const QString path = env.tempDir() + QStringLiteral("/zantor_input.ini");
    // The full file comes first, so that a writer that merged into it would leave FILES or
    // EXT_PARAMS keys behind for the next comparison to catch.
    ASSERT_TRUE(inputfile::writeProgramInput(path, fullInput()));

    inputfile::sProgramInput bare;
    bare.outFilePath = QStringLiteral("result.ini");
    ASSERT_TRUE(inputfile::writeProgramInput(path, bare));
    // Unset numbers are still written, VIN and the angle as -1, and ProfileName stays as an empty
    // value. Color, the vehicle type and fuel, the CSV keys and the remaining groups are left out
    // altogether.
    const QMap<QString, QString> expected {
        {"INPUT/RunType", "TEST_AND_CFG"},   {"INPUT/VIN", "-1"},
        {"INPUT/AudioProfile", "255"},       {"INPUT/OverthrowAngle", "-1"},
        {"INPUT/PassengersCount", "-1"},     {"INPUT/ProfileVersion", "0"},
        {"INPUT/ProfileName", ""},           {"INPUT/Make3DPositioning", "0"},
        {"OUTPUT/OutFilePath", "result.ini"},
    };
    EXPECT_EQ(guitest::readIni(path), expected);

    struct sCase {
        QString runType;
        QString out;
    };
    // Each action goes over the file of the previous write, so exactly two keys must remain each
    // time.
    for (const sCase& c : {sCase {"READ_PARAMS", "r.read.ini"}, sCase {"TEST_ONLY", "r.test.ini"},
                           sCase {"REBOOT", "r.reboot.ini"}}) {
        ASSERT_TRUE(inputfile::writeActionInput(path, c.runType, c.out));
        const QMap<QString, QString> only {{"INPUT/RunType", c.runType}, {"OUTPUT/OutFilePath", c.out}};
        EXPECT_EQ(guitest::readIni(path), only) << c.runType.toStdString();
    }
}

TEST(InputFile, AnUnwritableFolderIsReported)
{
    guitest::GuiEnv env;
    // A folder that is a file cannot be made, not even by root.
    QFile blocker(env.tempDir() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = blocker.fileName() + QStringLiteral("/zantor_input.ini");
    EXPECT_FALSE(inputfile::writeActionInput(path, "REBOOT", "r.ini"));
    EXPECT_FALSE(inputfile::writeProgramInput(path, fullInput()));
}

// An old file the writer cannot delete is left as it is, never parsed:
// this one holds a value the settings store would rebuild into a list of
// 2^31 - 1 texts. Only an ordinary user is kept from deleting it; root
// writes the new file.
TEST(InputFile, AnOldFileThatStaysIsNeverParsed)
{
    guitest::GuiEnv env;
    const QString folder = env.tempDir() + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/zantor_input.ini");
    // The doubled backslashes put the escapes into the file as text, to be undone only by a reader
    // of the INI format.
    const QByteArray old = "[INPUT]\nRunType=\\x40Variant(\\0\\0\\0\\x0b\\x7f\\xff\\xff\\xff)\n";
    // On Unix, deleting a file takes write permission on its folder, not on the file. The execute
    // bits stay so that the file inside can still be opened.
    const QFileDevice::Permissions readOnly =
        QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::ExeUser;
    const QFileDevice::Permissions writable = readOnly | QFileDevice::WriteOwner | QFileDevice::WriteUser;
    for (int action = 0; action < 2; ++action) {
        SCOPED_TRACE(action);
        // The second pass finds the folder locked by the first, so it is unlocked before the old
        // content is put back.
        ASSERT_TRUE(QFile::setPermissions(folder, writable));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(old);
        file.close();
        ASSERT_TRUE(QFile::setPermissions(folder, readOnly));
        const bool written = action == 0 ? inputfile::writeActionInput(path, "REBOOT", "r.ini")
                                         : inputfile::writeProgramInput(path, fullInput());
        const QMap<QString, QString> now = guitest::readIni(path);
        // The outcome depends on the user running the test, so the writer's own answer picks the
        // check: true must mean the new run type is in place, false that the old bytes are
        // untouched.
        if (written) {
            EXPECT_EQ(now.value("INPUT/RunType"), action == 0 ? "REBOOT" : "TEST_AND_CFG");
        } else {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), old);
        }
    }
    // Left locked, the folder would keep an ordinary user from deleting the file in it.
    QFile::setPermissions(folder, writable);
}

TEST(InputFile, EntryKeysAndValues)
{
    // Two digits are a minimum, not a fixed width: 100 gives File_100. Text order follows number
    // order only up to 99, as File_100 sorts before File_11.
    const QList<QPair<int, QString>> keys {{1, "File_01"}, {9, "File_09"}, {10, "File_10"}, {99, "File_99"},
                                           {100, "File_100"}};
    for (const auto& k : keys)
        EXPECT_EQ(inputfile::fileEntryKey(k.first), k.second);
    // The third bar appears only when the fourth field is filled.
    EXPECT_EQ(inputfile::fileEntryValue({"s", "d", "p", ""}), "s|d|p");
    // Empty middle fields keep their bars, so the last field stays in fourth place.
    EXPECT_EQ(inputfile::fileEntryValue({"s", "", "", "B"}), "s|||B");
    EXPECT_EQ(inputfile::fileEntryValue({}), "||");
}

TEST(InputFile, ControlCharacters)
{
    // Bars, spaces and Cyrillic letters pass, while 0x7F and 0x85 count as control characters just
    // like those below the space. QString(QChar(0)) is a text of one character, unlike the empty
    // text, which has nothing to find.
    const QList<QPair<QString, bool>> cases {
        {"XTA21099071234567", false}, {"Интернет", false}, {"a b|c", false}, {"", false},
        {"a\nb", true},               {"tab\there", true}, {"\r", true},     {QString(QChar(0x7F)), true},
        {QString(QChar(0x85)), true}, {QString(QChar(0)), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inputfile::containsControlCharacter(c.first), c.second) << c.first.toStdString();
}

} // namespace
