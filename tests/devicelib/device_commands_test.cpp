// The slot rules of the device operations against a scripted iDevice table:
// exactly 1 is success, every text is converted, trimmed and released, a
// null table is refused with its log line, and the new-dialect grammar.
#include "devicelib/answer_lines.h"
#include "devicelib/device_commands.h"
#include "tests/devicelib/fake_device.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using devicelib::sStringAnswer;
using zantor::test::cFakeDevice;
using zantor::test::LogCapture;

// Shared state for the operation tests. The fake publishes itself in a global for the table
// functions, so a test works with this one fake and must not create a second. The log capture
// lives as long as the test, so its lines pile up across calls until a test clears it.
class DeviceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::strcpy(record.device_id, "RTMUX");
        // The CLI handle and the context below are made-up pointer values. The fake only stores
        // them and the tests only compare them, so they must never be dereferenced.
        record.h_cli = reinterpret_cast<rt_handle_t>(0x1234);
    }

    cFakeDevice fake;
    LogCapture log;
    rt_io_device_t record {};
    rt_ctx_t ctx = reinterpret_cast<rt_ctx_t>(0x5678);
};

TEST_F(DeviceCommandsTest, NullTableIsRefusedByEveryOperationWithItsLine)
{
    const rt_io_device_t& d = record;
    const sStringAnswer cli = devicelib::makeCliCommand("HELP", d, nullptr, ctx, 3000, -1);
    EXPECT_FALSE(cli.ok);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "CLI command failed: pointer to plugin object is NULL"));
    const auto version = devicelib::getCliVersion(d, nullptr, ctx);
    EXPECT_FALSE(version.ok);
    EXPECT_EQ(version.version, -1);
    devicelib::sGSMInfo info;
    // A marker value: it shows that a refused call writes nothing into the caller's record.
    info.imei = "untouched";
    EXPECT_FALSE(devicelib::getGSMInfo(info, d, nullptr, ctx));
    EXPECT_EQ(info.imei, "untouched");
    EXPECT_FALSE(devicelib::checkDeviceStartByCLI(d, nullptr, ctx));
    EXPECT_FALSE(devicelib::setParamByCLI(d, nullptr, "A", "1", ctx));
    EXPECT_FALSE(devicelib::checkParamByCLI(d, nullptr, "A", "1", ctx));
    EXPECT_FALSE(devicelib::make3DPosCalsByCLI(d, nullptr, ctx));
    // The six are version, GSM info, start check, parameter write, parameter check and position
    // calculation. The plain command and the reset have lines of their own, checked separately, so
    // they do not count here.
    EXPECT_EQ(log.count("no plugin interface"), 6) << log.dump().toStdString();
    EXPECT_FALSE(devicelib::restartDeviceByCLI(d, nullptr, true, 0, ctx));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "No CLI interface for reset"));

    // The parameter read alone stays silent.
    log.clear();
    // Must follow the clear, because the refusals above have already filled the log and would hide
    // whether this read added a line.
    EXPECT_FALSE(devicelib::getParamByCLI(d, nullptr, "VIN", ctx).ok);
    EXPECT_TRUE(log.messages().isEmpty()) << log.dump().toStdString();
    EXPECT_TRUE(fake.calls.isEmpty());
}

// Every slot's result: 1 succeeds; 0, 2 and a null answer are told apart.
struct sSlotCase {
    rt_bool_t result;
    // nullopt makes the fake hand back a null pointer, which is not the same as an empty text: an
    // empty array still gives an allocated buffer holding just its terminator.
    std::optional<QByteArray> text;
    bool ok;
    // The text after conversion and trimming. For a refused result it is empty even though the
    // fake did deliver a text, so a refused answer cannot be taken for a value.
    const char* expected;
};

// Takes WithParamInterface rather than TestWithParam, since the fixture already derives from
// ::testing::Test and a second copy of that base would make the class ambiguous.
class SlotResults : public DeviceCommandsTest, public ::testing::WithParamInterface<sSlotCase> {};

// Runs one scripted result through both text-returning operations. The fake's answer queues are
// left empty, so the command and the parameter read both get texts[0] and the same result, and
// they must agree on success and on the text.
TEST_P(SlotResults, CliCommandAndParameterReadFollowTheSlotRule)
{
    const sSlotCase& c = GetParam();
    fake.script.result = c.result;
    fake.script.texts[0] = c.text;

    const sStringAnswer cli = devicelib::makeCliCommand("PARAMETER SAVE", record, fake.table(), ctx, 2500, 7);
    EXPECT_EQ(cli.ok, c.ok);
    EXPECT_EQ(cli.text, QString::fromUtf8(c.expected));
    // An ASSERT, because the next check indexes the list and would read past its end if nothing
    // had been called.
    ASSERT_EQ(fake.calls.size(), 1);
    // The answer pointer starts null; mode 0, retries and time-out unchanged.
    EXPECT_EQ(fake.calls[0], "cli__command PARAMETER SAVE|null|0|7|2500");
    EXPECT_STREQ(fake.lastDevice.device_id, "RTMUX");
    EXPECT_EQ(fake.lastDevice.h_cli, record.h_cli);
    EXPECT_EQ(fake.lastCtx, ctx);
    EXPECT_TRUE(log.contains(QtDebugMsg, ">> Executing CLI command: PARAMETER SAVE , tm: 2500 , retry_cnt: 7"))
        << log.dump().toStdString();
    // Holds in both directions: a refused command must log its error line, and an accepted one
    // must not, even when its answer was null.
    EXPECT_EQ(log.contains(QtCriticalMsg, "Failed to exec CLI command: PARAMETER SAVE"), !c.ok);

    const sStringAnswer param = devicelib::getParamByCLI(record, fake.table(), "VIN", ctx);
    EXPECT_EQ(param.ok, c.ok);
    EXPECT_EQ(param.text, QString::fromUtf8(c.expected));
    EXPECT_EQ(fake.calls[1], "parameter__get VIN|null");
}

// The first case strips blanks and line ends from both sides, so " \r\nvalue 42\r\n\t " gives
// "value 42" with the inner blank kept. A null answer with result 1 is still a success. Result 2
// is refused just like 0, so a plain test for non-zero would break that case. The last case shows
// that non-ASCII bytes are converted and not dropped.
INSTANTIATE_TEST_SUITE_P(Results, SlotResults,
    ::testing::Values(sSlotCase {1, QByteArray(" \r\nvalue 42\r\n\t "), true, "value 42"},
        sSlotCase {1, std::nullopt, true, ""}, sSlotCase {0, QByteArray("value"), false, ""},
        sSlotCase {2, QByteArray("value"), false, ""}, sSlotCase {1, QByteArray("ИМЯ Ёлка"), true, "ИМЯ Ёлка"}));

// The library passes -1 and a false flag in, and the fake records them before it overwrites them,
// hence "-1|0" in the call line.
TEST_F(DeviceCommandsTest, CliVersionStartsAtMinusOneAndTakesOnlyOneAsNew)
{
    fake.script.version = 3;
    fake.script.flags[0] = 1;
    auto answer = devicelib::getCliVersion(record, fake.table(), ctx);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.version, 3);
    EXPECT_TRUE(answer.isNewFirmware);
    EXPECT_EQ(fake.calls.last(), "cli_version__get -1|0");
    EXPECT_TRUE(log.contains(QtDebugMsg, "[getCliVersion] version: 3 , isNewFirmware: 1"));

    fake.script.flags[0] = 2; // not exactly 1
    answer = devicelib::getCliVersion(record, fake.table(), ctx);
    EXPECT_TRUE(answer.ok);
    EXPECT_FALSE(answer.isNewFirmware);

    for (rt_bool_t result : {rt_bool_t(0), rt_bool_t(2)}) {
        fake.script.result = result;
        answer = devicelib::getCliVersion(record, fake.table(), ctx);
        EXPECT_FALSE(answer.ok);
        // The fake writes version 3 even when it returns a refusal, so -1 here proves that the
        // library throws away what a refused slot wrote instead of passing it on.
        EXPECT_EQ(answer.version, -1);
        EXPECT_FALSE(answer.isNewFirmware);
    }
    EXPECT_EQ(log.count("failed to get cli version"), 2);
}

// The slot's three texts land in iccidEra, iccidTelematic and imei in that order, and its two
// flags in gprsEra and voiceCallEra. The null second text becomes an empty string without failing
// the call, and the flag byte 5 reads as false because only exactly 1 is true.
TEST_F(DeviceCommandsTest, GsmInfoTakesTextsInOrderAndFlagsOnlyWhenOne)
{
    fake.script.texts[0] = QByteArray("  89701000000000000011\r\n");
    fake.script.texts[1] = std::nullopt;
    fake.script.texts[2] = QByteArray("861234567890127 ");
    fake.script.flags[0] = 1;
    fake.script.flags[1] = 5;
    devicelib::sGSMInfo info;
    ASSERT_TRUE(devicelib::getGSMInfo(info, record, fake.table(), ctx));
    EXPECT_EQ(fake.calls.last(), "gsm__info__get nullnullnull|0|0");
    EXPECT_EQ(info.iccidEra, "89701000000000000011");
    EXPECT_EQ(info.iccidTelematic, "");
    EXPECT_EQ(info.imei, "861234567890127");
    EXPECT_TRUE(info.gprsEra);
    EXPECT_FALSE(info.voiceCallEra);

    // A refusal leaves the record as it was, and its buffers are still released.
    fake.script.result = 0;
    // Differs from the empty text stored by the first call, so a copy made before the result is
    // checked would show up in iccidTelematic.
    fake.script.texts[1] = QByteArray("x");
    const devicelib::sGSMInfo before = info;
    EXPECT_FALSE(devicelib::getGSMInfo(info, record, fake.table(), ctx));
    EXPECT_EQ(info.imei, before.imei);
    EXPECT_EQ(info.iccidTelematic, before.iccidTelematic);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "failed to get gsm info"));
}

// The first half sets no result and so relies on the script's starting result being a success.
// Each call is checked at once through calls.last(), since the next one appends its own line.
TEST_F(DeviceCommandsTest, SimpleSlotsPassTheirArgumentsAndTakeOnlyOne)
{
    EXPECT_TRUE(devicelib::checkDeviceStartByCLI(record, fake.table(), ctx));
    // The caller gives no waiting time here: the operation itself passes 180000 to the slot.
    EXPECT_EQ(fake.calls.last(), "board__wait_start 180000");
    EXPECT_TRUE(log.contains(QtDebugMsg, "Checking for device start..."));
    EXPECT_TRUE(devicelib::restartDeviceByCLI(record, fake.table(), true, 250, ctx));
    EXPECT_EQ(fake.calls.last(), "board__reset 1|250");
    EXPECT_TRUE(devicelib::setParamByCLI(record, fake.table(), "APN", "internet example", ctx));
    EXPECT_EQ(fake.calls.last(), "parameter__set APN|internet example");
    // The quotes are part of the value and must reach the slot untouched; the library neither
    // strips nor adds any.
    EXPECT_TRUE(devicelib::checkParamByCLI(record, fake.table(), "APN", "\"internet example\"", ctx));
    EXPECT_EQ(fake.calls.last(), "parameter__check APN|\"internet example\"");
    EXPECT_TRUE(devicelib::make3DPosCalsByCLI(record, fake.table(), ctx));
    EXPECT_EQ(fake.calls.last(), "accel__3d_position__calculate");

    fake.script.result = 2;
    // Clears the lines of the successful calls so that the check for critical messages below
    // covers just the four refusals that follow.
    log.clear();
    EXPECT_FALSE(devicelib::checkDeviceStartByCLI(record, fake.table(), ctx));
    EXPECT_FALSE(devicelib::setParamByCLI(record, fake.table(), "APN", "x", ctx));
    EXPECT_FALSE(devicelib::checkParamByCLI(record, fake.table(), "APN", "x", ctx));
    EXPECT_FALSE(devicelib::make3DPosCalsByCLI(record, fake.table(), ctx));
    EXPECT_FALSE(log.contains(QtCriticalMsg, "")) << log.dump().toStdString();
    // Comes after the check for critical messages on purpose: a refused reset does log one, while
    // the four refusals before it return false without it.
    EXPECT_FALSE(devicelib::restartDeviceByCLI(record, fake.table(), false, 0, ctx));
    EXPECT_EQ(fake.calls.last(), "board__reset 0|0");
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to reset"));
}

// The last argument picks the parameter name: true reads the dotted device.firmware.date, false
// reads firmware_date. Either way the date travels through the ordinary parameter read, as the
// call lines show.
TEST_F(DeviceCommandsTest, FirmwareDateReadsTheNameOfItsNotation)
{
    fake.script.texts[0] = QByteArray("2026-01-02");
    EXPECT_EQ(devicelib::getFirmwareDateByCLI(record, fake.table(), ctx, true).text, "2026-01-02");
    EXPECT_EQ(fake.calls.last(), "parameter__get device.firmware.date|null");
    devicelib::getFirmwareDateByCLI(record, fake.table(), ctx, false);
    EXPECT_EQ(fake.calls.last(), "parameter__get firmware_date|null");
}

TEST_F(DeviceCommandsTest, ParameterWithControlCharacterIsNotSent)
{
    // Each of the five texts is tried as a name and as a value, in both the write and the check,
    // so twenty calls must all stop before the slot. The first shows the reason: its line end
    // would turn one parameter write into two commands. The text with a zero character is built
    // with an explicit length of 3, as it would otherwise be cut to "a".
    for (const QString& bad : {QStringLiteral("1\r\nPARAMETER SET PIN 0000"), QStringLiteral("a\nb"),
             QString::fromLatin1("a\0b", 3), QStringLiteral("a\x1b"), QStringLiteral("a\x7f")}) {
        EXPECT_FALSE(devicelib::setParamByCLI(record, fake.table(), "APN", bad, ctx));
        EXPECT_FALSE(devicelib::setParamByCLI(record, fake.table(), bad, "1", ctx));
        EXPECT_FALSE(devicelib::checkParamByCLI(record, fake.table(), "APN", bad, ctx));
        EXPECT_FALSE(devicelib::checkParamByCLI(record, fake.table(), bad, "1", ctx));
    }
    EXPECT_TRUE(fake.calls.isEmpty()) << fake.calls.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QtCriticalMsg, "control character"));
    // Blanks and non-ASCII text are ordinary values.
    EXPECT_TRUE(devicelib::setParamByCLI(record, fake.table(), "NAME", "  Ёж и ель  ", ctx));
    EXPECT_EQ(fake.calls.last(), "parameter__set NAME|  Ёж и ель  ");
}

TEST_F(DeviceCommandsTest, RedactedLogTextStandsForTheCommandInBothLines)
{
    // A refusal is scripted because it produces both log lines, the one before sending and the one
    // for the failure, and the replacement text has to appear in each of them.
    fake.script.result = 0;
    const QString secret = "BLE ATTR SET wifi wifi.network.password STR s3cr3t pass";
    EXPECT_FALSE(devicelib::makeCliCommand(secret, record, fake.table(), ctx, 20000, 3,
        "BLE ATTR SET wifi wifi.network.password STR <hidden>").ok);
    // Only the log gets the replacement; the slot must still receive the full command, or the unit
    // would store the placeholder as its value.
    EXPECT_EQ(fake.calls.last(), "cli__command " + secret + "|null|0|3|20000");
    EXPECT_FALSE(log.contains("s3cr3t")) << log.dump().toStdString();
    EXPECT_TRUE(log.contains(QtDebugMsg, "<hidden>"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to exec CLI command: BLE ATTR SET wifi wifi.network.password STR <hidden>"));
}

// ---- the new dialect's answer grammar --------------------------------------

struct sGrammarCase {
    const char* answer;
    bool result;
    // False when no single status can be read from the answer. The result is then false as well
    // and both output strings keep what the caller had in them, so the cases below expect "before"
    // for each.
    bool matched;
    const char* status;
    const char* value;
};

class AnswerGrammar : public ::testing::TestWithParam<sGrammarCase> {};

// Both outputs start as "before" to tell an untouched string from one set to an empty value. An
// unreadable answer logs the format error, while a readable one whose status is not OK logs a FAIL
// line with status and value.
TEST_P(AnswerGrammar, SplitsValueAndStatus)
{
    const sGrammarCase& c = GetParam();
    LogCapture log;
    QString status = "before";
    QString value = "before";
    EXPECT_EQ(devicelib::checkNewCLIAnswer(QString::fromUtf8(c.answer), status, value), c.result);
    EXPECT_EQ(status, QString::fromUtf8(c.status));
    EXPECT_EQ(value, QString::fromUtf8(c.value));
    EXPECT_EQ(log.contains(QtCriticalMsg, "Incorrect answer format"), !c.matched);
    if (c.matched && !c.result) {
        EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("FAIL: %1 , %2").arg(c.status, c.value)))
            << log.dump().toStdString();
    }
}

// The value is the trimmed text in front of the status line, and text after that line is dropped:
// "  value  \nNVR:   OK.\nCRC: 1234" gives "value" and OK. The status compares by case, so "ok" is
// readable but a failure. The full stop and the blank after the colon are both required.
INSTANTIATE_TEST_SUITE_P(Answers, AnswerGrammar,
    ::testing::Values(sGrammarCase {"02.50.13.00 v1\r\nNVR: OK.", true, true, "OK", "02.50.13.00 v1"},
        sGrammarCase {"NVR: OK.", true, true, "OK", ""},
        sGrammarCase {"  value  \nNVR:   OK.\nCRC: 1234", true, true, "OK", "value"},
        sGrammarCase {"x\nNVR: ok.", false, true, "ok", "x"},
        sGrammarCase {"x\r\nNVR: ERROR_BUSY.", false, true, "ERROR_BUSY", "x"},
        // The status is a line of its own; the form inside a longer line
        // (a console line of the unit) is none, and two status lines that
        // disagree leave the answer unknown.
        sGrammarCase {"x NVR: OK.", false, false, "before", "before"},
        sGrammarCase {"[NVR] NVR: OK.", false, false, "before", "before"},
        sGrammarCase {"Differs\r\nNVR: FAIL.\r\n[NVR] NVR: OK.", false, true, "FAIL", "Differs"},
        sGrammarCase {"[NVR] NVR: OK.\r\nSave failed\r\nNVR: FAIL.", false, true, "FAIL",
                      "[NVR] NVR: OK.\r\nSave failed"},
        sGrammarCase {"NVR: OK.\r\nNVR: FAIL.", false, false, "before", "before"},
        sGrammarCase {"v\r\nNVR: OK.\r\nNVR: OK.", true, true, "OK", "v"},
        sGrammarCase {"v\r\nNVR: OK.\r\n[GNSS] fix lost", true, true, "OK", "v"},
        // Blanks around the status line are spaces and tabs, as the plug-in
        // reads them; other control characters make it another line.
        sGrammarCase {"v\r\n\t NVR: OK. \t", true, true, "OK", "v"},
        sGrammarCase {"v\r\n\vNVR: OK.", false, false, "before", "before"},
        sGrammarCase {"v\r\nNVR: OK.\f", false, false, "before", "before"},
        sGrammarCase {"line1\nline2\nNVR: OK.\nmore NVR: FAIL.", true, true, "OK", "line1\nline2"},
        sGrammarCase {"no status here", false, false, "before", "before"},
        sGrammarCase {"x NVR:OK.", false, false, "before", "before"},
        sGrammarCase {"x NVR: OK", false, false, "before", "before"}));

// The last argument keeps the value out of the log only. The caller still gets it in full, and the
// FAIL line is reduced to the status.
TEST(AnswerGrammarSecret, HiddenValueStaysOutOfTheFailLine)
{
    LogCapture log;
    QString status, value;
    EXPECT_FALSE(devicelib::checkNewCLIAnswer("echo s3cr3t\r\nNVR: DENIED.", status, value, true));
    EXPECT_EQ(value, "echo s3cr3t");
    EXPECT_TRUE(log.contains(QtCriticalMsg, "FAIL: DENIED"));
    EXPECT_FALSE(log.contains("s3cr3t"));
}

// A value on a line of its own: the part before the status line holds that
// line alone; a blank line beside a console line is a second line.
TEST(AnswerValueLine, OneLineBeforeTheStatusLine)
{
    // ok stands for the result and the one-line flag together, so a case may fail through its
    // status or through its lines. The value is compared only when ok is true, which is why the
    // others may hold a null pointer.
    struct sCase {
        const char* answer;
        bool ok;
        const char* value;
    };
    const sCase cases[] = {
        {"v 1\r\nNVR: OK.", true, "v 1"},
        {"NVR: OK.", true, ""},
        {"v\r\nNVR: OK.\r\n[GNSS] fix lost", true, "v"},
        {"[GNSS] fix lost\r\n\r\nNVR: OK.", false, nullptr},
        {"v\r\n[GNSS] fix lost\r\nNVR: OK.", false, nullptr},
        {"v\n\nNVR: OK.", false, nullptr},
        {"v\r\nNVR: FAIL.", false, nullptr},
        {"v\r\n[NVR] NVR: OK.", false, nullptr},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.answer);
        LogCapture log;
        QString status;
        QString value;
        bool oneLine = false;
        // The flag is filled by the call on the left of &&, which finishes before the right side
        // reads it. Swapping the two operands would test the initial false and skip the call.
        EXPECT_EQ(devicelib::checkNewCLIValue(QString::fromLatin1(c.answer), status, value, oneLine) && oneLine, c.ok);
        if (c.ok) {
            EXPECT_EQ(value, QString::fromLatin1(c.value));
        }
    }
}

// ---- board type and version -----------------------------------------------

TEST_F(DeviceCommandsTest, BoardTypeOldDialectFallsBackToGetDevice)
{
    // One queued answer per command: the first replies to BOARD_TYPE_AND_VERSION, and being an
    // unknown-command text it triggers GETDEVICE, which takes the second.
    fake.cliAnswers = {QByteArray("Unknown command: BOARD_TYPE_AND_VERSION"), QByteArray(" UNIT-7 \r\n")};
    QString board = "untouched";
    // Starts opposite to the expected outcome, so the check below proves that the operation wrote
    // it. The second half starts from false for the same reason.
    bool hasCommand = true;
    ASSERT_TRUE(devicelib::getBoardTypeAndVersion(board, hasCommand, record, fake.table(), ctx, 1));
    EXPECT_EQ(board, "UNIT-7");
    EXPECT_FALSE(hasCommand);
    ASSERT_EQ(fake.calls.size(), 2);
    EXPECT_EQ(fake.calls[0], "cli__command BOARD_TYPE_AND_VERSION|null|0|-1|3000");
    EXPECT_EQ(fake.calls[1], "cli__command GETDEVICE|null|0|-1|3000");
    EXPECT_TRUE(log.contains(QtDebugMsg, "GETDEVICE = 'UNIT-7'"));

    // The fall-back unanswered: false, the flag already set, the text untouched.
    fake.calls.clear();
    fake.cliAnswers = {QByteArray("Unknown command")};
    // Results are taken from their own queue, one per command: the first command is accepted with
    // the unknown-command text, the second is refused. The answer queue is empty by then, but the
    // refusal means that its text does not matter.
    fake.cliResults = {1, 0};
    board = "untouched";
    hasCommand = false;
    EXPECT_FALSE(devicelib::getBoardTypeAndVersion(board, hasCommand, record, fake.table(), ctx, 0));
    EXPECT_TRUE(hasCommand);
    EXPECT_EQ(board, "untouched");
}

// Walks one fake through several situations in a row. Each step queues exactly what its call
// consumes, so adding a call in the middle would shift the answers of the steps after it.
TEST_F(DeviceCommandsTest, BoardTypeDialectsAndFailures)
{
    QString board;
    bool hasCommand = false;
    // Old dialect: the answer taken whole; an empty one logged as NULL.
    fake.cliAnswers = {QByteArray("")};
    ASSERT_TRUE(devicelib::getBoardTypeAndVersion(board, hasCommand, record, fake.table(), ctx, 1));
    EXPECT_TRUE(hasCommand);
    EXPECT_EQ(board, "");
    EXPECT_TRUE(log.contains(QtDebugMsg, "BOARD_TYPE_AND_VERSION = 'NULL'"));

    // New dialect through the grammar.
    fake.cliAnswers = {QByteArray("02.50.13.00\r\nNVR: OK.")};
    hasCommand = false;
    ASSERT_TRUE(devicelib::getBoardTypeAndVersion(board, hasCommand, record, fake.table(), ctx, 2));
    EXPECT_EQ(fake.calls.last(), "cli__command BOARD TYPE_AND_VERSION GET|null|0|-1|3000");
    EXPECT_EQ(board, "02.50.13.00");
    EXPECT_TRUE(hasCommand);

    // Version 5 goes through the same grammar as version 2. The status is readable but not OK, so
    // neither the text nor the flag is written.
    fake.cliAnswers = {QByteArray("busy\r\nNVR: ERROR.")};
    board = "untouched";
    hasCommand = false;
    EXPECT_FALSE(devicelib::getBoardTypeAndVersion(board, hasCommand, record, fake.table(), ctx, 5));
    EXPECT_EQ(board, "untouched");
    EXPECT_FALSE(hasCommand);

    // Unanswered.
    fake.cliResults = {0};
    EXPECT_FALSE(devicelib::getBoardTypeAndVersion(board, hasCommand, record, fake.table(), ctx, 2));
    EXPECT_TRUE(log.contains(QtWarningMsg, "Failed to get board version"));

    // Version unknown: asked first; the query's version counts, not its ok.
    fake.calls.clear();
    // Version 1 from the query selects the old command, although the caller passed -1. The call
    // list was cleared so that index 0 is the query and index 1 the board command.
    fake.script.version = 1;
    fake.cliAnswers = {QByteArray("OLD BOARD")};
    ASSERT_TRUE(devicelib::getBoardTypeAndVersion(board, hasCommand, record, fake.table(), ctx, -1));
    EXPECT_EQ(fake.calls[0], "cli_version__get -1|0");
    EXPECT_EQ(fake.calls[1], "cli__command BOARD_TYPE_AND_VERSION|null|0|-1|3000");

    // A failed query sends no board command.
    fake.calls.clear();
    // The fake still writes version 1, but a refused query reports -1, which leaves no dialect to
    // choose. The single recorded call is the query itself.
    fake.script.result = 0;
    EXPECT_FALSE(devicelib::getBoardTypeAndVersion(board, hasCommand, record, fake.table(), ctx, -1));
    EXPECT_EQ(fake.calls.size(), 1);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Incorrect firmware version"));
}

// A console line of the unit beside the board text: either line may be the
// message, so no text is taken, in either dialect and in the fall-back.
TEST_F(DeviceCommandsTest, BoardTextOfMoreThanOneLineIsNotTaken)
{
    struct sCase {
        int cliVersion;
        QList<std::optional<QByteArray>> answers;
        bool ok;
        const char* board;
    };
    const sCase cases[] = {
        {1, {QByteArray("[GNSS] fix lost\r\nUNIT v1.0\r\n")}, false, "untouched"},
        {1, {QByteArray("UNIT v1.0\r\n[GNSS] fix lost")}, false, "untouched"},
        {1, {QByteArray("Unknown command: BOARD_TYPE_AND_VERSION"), QByteArray("UNIT-7\r\n[GNSS] fix lost")}, false,
         "untouched"},
        {2, {QByteArray("[GNSS] fix lost\r\n02.50.13.00\r\nNVR: OK.")}, false, "untouched"},
        {2, {QByteArray("02.50.13.00\r\n[GNSS] fix lost\r\nNVR: OK.")}, false, "untouched"},
        // Blank lines around the one line of a whole answer are no second
        // line; in front of a status a blank line counts: beside a console
        // line it is an empty board text.
        {1, {QByteArray("\r\n UNIT v1.0 \r\n \r\n")}, true, "UNIT v1.0"},
        {2, {QByteArray("02.50.13.00\r\n\r\nNVR: OK.")}, false, "untouched"},
        {2, {QByteArray("[GNSS] fix lost\r\n\r\nNVR: OK.")}, false, "untouched"},
        {2, {QByteArray("02.50.13.00\r\nNVR: OK.\r\n[GNSS] fix lost")}, true, "02.50.13.00"},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.answers.last()->toStdString());
        // Replaces the whole queue, so an answer that one case left unused cannot reach the next.
        fake.cliAnswers = c.answers;
        QString board = "untouched";
        bool hasCommand = false;
        EXPECT_EQ(devicelib::getBoardTypeAndVersion(board, hasCommand, record, fake.table(), ctx, c.cliVersion), c.ok);
        EXPECT_EQ(board, c.board);
        EXPECT_EQ(log.contains(QtCriticalMsg, "Board type and version answer holds more than one line"), !c.ok);
        // The log belongs to the fixture and outlives one pass. Without this, the messages of the
        // first five refused cases would make the accepted sixth case fail its check.
        log.clear();
    }
}

// Counts lines that are not blank and accepts at most one, so a text of blanks alone passes. A
// lone \r separates lines just as \n does: "a\rb" is two. In "value\r\n\r\n[GNSS] fix lost\r\n"
// the blank line is skipped, but two others remain and the text is refused.
TEST(AnswerLines, OneLineIsOneLineThatIsNotBlank)
{
    const QList<QPair<QString, bool>> cases {
        {"", true}, {"value", true}, {" value \r\n", true}, {"\r\n\r\nvalue", true}, {"\r\n \t\r\n", true},
        {"value\r\n \r\n", true}, {"a\rb", false}, {"a\nb", false}, {"[GNSS] fix lost\r\nvalue", false},
        {"value\r\n\r\n[GNSS] fix lost\r\n", false}, {"a\r\n b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devicelib::isOneLine(c.first), c.second) << c.first.toStdString();
}

} // namespace
