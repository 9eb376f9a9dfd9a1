// UDS answers as the CAN road's services judge them (cCanLink::switchSession,
// securityAccessCAN, getParam, setParam), over ISO-TP on 11-bit or 29-bit
// identifiers or over J1939, through an adapter that answers every read at
// once. The unit's answers come from the fuzz input one after the other,
// whatever was asked; when they run out the unit refuses every request
// (0x7F, service, 0x11) or, when the input says so, answers "response
// pending" for ever. Checks: a service reports success only on the positive
// answer it asked for (never on a negative or another one); a value read is
// the bytes the answer carried; a key goes out only after a whole positive
// seed and is the key the simulated ECU (computed apart) expects for that
// seed, and no log line shows it (checked on the 16-byte keys, which no
// answer bytes match by chance); response pending ends; a failure comes
// with its reason.
#include "fuzz/isotp_j1939/fuzz_input.h"
#include "fuzz/support/fuzz_support.h"
#include "process/can/byte_helpers.h"
#include "process/can/can_texts.h"
#include "process/can/security_keys.h"
#include "sim/ecu/ecu_keys.h"
#include "tests/process/can/fake_adapter.h"

#include <QDir>
#include <QSettings>
#include <vector>

namespace {

using canbytes::at;
using canbytes::beginsWith;
using canbytes::make;
using fuzzcan::cInput;
using zantor::test::cLinkOnFake;
using zantor::test::received;
using zantor::test::sFakeAdapter;

constexpr int kMostAnswers = 300;
constexpr int kMostNameSize = 40;
constexpr uint16_t kParamByNameId = 0xFD0F;

// Security constants of a made-up unit maker, for the tool (settings texts)
// and the simulated ECU alike.
const char* const kSettings[][2] = {
    {"Mode1Mask", "5AC3"},           {"Mode1StartValue", "2E71"},      {"Mode1FirstSelectorBit", "3"},
    {"Mode1FirstSetValue", "A1B4"},  {"Mode1FirstClearValue", "4C2D"}, {"Mode1SecondSelectorBit", "6"},
    {"Mode1SecondSetValue", "1F08"}, {"Mode1SecondClearValue", "E395"}, {"Mode2Mask", "C0FFEE11"},
    {"Mode3Key", "7788AABBCCDDEEFF0011223344556699"},
};

simecu::sSecurityConstants ecuConstants()
{
    simecu::sSecurityConstants c;
    c.mode1Mask = 0x5AC3;
    c.mode1Start = 0x2E71;
    c.mode1FirstSelectorBit = 3;
    c.mode1FirstSetValue = 0xA1B4;
    c.mode1FirstClearValue = 0x4C2D;
    c.mode1SecondSelectorBit = 6;
    c.mode1SecondSetValue = 0x1F08;
    c.mode1SecondClearValue = 0xE395;
    c.mode2Mask = 0xC0FFEE11;
    const QByteArray key = QByteArray::fromHex(kSettings[9][1]);
    c.mode3Key.assign(key.begin(), key.end());
    return c;
}

// One request and one answer as the unit saw and gave them.
struct sExchange {
    bool isRequest;
    QByteArray uds;
};

// The unit: takes the link's requests (whole, from their frames) and hands
// over the scripted answers, framed for the road, one per read.
class cUnit {
public:
    cUnit(uint8_t protocol, std::vector<QByteArray> script, bool pendingForEver)
        : m_protocol(protocol)
        , m_script(std::move(script))
        , m_pendingForEver(pendingForEver)
    {
        m_adapter.onSend = [this](const QByteArray& message) { take(message); };
        m_adapter.whenEmpty = [this] { return next(); };
    }
    sFakeAdapter& adapter() { return m_adapter; }
    const std::vector<sExchange>& exchanges() const { return m_exchanges; }

private:
    bool isCan() const { return m_protocol != cCanLink::PROTOCOL_J1939; }
    QByteArray sendPrefix() const
    {
        return m_protocol == cCanLink::PROTOCOL_CAN11 ? make({0x00, 0x07, 0x68}) : make({0x01, 0x18, 0xDA, 0x4A, 0xF1});
    }
    QByteArray answerPrefix() const
    {
        return m_protocol == cCanLink::PROTOCOL_CAN11 ? make({0x00, 0x07, 0x78}) : make({0x01, 0x18, 0xDA, 0xF1, 0x4A});
    }

    void take(const QByteArray& message)
    {
        if (!isCan()) {
            m_exchanges.push_back({true, message.mid(6)});
            return;
        }
        const QByteArray data = message.mid(sendPrefix().size());
        const int kind = at(data, 0) >> 4;
        if (kind == 0) {
            m_adapter.incoming.clear();
            m_exchanges.push_back({true, data.mid(1, at(data, 0) & 0x0F)});
        } else if (kind == 1) {
            m_adapter.incoming.clear();
            m_requestSize = ((at(data, 0) & 0x0F) << 8) | at(data, 1);
            m_request = data.mid(2);
            m_adapter.incoming.push_back(received(answerPrefix(), make({0x30, 0, 0, 0, 0, 0, 0, 0})));
        } else if (kind == 2 && m_requestSize > 0) {
            m_request += data.mid(1);
            if (m_request.size() >= m_requestSize) {
                m_exchanges.push_back({true, m_request.left(m_requestSize)});
                m_requestSize = 0;
            }
        }
    }

    // The next answer, framed: on CAN its frames are queued and the first
    // handed over.
    QByteArray next()
    {
        const uint8_t service = lastService();
        QByteArray uds;
        if (m_used < m_script.size())
            uds = m_script[m_used++];
        else
            uds = make({0x7F, service, uint8_t(m_pendingForEver ? 0x78 : 0x11)});
        m_exchanges.push_back({false, uds});
        if (!isCan())
            return received(make({0x00, 0xDA, 0x00, 0x07, 0x4A, 0xF1}), uds);
        for (const QByteArray& frame : frames(uds))
            m_adapter.incoming.push_back(received(answerPrefix(), frame));
        const QByteArray first = m_adapter.incoming.front();
        m_adapter.incoming.pop_front();
        return first;
    }

    uint8_t lastService() const
    {
        for (auto it = m_exchanges.rbegin(); it != m_exchanges.rend(); ++it)
            if (it->isRequest)
                return at(it->uds, 0);
        return 0;
    }

    // ISO-TP frames of one answer, padded as units commonly pad them.
    static std::vector<QByteArray> frames(const QByteArray& uds)
    {
        const int n = uds.size();
        if (n <= 7)
            return {(QByteArray(1, char(n)) + uds).leftJustified(8, char(0xAA))};
        std::vector<QByteArray> out {make({uint8_t(0x10 | (n >> 8)), uint8_t(n)}) + uds.left(6)};
        uint8_t sequence = 1;
        for (int offset = 6; offset < n; offset += 7, sequence = (sequence + 1) & 0x0F)
            out.push_back((QByteArray(1, char(0x20 | sequence)) + uds.mid(offset, 7)).leftJustified(8, char(0xAA)));
        return out;
    }

    uint8_t m_protocol;
    std::vector<QByteArray> m_script;
    size_t m_used = 0;
    bool m_pendingForEver;
    sFakeAdapter m_adapter;
    std::vector<sExchange> m_exchanges;
    int m_requestSize = 0;
    QByteArray m_request;
};

int seedSize(int mode)
{
    return mode == 1 ? 2 : mode == 2 ? 4 : mode == 3 ? 16 : 0;
}

QByteArray lastAnswer(const std::vector<sExchange>& exchanges)
{
    for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it)
        if (!it->isRequest)
            return it->uds;
    return QByteArray();
}

QByteArray lastRequest(const std::vector<sExchange>& exchanges)
{
    for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it)
        if (it->isRequest)
            return it->uds;
    return QByteArray();
}

// Every key request follows a whole positive seed answer and carries the
// key the ECU expects for that seed.
void checkKeys(const std::vector<sExchange>& exchanges, int mode, uint8_t seedSub, uint8_t keySub)
{
    static const simecu::sSecurityConstants constants = ecuConstants();
    // The last answer to a seed request (a request may go out again when
    // its answer did not arrive whole).
    QByteArray answer;
    bool afterSeedRequest = false;
    for (const sExchange& exchange : exchanges) {
        if (!exchange.isRequest) {
            if (afterSeedRequest)
                answer = exchange.uds;
            continue;
        }
        afterSeedRequest = exchange.uds == make({0x27, seedSub});
        if (!beginsWith(exchange.uds, {0x27, keySub}) || exchange.uds.size() == 2)
            continue;
        FUZZ_CHECK(beginsWith(answer, {0x67, seedSub}) && answer.size() >= 2 + seedSize(mode));
        const QByteArray seed = answer.mid(2, seedSize(mode));
        const std::vector<uint8_t> key =
            simecu::expectedKey(mode, std::vector<uint8_t>(seed.begin(), seed.end()), constants);
        FUZZ_CHECK(exchange.uds.mid(2) == QByteArray(reinterpret_cast<const char*>(key.data()), int(key.size())));
    }
}

// The log of one input, while it is kept.
QString* keptLog = nullptr;

void keepLog(QtMsgType, const QMessageLogContext&, const QString& line)
{
    if (keptLog)
        keptLog->append(line).append(QLatin1Char('\n'));
}

// No part of a key sent (any four bytes of it in a row) in the log.
void checkKeysHidden(const std::vector<sExchange>& exchanges, uint8_t keySub, const QString& log)
{
    for (const sExchange& exchange : exchanges) {
        if (!exchange.isRequest || !beginsWith(exchange.uds, {0x27, keySub}) || exchange.uds.size() != 18)
            continue;
        for (int piece = 2; piece + 4 <= exchange.uds.size(); ++piece)
            FUZZ_CHECK(!log.contains(hexString(exchange.uds.mid(piece, 4))));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    qInstallMessageHandler(keepLog);
    // The settings store (security constants) in a folder of the harness's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, fuzz::scratchFolder(QDir::tempPath()));
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kelvarin"), QStringLiteral("zantor"));
    store.beginGroup(QStringLiteral("Settings/SECURITY"));
    for (const auto& entry : kSettings)
        store.setValue(QLatin1String(entry[0]), QLatin1String(entry[1]));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cInput input(data, size);
    const uint8_t choice = input.byte();
    const uint8_t protocol = (choice & 0x03) == 0 ? cCanLink::PROTOCOL_CAN11
        : (choice & 0x03) == 1                    ? cCanLink::PROTOCOL_CAN29
                                                  : cCanLink::PROTOCOL_J1939;
    const int service = (choice >> 2) & 0x03;
    const int mode = ((choice >> 4) & 0x03) == 3 ? 0 : ((choice >> 4) & 0x03) + 1;
    uint8_t seedSub = 3;
    uint8_t keySub = 4;
    if (choice & 0x40) {
        seedSub = input.byte();
        keySub = input.byte();
    }
    const bool pendingForEver = choice & 0x80;
    const QString name = QString::fromLatin1(input.take(input.byte() % (kMostNameSize + 1)));
    const QString value = QString::fromLatin1(input.take(input.byte() % (kMostNameSize + 1)));
    std::vector<QByteArray> script;
    while (!input.empty() && script.size() < size_t(kMostAnswers))
        script.push_back(input.take(input.byte()));

    cUnit unit(protocol, script, pendingForEver);
    QString log;
    if (mode == 3)
        keptLog = &log;
    bool ok = false;
    QString error;
    QString read = QStringLiteral("untouched");
    {
        cLinkOnFake link(zantor::test::use(&unit.adapter()), protocol);
        link.settings().mode = uint8_t(mode);
        link.settings().seedSubFunction = seedSub;
        link.settings().keySubFunction = keySub;
        switch (service) {
        case 0:
            ok = link.switchSession(error);
            break;
        case 1:
            ok = link.securityAccessCAN(error);
            break;
        case 2:
            ok = link.getParam(name, read, error);
            break;
        default:
            ok = link.setParam(name, value, error);
            break;
        }
    }
    zantor::test::use(nullptr);
    keptLog = nullptr;

    const std::vector<sExchange>& exchanges = unit.exchanges();
    FUZZ_CHECK(!unit.adapter().overrun);
    checkKeys(exchanges, mode, seedSub, keySub);
    checkKeysHidden(exchanges, keySub, log);
    const QByteArray answer = lastAnswer(exchanges);
    if (!ok) {
        // Only an unknown key mode fails without a reason of its own.
        FUZZ_CHECK(!error.isEmpty() || (service == 1 && mode == 0));
        if (service == 2)
            FUZZ_CHECK(read.isEmpty() || read == QLatin1String("untouched"));
        return 0;
    }
    switch (service) {
    case 0:
        FUZZ_CHECK(beginsWith(answer, {0x50, 0x03}));
        break;
    case 1: {
        const bool unlocked = beginsWith(answer, {0x67, keySub}) && beginsWith(lastRequest(exchanges), {0x27, keySub})
            && lastRequest(exchanges).size() == 2 + (mode == 3 ? 16 : seedSize(mode));
        // Modes 1 and 2 take a seed of zero as unlocked already.
        const QByteArray seed = answer.mid(2, seedSize(mode));
        const bool zeroSeed = (mode == 1 || mode == 2) && beginsWith(answer, {0x67, seedSub})
            && lastRequest(exchanges) == make({0x27, seedSub}) && seed.size() == seedSize(mode)
            && seed.count('\0') == seed.size();
        FUZZ_CHECK(unlocked || zeroSeed);
        break;
    }
    case 2: {
        FUZZ_CHECK(beginsWith(answer, {0x62, uint8_t(kParamByNameId >> 8), uint8_t(kParamByNameId)}));
        const QByteArray carried = answer.mid(3);
        const int zero = carried.indexOf('\0');
        FUZZ_CHECK(read == QString::fromUtf8(zero < 0 ? carried : carried.left(zero)));
        FUZZ_CHECK(beginsWith(lastRequest(exchanges), {0x22, 0xFD, 0x0F}));
        break;
    }
    default:
        FUZZ_CHECK(beginsWith(answer, {0x6E, uint8_t(kParamByNameId >> 8), uint8_t(kParamByNameId)}));
        FUZZ_CHECK(beginsWith(lastRequest(exchanges), {0x2E, 0xFD, 0x0F}));
        break;
    }
    return 0;
}
