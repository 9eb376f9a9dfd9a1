// The command set in both dialects against the simulated unit.
#include "plugins/framework/cli_commands.h"
#include "plugins/framework/device_ops.h"
#include "tests/plugins/framework/unit_fixture.h"
#include "tests/support/process_helpers.h"

#include <cstdlib>
#include <functional>

namespace {

// Runs each test once per command-line version given at the end of the file. Version 1 is the old
// dialect, the others are the new one, and expectations that differ are chosen through
// oldDialect().
class CliCommandsTest : public UnitFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        // The base class goes first, then the version is set before the test sends its first
        // command, since the version question is answered from it.
        UnitFixture::SetUp();
        m_unit.setCliVersion(GetParam());
    }
    bool oldDialect() const { return GetParam() == 1; }
    // The requests after the version question.
    QStringList commands() const
    {
        QStringList r = m_unit.requests();
        // The version question is asked when a command first needs it, so lists of expected
        // requests leave it out.
        r.removeAll(QStringLiteral("HELP"));
        return r;
    }
    // Takes over a text returned through an out pointer: copies it, frees it and clears the
    // pointer, so the same variable can serve the next call without a double free. A null pointer
    // becomes "<null>", which keeps it apart from an empty text.
    static QString take(char*& text)
    {
        const QString s = text ? QString::fromLatin1(text) : QStringLiteral("<null>");
        std::free(text);
        text = nullptr;
        return s;
    }
};

TEST_P(CliCommandsTest, ParametersReadWriteCheckSave)
{
    rt_ctx_t ctx = context(0);
    m_unit.setParameter("VIN", "XTA210990");
    char* value = nullptr;
    ASSERT_EQ(cli__parameter__get(m_dev, ctx, "VIN", &value), RT_TRUE);
    EXPECT_EQ(take(value), "XTA210990");
    ASSERT_EQ(device()->parameter__set(m_dev, ctx, "PASSENGERS", "4 seats"), RT_TRUE);
    EXPECT_EQ(m_unit.parameter("PASSENGERS"), "4 seats");
    EXPECT_EQ(device()->parameter__check(m_dev, ctx, "PASSENGERS", "4 seats"), RT_TRUE);
    EXPECT_EQ(device()->parameter__check(m_dev, ctx, "PASSENGERS", "5"), RT_FALSE);
    EXPECT_EQ(device()->parameter__save(m_dev, ctx), RT_TRUE);
    EXPECT_EQ(m_unit.saveCount(), 1);
    // A failed read hands over no text: value was cleared by the take above and is still null
    // afterwards.
    EXPECT_EQ(cli__parameter__get(m_dev, ctx, "MISSING", &value), RT_FALSE);
    EXPECT_EQ(take(value), "<null>");
    m_unit.setParameter("EMPTY", "");
    // An empty parameter is a successful read with an allocated empty text, unlike the missing one
    // above.
    ASSERT_EQ(cli__parameter__get(m_dev, ctx, "EMPTY", &value), RT_TRUE);
    EXPECT_EQ(take(value), "");
    // The answer to the version question is kept, so the direct calls and those through device()
    // share a single HELP.
    EXPECT_EQ(m_unit.requests().count("HELP"), 1);
}

// The tool sends a text value in double quotes: the unit keeps the text
// inside them, reads it back bare and compares a check the same way; only a
// value that is one quoted token loses its quotes.
TEST_P(CliCommandsTest, QuotedTextValueIsKeptWithoutItsQuotes)
{
    rt_ctx_t ctx = context(0);
    // Pairs of the text sent and the text the unit holds afterwards. Only an outer pair of quotes
    // goes: "a "b" c" keeps the quotes around b. A lone quote mark can't be both the opening and
    // the closing one, so it stays.
    const struct {
        const char* sent;
        const char* kept;
    } cases[] = {
        {"\"45\"", "45"},
        {"\"internet, backup\"", "internet, backup"},
        {"\"\"", ""},
        {"\"a \"b\" c\"", "a \"b\" c"},
        {"45", "45"},
        {"\"45", "\"45"},
        {"45\"", "45\""},
        {"\"", "\""},
        {"say \"hi\"", "say \"hi\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_EQ(device()->parameter__set(m_dev, ctx, "TEXT", c.sent), RT_TRUE);
        EXPECT_EQ(m_unit.parameter("TEXT"), QString::fromLatin1(c.kept));
        char* value = nullptr;
        ASSERT_EQ(cli__parameter__get(m_dev, ctx, "TEXT", &value), RT_TRUE);
        EXPECT_EQ(take(value), QString::fromLatin1(c.kept));
        // The check sends the quoted form although the unit holds the bare one, and both must
        // count as equal.
        EXPECT_EQ(device()->parameter__check(m_dev, ctx, "TEXT", c.sent), RT_TRUE);
    }
    // TEXT still holds the value of the last row here, so a different quoted text has to fail.
    EXPECT_EQ(device()->parameter__check(m_dev, ctx, "TEXT", "\"other\""), RT_FALSE);
}

TEST_P(CliCommandsTest, NamesValuesAndTextsWithLineBreaksAreRefusedUnsent)
{
    rt_ctx_t ctx = context(0);
    char* value = nullptr;
    // A line break would end the command early and let the unit run the rest as a second one, here
    // a save. The calls below try the same with a lone line feed or carriage return, in names,
    // values, paths and message texts.
    EXPECT_EQ(cli__parameter__get(m_dev, ctx, "VIN\r\nPARAMETER SAVE", &value), RT_FALSE);
    EXPECT_EQ(cli__parameter__set(m_dev, ctx, "VIN", "1\nPARAMETER SAVE"), RT_FALSE);
    EXPECT_EQ(cli__gsm__sms__execute(m_dev, ctx, "reboot\r"), RT_FALSE);
    EXPECT_EQ(cli__fs__folder__create(m_dev, "/data\n", ctx), RT_FALSE);
    EXPECT_EQ(cli__fs__file__get(m_dev, "/a\rb", ctx, 1000), RT_FALSE);
    EXPECT_EQ(device()->mqtt_token__set(m_dev, ctx, "tok\nen"), RT_FALSE);
    // Too long for the 512-byte command: refused, never cut.
    EXPECT_EQ(cli__parameter__set(m_dev, ctx, "VIN", std::string(500, 'v').c_str()), RT_FALSE);
    EXPECT_EQ(cli__gsm__sms__execute(m_dev, ctx, std::string(600, 's').c_str()), RT_FALSE);
    // Refusal alone isn't enough: nothing but the version question may have reached the unit.
    EXPECT_TRUE(commands().isEmpty()) << qPrintable(commands().join(" | "));
    EXPECT_EQ(m_unit.saveCount(), 0);
}

TEST_P(CliCommandsTest, MqttTokenIsSentButNeverLoggedInTheClear)
{
    // A token may hold blanks, and the unit's answer may repeat it.
    const char* token = "s3cr3t-T0KEN value";
    // The answer repeats the token, so the log must mask it in both directions, in what is sent
    // and in what comes back.
    m_unit.setSmsAnswer(QStringLiteral("stored BB+MQTT_TOKEN=") + token);
    ASSERT_EQ(device()->mqtt_token__set(m_dev, context(0), token), RT_TRUE);
    // Masking is for the log only; the unit gets the token whole, blank included.
    ASSERT_EQ(m_unit.smsTexts(), QStringList {QStringLiteral("BB+MQTT_TOKEN=") + token});
    const QString log = fakehost::logText();
    EXPECT_FALSE(log.contains("s3cr3t")) << qPrintable(log);
    // Checked apart from the first half, because a mask that stopped at the blank would leave the
    // rest of the token readable.
    EXPECT_FALSE(log.contains(" value")) << qPrintable(log);
    EXPECT_TRUE(fakehost::logContains("BB+MQTT_TOKEN=********"));
    EXPECT_TRUE(fakehost::logContains("stored BB+MQTT_TOKEN=********"));
}

TEST_P(CliCommandsTest, FilesAndFolders)
{
    rt_ctx_t ctx = context(0);
    m_unit.addFolder("/data");
    m_unit.addFile("/data/a.bin", QByteArray("12345"));
    char* listing = nullptr;
    ASSERT_EQ(cli__fs__folder__enum(m_dev, "/data", &listing, ctx), RT_TRUE);
    EXPECT_TRUE(take(listing).contains("a.bin 5"));
    EXPECT_EQ(cli__fs__folder__create(m_dev, "/data/new", ctx), RT_TRUE);
    EXPECT_TRUE(m_unit.hasFolder("/data/new"));
    EXPECT_EQ(cli__fs__folder__delete(m_dev, "/data/new", ctx), RT_TRUE);
    // The folder is already gone, so the same call now reports failure.
    EXPECT_EQ(cli__fs__folder__delete(m_dev, "/data/new", ctx), RT_FALSE);
    // Computed over the same five bytes as the file added above; one more than it is then a sure
    // mismatch.
    const int crc = int(sim::unitVerifyCrc16("12345"));
    EXPECT_EQ(cli__fs__file__crc__check(m_dev, "/data/a.bin", crc, ctx, 3000), RT_TRUE);
    EXPECT_EQ(cli__fs__file__crc__check(m_dev, "/data/a.bin", crc + 1, ctx, 3000), RT_FALSE);
    EXPECT_EQ(cli__fs__file__delete(m_dev, "/data/a.bin", ctx), RT_TRUE);
    EXPECT_FALSE(m_unit.hasFile("/data/a.bin"));

    struct Put {
        const char* name;
        const char* folder;
    };
    // The upload folder is the path up to its last slash. A relative path stays relative,
    // "a/b/c.txt" giving "a/b", while a bare name and a name directly under the root both give
    // "/".
    for (const Put& p : {Put {"/a/b/c.txt", "/a/b"}, Put {"a/b/c.txt", "a/b"}, Put {"c.txt", "/"}, Put {"/c.txt", "/"}}) {
        ASSERT_EQ(cli__fs__file__put(m_dev, p.name, ctx, 3000), RT_TRUE) << p.name;
        EXPECT_EQ(m_unit.uploadFolder(), p.folder) << p.name;
    }
    const QString enumWord = oldDialect() ? "dir /data f" : "FS FOLDER ENUM /data f";
    EXPECT_EQ(commands().first(), enumWord);
    ASSERT_EQ(cli__fs__file__get(m_dev, "/data/x", ctx, 1000), RT_TRUE);
    // Twelve is one request for each call so far: the listing, one create, two folder deletes, two
    // CRC checks, the file delete, four uploads and this get. The wait allows for the unit
    // recording the last request after the call has returned.
    ASSERT_TRUE(zantor::test::waitUntil([&] { return commands().size() >= 12; }));
    EXPECT_EQ(commands().last(), oldDialect() ? "getfile /data/x" : "FS FILE GET /data/x");
}

TEST_P(CliCommandsTest, GsmInformationWithAndWithoutTheSecondSim)
{
    rt_ctx_t ctx = context(0);
    sim::sUnitGsm gsm;
    m_unit.setGsm(gsm);
    char* era = nullptr;
    char* tel = nullptr;
    char* imei = nullptr;
    // The two flags start opposite to what the new dialect is expected to return, so the checks
    // show that the call wrote them.
    bool gprs = false;
    bool voice = true;
    ASSERT_EQ(device()->gsm__info__get(m_dev, ctx, &era, &tel, &imei, &gprs, &voice), RT_TRUE);
    EXPECT_EQ(take(imei), gsm.imei);
    // The second slot's number comes out as era and the first slot's as tel; the two must not be
    // swapped.
    EXPECT_EQ(take(era), gsm.iccidSlot2);
    EXPECT_EQ(take(tel), gsm.iccidSlot1);
    // The same unit data gives the flag only in the new dialect; through the old one it stays
    // false.
    EXPECT_EQ(gprs, !oldDialect());
    EXPECT_FALSE(voice);

    // A second slot that isn't ready doesn't fail the call. Its number comes back null and the
    // gprs flag is false in both dialects, while the first slot and the IMEI are still reported.
    gsm.slot2Ready = false;
    m_unit.setGsm(gsm);
    ASSERT_EQ(device()->gsm__info__get(m_dev, ctx, &era, &tel, &imei, &gprs, &voice), RT_TRUE);
    EXPECT_EQ(take(era), "<null>");
    EXPECT_EQ(take(tel), gsm.iccidSlot1);
    EXPECT_EQ(take(imei), gsm.imei);
    EXPECT_FALSE(gprs);

    gsm.slot2Present = false;
    m_unit.setGsm(gsm);
    // Without the second slot the whole call fails. The takes after it release whatever texts were
    // handed over, and cope with null.
    EXPECT_EQ(device()->gsm__info__get(m_dev, ctx, &era, &tel, &imei, &gprs, &voice), RT_FALSE);
    take(era);
    take(tel);
    take(imei);

    // Only "1" sets a flag.
    if (!oldDialect()) {
        // Starts from fresh data, since both switches of the second slot were turned off above.
        // "11" begins with and contains a "1", so a looser comparison than equality would set the
        // flag.
        gsm = sim::sUnitGsm();
        gsm.flagGprs = "11";
        gsm.flagVoiceCall = "1";
        m_unit.setGsm(gsm);
        ASSERT_EQ(device()->gsm__info__get(m_dev, ctx, &era, &tel, &imei, &gprs, &voice), RT_TRUE);
        EXPECT_FALSE(gprs);
        EXPECT_TRUE(voice);
        take(era);
        take(tel);
        take(imei);
    }
}

TEST_P(CliCommandsTest, BoardTypeRunStateModeAndPosition)
{
    rt_ctx_t ctx = context(0);
    char* text = nullptr;
    ASSERT_EQ(device()->board__type_and_version__get(m_dev, ctx, &text), RT_TRUE);
    // The old dialect hands the whole answer, the new one its first line.
    const QString lineEnd = oldDialect() ? QStringLiteral("\r\n") : QString();
    EXPECT_EQ(take(text), "ERA-GLONASS UNIT v2.1" + lineEnd);
    m_unit.setRunStates({"STARTING"});
    ASSERT_EQ(device()->board__run_state__get(m_dev, ctx, &text), RT_TRUE);
    EXPECT_EQ(take(text), "STARTING" + lineEnd);
    // Neither valid mode is -1, so the 1 and the 0 checked below must come from the unit.
    int mode = -1;
    ASSERT_EQ(device()->board__run_mode__get(m_dev, ctx, &mode), RT_TRUE);
    EXPECT_EQ(mode, 1);
    m_unit.setRunMode("test");
    ASSERT_EQ(device()->board__run_mode__get(m_dev, ctx, &mode), RT_TRUE);
    EXPECT_EQ(mode, 0);
    // A mode word other than the known ones fails the read and isn't mapped to a number.
    m_unit.setRunMode("sleep");
    EXPECT_EQ(device()->board__run_mode__get(m_dev, ctx, &mode), RT_FALSE);
    EXPECT_EQ(device()->accel__3d_position__calculate(m_dev, ctx), RT_TRUE);
    EXPECT_EQ(device()->accel__3d_position__clear(m_dev, ctx), RT_TRUE);
    EXPECT_EQ(m_unit.positionCalculations(), 1);
    // The flag chooses between restarting the firmware and the boot loader command, and a delay of
    // 0 is left out of the request. With true and 5 the delay is sent as the last word.
    EXPECT_EQ(cli__board__reset(m_dev, ctx, false, 0), RT_TRUE);
    EXPECT_EQ(cli__board__reset(m_dev, ctx, true, 5), RT_TRUE);
    const QStringList expected = oldDialect() ? QStringList {"RESTART NOBOOT", "RESTART delay 5"}
                                              : QStringList {"BOARD RESET FIRMWARE", "BOARD RESET BOOT 5"};
    EXPECT_EQ(m_unit.resets(), expected);
}

// The unit prints console lines of its own inside any answer. A read takes
// its value only from an answer part of one line (or between the marks of
// one line), so such a line is never handed over as the value: the read
// either gives the unit's value or fails.
TEST_P(CliCommandsTest, ConsoleLineInsideAnAnswerIsNeverTakenForTheValue)
{
    using At = sim::cUnitCli::eConsoleAt;
    rt_ctx_t ctx = context(0);
    m_unit.setParameter("VIN", "XTA210990");
    sim::sUnitGsm gsm;
    m_unit.setGsm(gsm);
    // One read with its request in each dialect, the value it should give and the outcome for each
    // place of the console line.
    struct sRead {
        const char* name;
        const char* oldRequest;
        const char* newRequest;
        std::function<bool(QString&)> read;
        QString value;
        // Per dialect, for a console line after the echo, after the first
        // line and before the prompt: '+' the value, '-' a failed read.
        const char* oldOutcomes;
        const char* newOutcomes;
    };
    // Takes the text whether or not the read succeeded, so a failed read leaks nothing.
    auto text = [](rt_bool_t ok, char*& out, QString& value) {
        value = take(out);
        return ok == RT_TRUE;
    };
    // In the new dialect the value must be the one line before the status, hence "--+": a line in
    // front of the status spoils the read, one behind it doesn't. The old outcomes differ by
    // command; "+++" stands where the value lies between marks on its own line, so foreign lines
    // can be told apart from it.
    const sRead reads[] = {
        {"parameter", "PARAMETER GET", "PARAMETER GET",
         [&](QString& v) {
             char* out = nullptr;
             return text(cli__parameter__get(m_dev, ctx, "VIN", &out), out, v);
         },
         "XTA210990", "+++", "--+"},
        {"session path", "session path_get", "PARAMETER SESSION PATH GET",
         [&](QString& v) {
             char* out = nullptr;
             return text(cli__parameter__session__path__get(m_dev, &out, ctx, 3000), out, v);
         },
         "/data/params", "+--", "--+"},
        {"board text", "BOARD_TYPE_AND_VERSION", "BOARD TYPE_AND_VERSION GET",
         [&](QString& v) {
             char* out = nullptr;
             const bool ok = text(device()->board__type_and_version__get(m_dev, ctx, &out), out, v);
             // The old dialect returns this text with its line end, the new one without; trimming
             // lets one expected value serve both.
             v = v.trimmed();
             return ok;
         },
         "ERA-GLONASS UNIT v2.1", "---", "--+"},
        {"run mode", "BOARD RUN_MODE GET", "BOARD RUN_MODE GET",
         [&](QString& v) {
             int mode = -1;
             const bool ok = device()->board__run_mode__get(m_dev, ctx, &mode) == RT_TRUE;
             v = QString::number(mode);
             return ok;
         },
         "1", "--+", "--+"},
        {"gsm information", "GSM_INFO", "GSM INFO GET",
         [&](QString& v) {
             char* era = nullptr;
             char* tel = nullptr;
             char* imei = nullptr;
             bool gprs = false;
             bool voice = false;
             const bool ok = device()->gsm__info__get(m_dev, ctx, &era, &tel, &imei, &gprs, &voice) == RT_TRUE;
             // Joined into one string so that a single comparison covers all three texts.
             v = take(imei) + ' ' + take(tel) + ' ' + take(era);
             return ok;
         },
         gsm.imei + ' ' + gsm.iccidSlot1 + ' ' + gsm.iccidSlot2, "+++", "+++"},
    };
    // The order has to match the characters of the outcome strings, which are indexed by the same
    // p.
    const At places[] = {At::AfterEcho, At::AfterFirstLine, At::BeforePrompt};
    for (const sRead& r : reads) {
        for (int p = 0; p < 3; ++p) {
            SCOPED_TRACE(std::string(r.name) + " at place " + std::to_string(p));
            const int printed = m_unit.consoleLinesPrinted();
            // The last argument limits the line to one printing, which leaves the repeated read
            // below undisturbed.
            m_unit.setConsoleLine("[GNSS] fix lost", places[p], oldDialect() ? r.oldRequest : r.newRequest, 1);
            QString value;
            const bool ok = r.read(value);
            // Proves that the line was printed during this read. A request text that matched
            // nothing would otherwise let the "+" cases pass untested.
            EXPECT_EQ(m_unit.consoleLinesPrinted(), printed + 1);
            // Picks the expected outcome by dialect and place: for the session path in the old
            // dialect, "+--" at place 1 means a failed read.
            EXPECT_EQ(ok, (oldDialect() ? r.oldOutcomes : r.newOutcomes)[p] == '+') << qPrintable(value);
            if (ok) {
                EXPECT_EQ(value, r.value);
            }
            // The same read without the line gives the value.
            ASSERT_TRUE(r.read(value));
            EXPECT_EQ(value, r.value);
        }
    }
    EXPECT_TRUE(fakehost::logContains("More than one line in the answer")) << qPrintable(fakehost::logText());
}

// A console line holding the words of a status, before, inside or behind
// the unit's answer, never passes a check, a save or a file command the
// unit refused, nor fails one it made; beside an empty value it fails the
// read rather than become the value.
TEST_P(CliCommandsTest, ConsoleLineWithStatusWordsNeverDecidesTheCommand)
{
    using At = sim::cUnitCli::eConsoleAt;
    rt_ctx_t ctx = context(0);
    // One command with the unit state it needs, a misleading console line for each dialect and the
    // outcome at each place.
    struct sCommand {
        const char* name;
        const char* request; // the start of the request, both dialects
        std::function<void()> setup;
        std::function<bool(QString&)> run;
        // The console line per dialect.
        const char* oldLine;
        const char* newLine;
        // Per dialect, for the line after the echo, after the first line
        // and before the prompt: '+' success, '-' failure.
        const char* oldOutcomes;
        const char* newOutcomes;
        QString value;
    };
    // Builds the check for a given value. The value is captured by copy because the returned
    // function outlives this call; the rest refers to the test's own objects, which live longer.
    auto check = [&](const char* value) {
        return [&, value](QString&) { return cli__parameter__check(m_dev, ctx, "ANGLE", value) == RT_TRUE; };
    };
    auto save = [&](QString&) { return cli__parameter__save(m_dev, ctx) == RT_TRUE; };
    auto read = [&](QString& v) {
        char* out = nullptr;
        const bool ok = cli__parameter__get(m_dev, ctx, "VIN", &out) == RT_TRUE;
        v = take(out);
        return ok;
    };
    // The console line usually claims the opposite of the truth. With ANGLE at 40 a check for 45
    // must fail beside an "OK" line, "---", and with ANGLE at 45 it must pass beside an "ERROR"
    // line, "+++". This local list hides the fixture's commands() within the test.
    const sCommand commands[] = {
        {"check of a value the unit does not hold", "PARAMETER CHECK", [&] { m_unit.setParameter("ANGLE", "40"); },
         check("45"), "[GSM] registration OK.", "[NVR] NVR: OK.", "---", "---", {}},
        {"second status line on a check", "PARAMETER CHECK", [&] { m_unit.setParameter("ANGLE", "40"); }, check("45"),
         "OK.", "NVR: OK.", "---", "---", {}},
        {"check of the value the unit holds", "PARAMETER CHECK", [&] { m_unit.setParameter("ANGLE", "45"); },
         check("45"), "[GSM] ERROR. no network", "[NVR] NVR: FAIL.", "+++", "+++", {}},
        {"refused save", "PARAMETER SAVE", [&] { m_unit.setSaveMode(sim::cUnitCli::eSaveMode::Fail); }, save,
         "[NVR] OK. Parameters are saved.", "[NVR] NVR: OK.", "---", "---", {}},
        {"save", "PARAMETER SAVE", [&] { m_unit.setSaveMode(sim::cUnitCli::eSaveMode::Ok); }, save,
         "[NVR] ERROR. Parameters are not saved.", "[NVR] NVR: FAIL.", "+++", "+++", {}},
        {"delete of a missing file", "", {},
         [&](QString&) { return cli__fs__file__delete(m_dev, "/data/none.bin", ctx) == RT_TRUE; },
         "[FS] file is deleted", "[NVR] NVR: OK.", "---", "---", {}},
        {"empty value", "PARAMETER GET", [&] { m_unit.setParameter("VIN", ""); }, read, "[GNSS] fix lost",
         "[GNSS] fix lost", "+++", "--+", ""},
        {"empty value, status words", "PARAMETER GET", [&] { m_unit.setParameter("VIN", ""); }, read,
         "[CFG] OK. Parameter getted: 'VIN' = 'XTA1'.", "[NVR] NVR: OK.", "+++", "--+", ""},
    };
    const At places[] = {At::AfterEcho, At::AfterFirstLine, At::BeforePrompt};
    for (const sCommand& c : commands) {
        // The delete needs no preparation and leaves setup unset; calling an empty std::function
        // would throw.
        if (c.setup)
            c.setup();
        for (int p = 0; p < 3; ++p) {
            SCOPED_TRACE(std::string(c.name) + " at place " + std::to_string(p));
            // Setup ran once for all three places, so only the position of the line changes from
            // round to round.
            const int printed = m_unit.consoleLinesPrinted();
            m_unit.setConsoleLine(oldDialect() ? c.oldLine : c.newLine, places[p], c.request, 1);
            QString value;
            const bool ok = c.run(value);
            EXPECT_EQ(m_unit.consoleLinesPrinted(), printed + 1);
            EXPECT_EQ(ok, (oldDialect() ? c.oldOutcomes : c.newOutcomes)[p] == '+') << qPrintable(value);
            if (ok) {
                // Checks, saves and deletes never write value; Qt treats the null string it then
                // holds as equal to an empty one.
                EXPECT_EQ(value, c.value);
            }
        }
    }
}

// The start wait reads the run state again after a failed read: a console
// line in one answer costs one round, not the wait.
TEST_P(CliCommandsTest, StartWaitReadsAgainPastAConsoleLine)
{
    m_unit.setRunStates({"DONE"});
    // Printed once, so only the first poll's answer is spoiled.
    m_unit.setConsoleLine("[GNSS] fix lost", sim::cUnitCli::eConsoleAt::AfterEcho,
                          oldDialect() ? "GET_APP_RUN_STATE" : "BOARD RUN_STATE GET", 1);
    EXPECT_EQ(device()->board__wait_start(m_dev, context(0), 60000), RT_TRUE);
    EXPECT_EQ(m_unit.consoleLinesPrinted(), 1);
    // The first poll fails on the extra line and the second reads DONE; a third would mean that
    // the wait didn't stop there.
    EXPECT_EQ(commands().count(oldDialect() ? "GET_APP_RUN_STATE" : "BOARD RUN_STATE GET"), 2);
}

TEST_P(CliCommandsTest, StartWaitEndsInDoneFailedOrTimeOut)
{
    rt_ctx_t ctx = context(0);
    // The unit reports one state per poll and stays on the last, so the wait has to poll until the
    // third answer.
    m_unit.setRunStates({"STARTING", "STARTING", "DONE"});
    EXPECT_EQ(device()->board__wait_start(m_dev, ctx, 60000), RT_TRUE);
    m_unit.setRunStates({"STARTING", "FAILED"});
    EXPECT_EQ(device()->board__wait_start(m_dev, ctx, 60000), RT_FALSE);
    // An answer with both words counts as a failure, so FAILED outweighs DONE.
    m_unit.setRunStates({"DONE FAILED"});
    EXPECT_EQ(device()->board__wait_start(m_dev, ctx, 60000), RT_FALSE);
    // The state never changes, so only the limit of 1500 ms can end this wait, and the log has to
    // say so.
    m_unit.setRunStates({"STARTING"});
    EXPECT_EQ(device()->board__wait_start(m_dev, ctx, 1500), RT_FALSE);
    EXPECT_TRUE(fakehost::logContains("cli__board__wait_start. Timeout."));
}

// A stop asked for while the unit still starts ends the wait at once: the
// poll it interrupted is the last request, and the wait never runs into its
// time-out however long that is.
TEST_P(CliCommandsTest, StartWaitEndsAtAStopWithoutAnotherPoll)
{
    const QString poll = oldDialect() ? "GET_APP_RUN_STATE" : "BOARD RUN_STATE GET";
    m_unit.setRunStates({"STARTING"});
    // Raises the stop while the unit handles the poll, that is, in the middle of an exchange and
    // not between two polls.
    m_unit.setRequestHook([&](const QString& request) {
        if (request.startsWith(poll))
            fakehost::state().terminated = true;
    });
    EXPECT_EQ(device()->board__wait_start(m_dev, context(0), 3000), RT_FALSE);
    // The hook refers to poll, a local of this test, so it is removed before that goes out of
    // scope.
    m_unit.setRequestHook(nullptr);
    // Comparing the full list rules out both a second poll and any other command after the stop.
    EXPECT_EQ(commands(), QStringList {poll});
    EXPECT_TRUE(fakehost::logContains("Process terminated..."));
    // Tells the two failures apart: both return RT_FALSE, and only the log shows that the stop
    // ended the wait and not the limit.
    EXPECT_FALSE(fakehost::logContains("cli__board__wait_start. Timeout.")) << qPrintable(fakehost::logText());
}

TEST_P(CliCommandsTest, SessionAndParameterVersion)
{
    rt_ctx_t ctx = context(0);
    EXPECT_EQ(cli__parameter__session__start(m_dev, ctx, 3000), RT_TRUE);
    char* path = nullptr;
    ASSERT_EQ(cli__parameter__session__path__get(m_dev, &path, ctx, 3000), RT_TRUE);
    EXPECT_EQ(take(path), "/data/params");
    EXPECT_EQ(cli__parameter__session__stop(m_dev, ctx, 3000), RT_TRUE);
    int version = -1;
    int id = -1;
    // This call succeeds for each version. Above version 2 it returns the unit's numbers; below
    // that it reports 0 and 0, while the direct command, tried in the else branch, fails.
    const rt_bool_t ok = device__parameter__version__get(m_dev, &version, &id, ctx, 3000);
    EXPECT_EQ(ok, RT_TRUE);
    if (GetParam() > 2) {
        EXPECT_EQ(version, 3);
        EXPECT_EQ(id, 7);
    } else {
        EXPECT_EQ(version, 0);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(cli__parameter__version__get(m_dev, &version, &id, ctx, 3000), RT_FALSE);
    }
}

// First-line reads of the new dialect, and the dialect of a unit that
// reports version 0.
class NewDialectTest : public UnitFixture {};

TEST_F(NewDialectTest, ValueIsTheOneLineBeforeTheStatus)
{
    m_unit.setCliVersion(2);
    rt_ctx_t ctx = context(0);
    // A raw answer body, whether a parameter read accepts it, and the value then expected; value
    // is null in the rows that must fail.
    struct Case {
        const char* body;
        bool ok;
        const char* value;
    };
    const Case cases[] = {
        // A second line may be a console line of the unit, and so may be
        // the first: no value.
        {"first\r\nsecond\r\nNVR: OK.", false, nullptr},
        {"[GNSS] fix lost\r\nvalue\r\nNVR: OK.", false, nullptr},
        // A blank line counts: beside a console line it is an empty value.
        {"value\r\n \r\n\r\nNVR: OK.", false, nullptr},
        {"\r\nvalue\r\nNVR: OK.", false, nullptr},
        {"value\r\nNVR: OK.\r\n[GNSS] fix lost", true, "value"},
        {"value\r\n[NVR] NVR: OK.", false, nullptr},
        {"value NVR: OK.", false, nullptr}, // no line end before the status
        {"NVR: OK.", true, ""},
        {"value\r\nNVR: FAIL.", false, nullptr},
    };
    for (const Case& c : cases) {
        // The same body is set for both requests, so the two readers are compared on identical
        // input.
        m_unit.setRawAnswer("PARAMETER GET X", c.body);
        m_unit.setRawAnswer("BOARD TYPE_AND_VERSION GET", c.body);
        char* value = nullptr;
        EXPECT_EQ(cli__parameter__get(m_dev, ctx, "X", &value) == RT_TRUE, c.ok) << c.body;
        if (c.ok) {
            EXPECT_STREQ(value, c.value) << c.body;
        }
        std::free(value);
        // Cleared after the free, so that a failed second read can't leave the old pointer to be
        // freed again below.
        value = nullptr;
        // The board texts need a line end even for an empty value.
        const bool boardOk = c.ok && c.value[0] != '\0';
        EXPECT_EQ(cli__board__type_and_version__get(m_dev, ctx, &value) == RT_TRUE, boardOk) << c.body;
        if (boardOk) {
            EXPECT_STREQ(value, c.value) << c.body;
        }
        std::free(value);
    }
}

// The IMEI may end in a "." as well as a ","; either ends on its own line,
// so the "," is never looked for in a console line below it.
TEST_F(NewDialectTest, ImeiMayEndInADot)
{
    m_unit.setCliVersion(2);
    // The second variant puts a line with a comma below the IMEI. A search for "," that ran past
    // the line end would return the IMEI together with "[GNSS] sats 5".
    for (const char* between : {"", "[GNSS] sats 5, hdop 1\r\n"}) {
        SCOPED_TRACE(between);
        m_unit.setRawAnswer("GSM INFO GET", QByteArray("imei:861234567890127.\r\n") + between
                                                + "SIM_SLOT_1: state: READY. iccid:8970100.\r\n"
                                                  "SIM_SLOT_2: state: ABSENT.\r\nNVR: OK.");
        char* era = nullptr;
        char* tel = nullptr;
        char* imei = nullptr;
        // Both flags start true, so the checks below show that an answer without them clears them.
        bool gprs = true;
        bool voice = true;
        ASSERT_EQ(device()->gsm__info__get(m_dev, context(0), &era, &tel, &imei, &gprs, &voice), RT_TRUE);
        EXPECT_STREQ(imei, "861234567890127");
        EXPECT_STREQ(tel, "8970100");
        // An absent second slot, stated as such in the answer, still gives a successful read with
        // a null number; there is then nothing to free for era.
        EXPECT_EQ(era, nullptr);
        EXPECT_FALSE(gprs);
        EXPECT_FALSE(voice);
        std::free(imei);
        std::free(tel);
    }
}

TEST_F(NewDialectTest, WrongAnswerRepeatingTheMqttTokenIsLoggedMasked)
{
    m_unit.setCliVersion(2);
    // The refusal repeats the token, so it would reach the log through the report of the wrong
    // response as well as through the request.
    m_unit.setRawAnswer("GSM SMS EXECUTE BB+MQTT_TOKEN=s3cr3t", "rejected BB+MQTT_TOKEN=s3cr3t\r\nNVR: FAIL.");
    EXPECT_EQ(device()->mqtt_token__set(m_dev, context(0), "s3cr3t"), RT_FALSE);
    // The prepared raw answer stands in for the unit's own handling, so no message text is
    // recorded.
    EXPECT_EQ(m_unit.smsTexts(), QStringList());
    EXPECT_TRUE(fakehost::logContains("Wrong response(")) << qPrintable(fakehost::logText());
    EXPECT_TRUE(fakehost::logContains("rejected BB+MQTT_TOKEN=********"));
    EXPECT_FALSE(fakehost::logText().contains("s3cr3t")) << qPrintable(fakehost::logText());
}

TEST_F(NewDialectTest, VersionZeroSpeaksTheNewDialect)
{
    m_unit.setCliVersion(0);
    char* listing = nullptr;
    ASSERT_EQ(cli__fs__folder__enum(m_dev, "/", &listing, context(0)), RT_TRUE);
    std::free(listing);
    // The listing goes out in the new wording although 0 is below the old dialect's 1, so the
    // dialect can't be chosen by a simple "greater than 1".
    EXPECT_EQ(m_unit.requests(), (QStringList {"HELP", "FS FOLDER ENUM / f"}));
    int version = -1;
    bool isNew = false;
    // The version is reported as the plain 0 with the new-dialect flag set; callers have to use
    // the flag, not the number, to tell the dialects apart.
    ASSERT_EQ(device()->cli_version__get(m_dev, context(0), &version, &isNew), RT_TRUE);
    EXPECT_EQ(version, 0);
    EXPECT_TRUE(isNew);
}

// Version 1 covers the old dialect, 2 the new one, and 3 the new one with parameter version
// numbers. The name function gives CliVersion1 to CliVersion3, so a failure shows its version at
// once; GoogleTest needs these suffixes unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Dialects, CliCommandsTest, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "CliVersion" + std::to_string(info.param);
                         });

} // namespace
