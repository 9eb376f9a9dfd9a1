// What fuzzing the CAN road found, kept as cases: ISO-TP answers whose
// frames claim more than they carry or are framed as no sender frames them
// (they must fail the attempt, never hand over a message cut short or
// shifted), beside the well-formed answers of the same shape, and adapter
// error texts that hold marks like "%2".
#include "process/can/byte_helpers.h"
#include "tests/process/can/fake_adapter.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace {

using zantor::test::cLinkOnFake;
using zantor::test::LogCapture;
using zantor::test::received;
using zantor::test::sFakeAdapter;

const QByteArray kAnswerId = QByteArray::fromHex("000778");

struct sAnswer {
    bool ok = false;
    QByteArray bytes;
};

// The unit's frames (data bytes in hexadecimal) as the answer to a short
// request on 11-bit identifiers; a flow control with status overflow
// follows them, so a read past them ends the attempt at once.
sAnswer answerOf(std::initializer_list<const char*> frames)
{
    sFakeAdapter unit;
    for (const char* frame : frames)
        unit.incoming.push_back(received(kAnswerId, QByteArray::fromHex(frame)));
    unit.whenEmpty = [] { return received(kAnswerId, QByteArray::fromHex("3200000000000000")); };
    cLinkOnFake link(zantor::test::use(&unit), cCanLink::PROTOCOL_CAN11);
    sAnswer answer;
    answer.bytes = link.makeRequestCAN(link.request(canbytes::make({0x22, 0xFD, 0x0F})), &answer.ok, 1000, 1);
    zantor::test::use(nullptr);
    return answer;
}

TEST(CanFuzzFindings, FramesThatClaimMoreThanTheyCarryFailTheAttempt)
{
    const struct {
        const char* what;
        std::initializer_list<const char*> frames;
        const char* log;
    } cases[] = {
        {"single frame shorter than its length", {"0562FD"}, "Malformed SINGLE frame, retrying"},
        {"single frame of length 0", {"0000000000000000"}, "Malformed SINGLE frame, retrying"},
        {"first frame of a message a single frame holds", {"100362FD0F000000", "2100000000000000"},
         "Malformed FIRST frame, retrying"},
        {"first frame cut short", {"100862FD", "210F616263646566"}, "Malformed FIRST frame, retrying"},
        {"consecutive frame cut short before the end",
         {"101462FD0F616263", "21646566", "22676869707172AA", "2373747576AAAAAA"},
         "Malformed CONSECUTIVE frame, retrying"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const sAnswer answer = answerOf(c.frames);
        EXPECT_FALSE(answer.ok) << c.what << ": " << answer.bytes.toHex().constData();
        EXPECT_TRUE(answer.bytes.isEmpty()) << c.what;
        EXPECT_TRUE(log.contains(QLatin1String(c.log))) << c.what;
    }
}

TEST(CanFuzzFindings, WellFormedAnswersOfTheSameShapeAreTaken)
{
    const struct {
        const char* what;
        std::initializer_list<const char*> frames;
        const char* answer;
    } cases[] = {
        {"single frame without padding", {"0362FD0F"}, "62fd0f"},
        {"single frame padded", {"0362FD0FAAAAAAAA"}, "62fd0f"},
        {"shortest first frame, unpadded last frame", {"100862FD0F616263", "216465"}, "62fd0f6162636465"},
        {"consecutive frames with padding after the end",
         {"101062FD0F616263", "2164656667686970", "22717273AAAAAAAA"}, "62fd0f61626364656667686970717273"},
    };
    for (const auto& c : cases) {
        const sAnswer answer = answerOf(c.frames);
        EXPECT_TRUE(answer.ok) << c.what;
        EXPECT_EQ(answer.bytes.toHex(), QByteArray(c.answer)) << c.what;
    }
}

TEST(CanFuzzFindings, AdapterErrorTextKeepsItsOwnPercentMarks)
{
    for (const char* text : {"%2 busy", "bus %1 off", "%1%2", "plain"}) {
        sFakeAdapter unit;
        unit.errorText = text;
        const sRP1210Api api = zantor::test::use(&unit);
        cLinkOnFake link(api, cCanLink::PROTOCOL_CAN11);
        const QString expected = QLatin1String(text) + QStringLiteral(" (7)");
        EXPECT_EQ(link.rp1210ErrorText(7).toStdString(), expected.toStdString());
        EXPECT_EQ(rp1210ErrorString(7, api).toStdString(), expected.toStdString());
        zantor::test::use(nullptr);
    }
}

} // namespace
