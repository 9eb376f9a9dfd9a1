/*
 * Sets up the virtual bus for a test and points the process at it through ZANTOR_CANBUS_PORT, then
 * offers helpers to connect a link and look at the traffic. The variable belongs to the whole
 * process, so benches that overlap must end in the reverse order of their creation to restore it
 * properly.
 */
#include "tests/process/can/can_bench.h"

#include <QStringList>
#include <QtGlobal>

namespace zantor::test {

CanBench::CanBench(const simecu::sScenario& scenario)
{
    // Kept apart from the value, so that a variable that was unset is removed again and not left
    // behind empty.
    m_hadPort = qEnvironmentVariableIsSet("ZANTOR_CANBUS_PORT");
    m_oldPort = qgetenv("ZANTOR_CANBUS_PORT");
    // On failure there is no ECU and isValid() stays false, so ecu() must not be used.
    if (!m_hub.start(0))
        return;
    qputenv("ZANTOR_CANBUS_PORT", QByteArray::number(m_hub.port()));
    m_ecu = std::make_unique<simecu::cEcuNode>(scenario);
    m_valid = m_ecu->start(m_hub.port());
}

CanBench::~CanBench()
{
    if (m_ecu)
        m_ecu->stop();
    m_hub.stop();
    if (m_hadPort)
        qputenv("ZANTOR_CANBUS_PORT", m_oldPort);
    else
        qunsetenv("ZANTOR_CANBUS_PORT");
}

std::vector<simcan::sRecordedFrame> CanBench::framesWithId(uint32_t identifier, bool extended) const
{
    std::vector<simcan::sRecordedFrame> frames;
    for (const simcan::sRecordedFrame& record : m_hub.recorded())
        if (record.frame.extended() == extended && record.frame.identifier() == identifier)
            frames.push_back(record);
    return frames;
}

QByteArray frameData(const simcan::sFrame& frame)
{
    return QByteArray(reinterpret_cast<const char*>(frame.data), frame.length);
}

bool connectTestAdapter(cCanLink& link, bool j1939)
{
    const char* const refuse = "ZANTOR_RP1210_REFUSE_PROTOCOL";
    const bool hadRefusal = qEnvironmentVariableIsSet(refuse);
    const QByteArray oldRefusal = qgetenv(refuse);
    // The refusal is needed only while connecting; it is undone below whether or not the
    // connection succeeded.
    if (j1939)
        qputenv(refuse, "CAN");
    cCanLink::sConfig config;
    config.adapterStr = QStringLiteral("CMNSI632");
    link.setConfig(config);
    const bool connected = link.connectDevice() == cCanLink::eConnectResult::Connected;
    if (hadRefusal)
        qputenv(refuse, oldRefusal);
    else if (j1939)
        qunsetenv(refuse);
    return connected;
}

int waitingMessages(cCanLink& link)
{
    // "HW status: " and the 16 status bytes; byte 2 counts what waits.
    const QStringList bytes = link.hardwareStatus().mid(11).split(QLatin1Char(' '));
    bool ok = false;
    // The bytes are hex text: "0A" means 10 messages. A wrong number of bytes or an unreadable one
    // gives -1.
    const int count = bytes.size() == 16 ? bytes.at(2).toInt(&ok, 16) : -1;
    return ok ? count : -1;
}

} // namespace zantor::test
