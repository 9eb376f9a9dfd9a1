// Joining ports into units: internal multiplexer twins of plain adapter
// ports, the SIM7600 module's five ports, and the single pipe ports of a
// unit ("UDS" sets, plain sets, the dongle's "CDC_MUX_PORT" sets).
#include "discovery/device_texts.h"
#include "discovery/port_scanner.h"
#include "runtime/log_prefix.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMap>

using port::sIODevice;
using port::sIODeviceChannel;

namespace {

// The seven markers all begin with the general pipe text, so a port whose name holds one of them
// also passes isPipePort().
const QString kPipeLog = QStringLiteral("TAVEN_MUX_PIPE_LOG");
const QString kPipeCli = QStringLiteral("TAVEN_MUX_PIPE_CLI");
const QString kPipeNmea = QStringLiteral("TAVEN_MUX_PIPE_NMEA");
const QString kPipeFtp = QStringLiteral("TAVEN_MUX_PIPE_FTP");
const QString kPipeAudio = QStringLiteral("TAVEN_MUX_PIPE_AUDIO");
const QString kPipeRaw = QStringLiteral("TAVEN_MUX_PIPE_RAW");
const QString kPipeAutoTests = QStringLiteral("TAVEN_MUX_PIPE_AUTO_TESTS__NV_PIPE");

// Pipe markers in counting order with the pipe id each gives.
const QList<QPair<QString, QString>>& pipeMarkers()
{
    // The position in this list is the pipe's number: it must follow the order of ePipe, since
    // pipeOf() returns the index and the counters are addressed with it. No marker is contained in
    // another, so the order does not affect which one matches.
    static const QList<QPair<QString, QString>> markers {
        {kPipeLog, QStringLiteral("LOG")},     {kPipeCli, QStringLiteral("CLI")},
        {kPipeNmea, QStringLiteral("NMEA")},   {kPipeFtp, QStringLiteral("FTP")},
        {kPipeAudio, QStringLiteral("AUDIO")}, {kPipeRaw, QStringLiteral("RAW")},
        {kPipeAutoTests, QStringLiteral("AUTO_TESTS")},
    };
    return markers;
}

// pipeCount must stay last, it sizes the counter arrays.
enum ePipe { pipeLog, pipeCli, pipeNmea, pipeFtp, pipeAudio, pipeRaw, pipeAutoTests, pipeCount };

int pipeOf(const QString& name)
{
    const auto& markers = pipeMarkers();
    for (int i = 0; i < markers.size(); ++i) {
        if (name.contains(markers[i].first))
            return i;
    }
    // The caller must test for this before using the result as an index.
    return -1;
}

// The pipe id a member's name gives; empty when it names none of `pipes`.
QString pipeIdOf(const QString& name, const QList<int>& pipes)
{
    // Only the given pipes are tried: with the four of the UDS set, a LOG port yields an empty id
    // and memberChannel() leaves its channel id as it was.
    for (int pipe : pipes) {
        if (name.contains(pipeMarkers()[pipe].first))
            return pipeMarkers()[pipe].second;
    }
    return {};
}

// Runs parallel to kSimRoleIds: the index found by simRoleOf() selects both the counter and the
// channel id, so "AT port" at index 2 becomes AT. Change both lists together.
const QStringList kSimRoles {QStringLiteral("Diagnostics"), QStringLiteral("NMEA"), QStringLiteral("AT port"),
                             QStringLiteral("Modem"), QStringLiteral("Audio")};
const QStringList kSimRoleIds {QStringLiteral("DIAG"), QStringLiteral("NMEA"), QStringLiteral("AT"),
                               QStringLiteral("MODEM"), QStringLiteral("AUDIO")};

int simRoleOf(const QString& name)
{
    for (int i = 0; i < kSimRoles.size(); ++i) {
        if (name.contains(kSimRoles[i]))
            return i;
    }
    return -1;
}

bool isPipePort(const sIODevice& device)
{
    return device.name.contains(discovery::texts::kMuxPipe);
}

// A pipe port may carry the SIM7600 id as well; it belongs to the pipe sets and must not be
// counted as one of the module's own five ports.
bool isSimPort(const sIODevice& device)
{
    return device.id == QLatin1String("SIM7600") && !isPipePort(device);
}

// Returns the first family word found in the name. The dongle's own name is not among them, which
// is why its ports are told apart by their description in stage 6.
QString familyKeyOf(const QString& name)
{
    for (const char* key : {"SIM7600", "CP2103", "STPROG", "TESEO"}) {
        if (name.contains(QLatin1String(key)))
            return QLatin1String(key);
    }
    return {};
}

// Removes the first device with exactly one channel whose port is `port`.
void removeMember(QVector<sIODevice>& list, const QString& port)
{
    // The single-channel condition protects twins and finished units, which can hold the same port
    // among several channels.
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].devices.size() == 1 && list[i].devices.first().internalName == port) {
            list.remove(i);
            return;
        }
    }
}

} // namespace

namespace discovery {

// Appends one device with eight BUFCOM channels. Only RAW and RAW_AT receive a port, the other six
// keep an empty one.
void makeMuxDevice(QVector<sIODevice>& target, const QString& name, const QString& description,
                   const QString& rawPort, const QString& atPort, const QString& kind, const QString& wrapKind)
{
    sIODevice device;
    device.id = kind;
    device.name = name;
    device.description = description;
    device.wrap_id = wrapKind;
    for (const char* id : {"LOG", "CLI", "NMEA", "FTP", "AUDIO", "RAW", "RAW_AT", "AUTO_TESTS"}) {
        sIODeviceChannel channel;
        channel.id = QLatin1String(id);
        channel.name = channel.id;
        channel.type = QStringLiteral("BUFCOM");
        if (channel.id == QLatin1String("RAW"))
            channel.internalName = rawPort;
        else if (channel.id == QLatin1String("RAW_AT"))
            channel.internalName = atPort;
        device.devices.append(channel);
    }
    target.append(device);
}

// Gives the two words for a unit's name: STPROG yields ESP32 and CP2103, hence "ESP32 CP2103 MUX
// EXT".
QPair<QString, QString> muxFamilyWords(const QString& kind)
{
    static const QMap<QString, QPair<QString, QString>> words {
        {QStringLiteral("TESEO"), {QStringLiteral("TESEO"), QStringLiteral("USB")}},
        {QStringLiteral("CP2103"), {QStringLiteral("TESEO"), QStringLiteral("CP2103")}},
        {QStringLiteral("SIM7600"), {QStringLiteral("SIM7600"), QStringLiteral("USB")}},
        {QStringLiteral("STPROG"), {QStringLiteral("ESP32"), QStringLiteral("CP2103")}},
        {QStringLiteral("SKORVIN"), {QStringLiteral("ESP32"), QStringLiteral("USB")}},
        {QStringLiteral("SKORVIN_LOCAL"), {QStringLiteral("ESP32"), QStringLiteral("USB")}},
        {QStringLiteral("SKORVIN_REMOTE"), {QStringLiteral("ESP32"), QStringLiteral("WIFI")}},
    };
    // An unknown key yields two empty strings.
    return words.value(kind);
}

} // namespace discovery

void cPortScaner::logGroup(const QString& text)
{
    if (!m_scanLog)
        return;
    const QString rule(30, QLatin1Char('-'));
    // The two-argument arg() replaces both markers in one go, so a percent sign inside the text is
    // not taken for a placeholder. The closing rule follows the text directly, so the text has to
    // end with a line break.
    appendLog(QStringLiteral("%1\n%2%1").arg(rule, text));
}

// Rewrites the device list of the current pass in place, in seven stages whose order matters.
// Twins are made while the plain ports are still there, the counts decide which sets are complete,
// and the SIM7600 module leaves its AT port in the list so that a pipe set can still take it.
// Whatever belongs to no complete set stays as a single port.
void cPortScaner::groupPipePorts()
{
    QVector<sIODevice>& list = m_pass.devices;

    // Stage 1: internal twins.
    QVector<sIODevice> twins;
    const QString intro = QStringLiteral("Internal PIPE MUX for");
    for (const sIODevice& device : qAsConst(list)) {
        if (isPipePort(device))
            continue;
        const QString port = discovery::firstPort(device);
        const QString descr = device.devices.isEmpty() ? QString() : device.devices.first().portDescription;
        if (device.id == QLatin1String("STPROG")) {
            // In the first three cases one port serves both as RAW and as RAW_AT. For the SIM7600
            // below, the audio port becomes RAW and the AT port is searched for separately.
            discovery::makeMuxDevice(twins, discovery::texts::kEsp32Cp2103MuxInt,
                                     QStringLiteral("%1 Programmator ST\nCOM-port: %2\n%3").arg(intro, port, descr), port,
                                     port, QStringLiteral("RTMUX"), QStringLiteral("STPROG"));
        } else if (device.id == QLatin1String("TESEO")) {
            discovery::makeMuxDevice(twins, discovery::texts::kTeseoUsbMuxInt,
                                     QStringLiteral("%1 VELDOR 4.xx\nCOM-port: %2\n%3").arg(intro, port, descr), port,
                                     port, QStringLiteral("RTMUX"), QStringLiteral("TESEO"));
        } else if (device.id == QLatin1String("CP2103")) {
            discovery::makeMuxDevice(twins, discovery::texts::kTeseoCp2103MuxInt,
                                     QStringLiteral("%1 Programmator 4\nCOM-port: %2\n%3").arg(intro, port, descr), port,
                                     port, QStringLiteral("RTMUX"), QStringLiteral("CP2103"));
        } else if (device.id == QLatin1String("SIM7600") && device.name.contains(QLatin1String("Audio"))) {
            // Only the audio port triggers a twin, so the module gets one and not one for each of
            // its five ports. Without an AT port in the list, RAW_AT stays empty.
            QString atPort;
            for (const sIODevice& other : qAsConst(list)) {
                if (isSimPort(other) && other.name.contains(QLatin1String("AT"))) {
                    atPort = discovery::firstPort(other);
                    break;
                }
            }
            discovery::makeMuxDevice(twins, discovery::texts::kSim7600UsbMuxInt,
                                     QStringLiteral("%1 VELDOR 7.18.xx\n%2").arg(intro, device.description), port,
                                     atPort, QStringLiteral("RTMUX"), QStringLiteral("SIM7600"));
        }
    }
    // Added only after the loop, because appending to the list while iterating over it would
    // invalidate the iterators. The twins have the id RTMUX and no pipe text in their names, so
    // the later stages pass them by.
    list += twins;

    // Stage 2: counting.
    quint8 plain[pipeCount] = {};
    quint8 cdc[pipeCount] = {};
    quint8 uds[pipeCount] = {};
    quint8 sim[5] = {};
    for (const sIODevice& device : qAsConst(list)) {
        if (isPipePort(device)) {
            const int pipe = pipeOf(device.name);
            if (pipe < 0)
                continue;
            // Only these four pipes make up a UDS set.
            const bool udsPipe = pipe == pipeCli || pipe == pipeNmea || pipe == pipeFtp || pipe == pipeRaw;
            if (udsPipe && device.name.contains(discovery::texts::kUds))
                ++uds[pipe];
            else if (device.description.contains(QLatin1String("CDC_MUX_PORT")))
                ++cdc[pipe];
            else
                ++plain[pipe];
        } else if (isSimPort(device)) {
            const int role = simRoleOf(device.name);
            if (role >= 0)
                ++sim[role];
        }
    }

    // Stage 3: the SIM7600 module.
    bool atPending = false;
    // Each role must occur exactly once. With two modules connected the counts are 2, the ports
    // cannot be told apart by role, and they stay single.
    if (sim[0] == 1 && sim[1] == 1 && sim[2] == 1 && sim[3] == 1 && sim[4] == 1) {
        sIODevice module;
        module.id = QStringLiteral("SIM7600");
        module.name = m_internalNaming ? discovery::texts::kSim7600Usb : QStringLiteral("VELDOR 7.18.xx");
        module.description = module.name;
        for (const sIODevice& device : qAsConst(list)) {
            if (!isSimPort(device) || device.devices.isEmpty())
                continue;
            sIODeviceChannel channel = device.devices.first();
            const int role = simRoleOf(device.name);
            if (role >= 0)
                channel.id = kSimRoleIds[role];
            module.devices.append(channel);
        }
        // Each pass removes at most one port and then starts again, because removal shifts the
        // indexes. With just the five role ports in the list, four passes remove one each, the
        // last finds nothing, and the AT port remains.
        for (int n = 0; n < 5; ++n) {
            for (int i = 0; i < list.size(); ++i) {
                if (isSimPort(list[i]) && !list[i].name.contains(QLatin1String("AT port"))) {
                    list.remove(i);
                    break;
                }
            }
        }
        // Appended after the removal, as the module itself passes isSimPort() and has no "AT port"
        // in its name; the loop above would have removed it.
        list.append(module);
        atPending = true;
    }

    // Channels of one pipe set per group key, keys ascending.
    using tGroups = QMap<QString, QVector<sIODeviceChannel>>;
    // The AT port is not a pipe port, so the grouping loops skip it. It is added here to an
    // existing SIM7600 group, after which buildUnits() takes it off the list like any other
    // member.
    const auto addAtPort = [&](tGroups& groups) {
        if (!groups.contains(QStringLiteral("SIM7600")))
            return;
        const QString atWord = QCoreApplication::translate("cPortScaner", "AT port");
        for (const sIODevice& device : qAsConst(list)) {
            if (isSimPort(device) && device.name.contains(atWord) && !device.devices.isEmpty()) {
                sIODeviceChannel channel = device.devices.first();
                channel.id = QStringLiteral("AT");
                groups[QStringLiteral("SIM7600")].append(channel);
                atPending = false;
                break;
            }
        }
    };
    // Turns each group into one device and removes its members from the list. The groups hold
    // copies of the channels, so they stay valid while the list shrinks.
    const auto buildUnits = [&](const tGroups& groups, bool udsSet) {
        QString report = QStringLiteral("\n");
        for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
            const QString& key = it.key();
            const QPair<QString, QString> words = discovery::muxFamilyWords(key);
            sIODevice unit;
            // The local and remote keys only keep the dongle's two port sets apart; both units get
            // the same id.
            unit.id = key.startsWith(QLatin1String("SKORVIN_")) ? QStringLiteral("SKORVIN") : key;
            unit.name = discovery::texts::kMuxExtPattern.arg(words.first, udsSet ? discovery::texts::kUds : words.second);
            // The pipe text goes into the description only. isPipePort() looks at the name, so a
            // finished unit is not grouped again by a later stage.
            unit.description = unit.name + QStringLiteral("\n\nTAVEN_MUX_PIPE\n\n");
            report += key + QLatin1Char('\n');
            for (const sIODeviceChannel& channel : it.value()) {
                unit.devices.append(channel);
                removeMember(list, channel.internalName);
                report += QStringLiteral("  %1  %2\n").arg(channel.name, channel.portDescription);
            }
            list.append(unit);
        }
        logGroup(report + QLatin1Char('\n'));
    };
    const auto memberChannel = [&](const sIODevice& device, const QString& pipeId) {
        // Callers must have checked that the device has a channel.
        sIODeviceChannel channel = device.devices.first();
        if (!pipeId.isEmpty())
            channel.id = pipeId;
        return channel;
    };
    const QList<int> allPipes {pipeLog, pipeCli, pipeNmea, pipeFtp, pipeAudio, pipeRaw, pipeAutoTests};

    // Stage 4: the "UDS" set.
    if (uds[pipeCli] != 0 && uds[pipeCli] == uds[pipeNmea] && uds[pipeCli] == uds[pipeFtp] && uds[pipeCli] == uds[pipeRaw]) {
        // Reached only with equal counts above zero for all four pipes; 1, 1, 1 and 0 would leave
        // the ports ungrouped.
        tGroups groups;
        for (const sIODevice& device : qAsConst(list)) {
            if (!isPipePort(device) || !device.name.contains(discovery::texts::kUds) || device.devices.isEmpty())
                continue;
            const QString key = familyKeyOf(device.name);
            if (key.isEmpty()) {
                qCritical() << RT_LOG_PREFIX << "[UDS MUX]" << "Failed to detect port type:" << device.name;
                continue;
            }
            groups[key].append(memberChannel(device, pipeIdOf(device.name, {pipeCli, pipeNmea, pipeFtp, pipeRaw})));
        }
        buildUnits(groups, true);
    }

    // Stage 5: the plain set.
    bool plainComplete = plain[pipeLog] != 0;
    // The LOG count is the reference the other six must equal, and it must not be zero.
    for (int pipe : allPipes)
        plainComplete = plainComplete && plain[pipe] == plain[pipeLog];
    if (plainComplete) {
        tGroups groups;
        for (const sIODevice& device : qAsConst(list)) {
            // Ports with UDS in the name are the business of stage 4, and those naming the dongle
            // are kept out of the plain units.
            if (!isPipePort(device) || device.name.contains(discovery::texts::kUds)
                || device.name.contains(QLatin1String("SKORVIN")) || device.devices.isEmpty())
                continue;
            const QString key = familyKeyOf(device.name);
            if (key.isEmpty()) {
                qCritical() << RT_LOG_PREFIX << "[MUX]" << "Failed to detect port type:" << device.name;
                continue;
            }
            groups[key].append(memberChannel(device, pipeIdOf(device.name, allPipes)));
        }
        // Must come before buildUnits(), which makes the unit from the group as it then stands.
        addAtPort(groups);
        buildUnits(groups, false);
    }

    // Stage 6: the dongle's "CDC" sets, two ports per pipe.
    bool cdcComplete = true;
    // Two ports for each of seven pipes, 14 in all. If one is missing, no dongle unit is built.
    for (int pipe : allPipes)
        cdcComplete = cdcComplete && cdc[pipe] == 2;
    if (cdcComplete) {
        tGroups groups;
        for (const sIODevice& device : qAsConst(list)) {
            if (!isPipePort(device) || device.name.contains(discovery::texts::kUds) || device.devices.isEmpty())
                continue;
            QString key = familyKeyOf(device.name);
            // A family word in the name takes precedence. Otherwise the port number in the
            // description decides: 1 is the local set, 2 the remote one, and any other is skipped
            // without a message.
            if (key.isEmpty()) {
                if (device.description.contains(QLatin1String("CDC_MUX_PORT"))) {
                    if (device.description.contains(QLatin1String("CDC_MUX_PORT_1")))
                        key = QStringLiteral("SKORVIN_LOCAL");
                    else if (device.description.contains(QLatin1String("CDC_MUX_PORT_2")))
                        key = QStringLiteral("SKORVIN_REMOTE");
                    else
                        continue;
                } else {
                    qCritical() << RT_LOG_PREFIX << "[CDC]" << "Failed to detect port type. name:" << device.name
                                << ", dscr:" << device.description;
                    continue;
                }
            }
            groups[key].append(memberChannel(device, pipeIdOf(device.name, allPipes)));
        }
        addAtPort(groups);
        buildUnits(groups, false);
    }

    // Stage 7: an AT port no pipe set took.
    if (atPending) {
        // The module from stage 3 already holds the AT channel, so the single port left in the
        // list would offer it twice. The size check keeps the module itself and finished units
        // from being removed.
        for (int i = 0; i < list.size(); ++i) {
            const sIODevice& device = list[i];
            if (device.id == QLatin1String("SIM7600") && device.devices.size() == 1
                && device.name.contains(QLatin1String("AT port")) && !device.name.contains(discovery::texts::kMuxPipe)) {
                list.remove(i);
                // `device` refers into the list and is no longer valid after the removal, so the
                // loop has to end here.
                break;
            }
        }
    }
}
