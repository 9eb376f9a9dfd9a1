/*
 * Builds the scenario an ECU runs from: built-in defaults first, then the values of an INI file
 * laid over them. Loading is one pass through the groups, and the first value it rejects ends it.
 * Bad items in the identifier lists and bad keys among the data are skipped instead. The small
 * parsers at the top turn the text of a setting into bytes, bounded numbers, lists and refusal
 * rules.
 */
#include "sim/ecu/ecu_scenario.h"

#include <QByteArray>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace simecu {

namespace {

std::vector<uint8_t> bytesOf(const QByteArray& array)
{
    return std::vector<uint8_t>(array.begin(), array.end());
}

// "hex:0102..." gives those bytes; anything else is taken as text.
std::vector<uint8_t> dataValue(const QString& text)
{
    // fromHex skips characters that are not hex digits, so "hex:01 02" gives the two bytes 01 02.
    if (text.startsWith(QLatin1String("hex:")))
        return bytesOf(QByteArray::fromHex(text.mid(4).toLatin1()));
    return bytesOf(text.toUtf8());
}

// Writes *out only on success, so a default already there survives a bad value. Base 16 takes the
// digits with or without a prefix: "768" and "0x768" both give 0x768.
bool hexNumber(const QVariant& value, uint32_t maximum, uint32_t* out)
{
    bool ok = false;
    const uint32_t number = value.toString().trimmed().toUInt(&ok, 16);
    if (!ok || number > maximum)
        return false;
    *out = number;
    return true;
}

QStringList listOf(const QVariant& value)
{
    QStringList list = value.toStringList();
    // QSettings hands over a value with bare commas as a list already, but a quoted one as a
    // single string, which is split here. Skipping empty parts makes an empty value an empty list
    // instead of a list with one empty item.
    if (list.size() == 1)
        list = list.first().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& item : list)
        item = item.trimmed();
    return list;
}

// "2E_F190" = "7F*8": the first eight writes of F190 get 7F 2E 7F; "11" =
// "none": no reset request is answered; "garbled": each is answered with a
// frame that belongs to no answer.
bool parseRefusal(const QString& key, const QString& value, sScenario::sRefusal* out)
{
    const QStringList request = key.split(QLatin1Char('_'));
    uint32_t number = 0;
    if (request.size() > 2 || !hexNumber(request.first(), 0xFF, &number))
        return false;
    out->service = uint8_t(number);
    // Without the second part the identifier keeps its -1, and the rule then covers the whole
    // service.
    if (request.size() == 2) {
        if (!hexNumber(request.last(), 0xFFFF, &number))
            return false;
        out->identifier = int(number);
    }
    const QStringList answer = value.trimmed().split(QLatin1Char('*'));
    if (answer.size() > 2)
        return false;
    // The two words map to negative codes, which cannot collide with a response code, as those are
    // limited to 0x00 to 0xFF.
    if (answer.first() == QLatin1String("none")) {
        out->code = sScenario::kNoAnswer;
    } else if (answer.first() == QLatin1String("garbled")) {
        out->code = sScenario::kGarbled;
    } else {
        if (!hexNumber(answer.first(), 0xFF, &number))
            return false;
        out->code = int(number);
    }
    if (answer.size() == 2) {
        bool ok = false;
        // The count is decimal, unlike the hex numbers before it: "7F*10" means ten refusals, not
        // sixteen. Without a count, times keeps its -1 and the rule is never used up.
        out->times = answer.last().toInt(&ok);
        if (!ok || out->times < 1)
            return false;
    }
    return true;
}

} // namespace

// loadScenario overwrites these entries key by key, so each one the scenario file leaves out stays
// in force.
sScenario defaultScenario()
{
    sScenario s;
    s.data[0x5501] = bytesOf("DONE");
    s.data[0x5500] = {0x00};
    s.data[0xF190] = bytesOf("XTA210990Y1234567");
    s.data[0xFD01] = {0x01};
    s.data[0xFD02] = {0x01};
    s.data[0xFD04] = {0x2D};
    // ICCIDs and IMEI as 8-byte big-endian numbers.
    s.data[0xFD03] = bytesOf(QByteArray::fromHex("0137A1B5D7A0C4E1"));
    s.data[0xFD05] = bytesOf(QByteArray::fromHex("0137A1B5D7A0C4E2"));
    // 861234567890127: an IMEI whose check digit holds.
    s.data[0xFD06] = bytesOf(QByteArray::fromHex("00030F49CC7CC4CF"));
    s.params["device.factory_number"] = "0123456789";
    return s;
}

sScenario loadScenario(const std::string& path, bool* ok, std::string* error)
{
    sScenario s = defaultScenario();
    // Captures s by reference, so a failed load returns a copy of the scenario as filled up to the
    // bad value. Callers have to go by ok, since the result looks like a usable scenario either
    // way. Both output pointers may be null.
    auto fail = [&](const QString& what) {
        if (ok)
            *ok = false;
        if (error)
            *error = what.toStdString();
        return s;
    };
    const QString file = QString::fromStdString(path);
    // QSettings treats a missing file as an empty one, so without this check a wrong path would
    // quietly yield the defaults.
    if (!QFileInfo(file).isFile())
        return fail(QStringLiteral("no scenario file %1").arg(file));
    QSettings ini(file, QSettings::IniFormat);
    uint32_t n = 0;

    s.busPort = uint16_t(ini.value("bus/port", 0).toUInt());
    s.hostBus = ini.value("bus/host", false).toBool();

    const QString addressing = ini.value("ecu/addressing", "11bit").toString();
    if (addressing == QLatin1String("11bit"))
        s.addressing = eAddressing::Bit11;
    else if (addressing == QLatin1String("29bit"))
        s.addressing = eAddressing::Bit29;
    else if (addressing == QLatin1String("j1939"))
        s.addressing = eAddressing::J1939;
    else
        return fail(QStringLiteral("ecu/addressing must be 11bit, 29bit or j1939"));
    struct sHexField {
        const char* key;
        uint32_t maximum;
        uint32_t* target;
    };
    // hexNumber writes 32 bits, so it needs these wide locals: a pointer to one of the 8-bit or
    // 16-bit members would let it write past them. The maximum of each table row keeps the
    // narrowing casts below lossless; a requestId of 800 is rejected because it exceeds 7FF.
    uint32_t requestId = s.requestId, responseId = s.responseId, tool = s.toolAddress, ecu = s.ecuAddress;
    uint32_t blockSize = 0, stMin = 0, seedSub = s.seedSubFunction, keySub = s.keySubFunction;
    const sHexField hexFields[] = {
        {"ecu/requestId", 0x7FF, &requestId}, {"ecu/responseId", 0x7FF, &responseId},
        {"ecu/toolAddress", 0xFF, &tool},     {"ecu/ecuAddress", 0xFF, &ecu},
        {"ecu/fcBlockSize", 0xFF, &blockSize}, {"ecu/fcStMin", 0xFF, &stMin},
        {"security/seedSubFunction", 0xFF, &seedSub}, {"security/keySubFunction", 0xFF, &keySub},
    };
    for (const sHexField& field : hexFields)
        if (ini.contains(field.key) && !hexNumber(ini.value(field.key), field.maximum, field.target))
            return fail(QStringLiteral("%1 is no hexadecimal number in range").arg(field.key));
    s.requestId = uint16_t(requestId);
    s.responseId = uint16_t(responseId);
    s.toolAddress = uint8_t(tool);
    s.ecuAddress = uint8_t(ecu);
    s.fcBlockSize = uint8_t(blockSize);
    s.fcStMin = uint8_t(stMin);
    s.seedSubFunction = uint8_t(seedSub);
    s.keySubFunction = uint8_t(keySub);

    s.silent = ini.value("ecu/silent", false).toBool();
    s.pendingCount = ini.value("ecu/pendingCount", 0).toInt();
    // Items that do not parse or are too large are dropped without an error, here and in the
    // identifier lists below: "2E,xyz" leaves just 0x2E.
    for (const QString& item : listOf(ini.value("ecu/pendingServices")))
        if (hexNumber(item, 0xFF, &n))
            s.pendingServices.push_back(uint8_t(n));
    s.foreignPeriodMs = ini.value("ecu/foreignPeriodMs", 0).toInt();
    for (const QString& item : listOf(ini.value("ecu/foreignIds")))
        if (hexNumber(item, 0x7FF, &n))
            s.foreignIds.push_back({n, false});
    // Both kinds of foreign identifier share one vector, so the flag is what tells an 11-bit 0x123
    // from a 29-bit 0x123.
    for (const QString& item : listOf(ini.value("ecu/foreignExtendedIds")))
        if (hexNumber(item, 0x1FFFFFFF, &n))
            s.foreignIds.push_back({n, true});
    s.fcWaitCount = ini.value("ecu/fcWaitCount", 0).toInt();
    s.fcOverflow = ini.value("ecu/fcOverflow", false).toBool();
    s.wrongSequenceOnce = ini.value("ecu/wrongSequenceOnce", false).toBool();
    s.selfTestMs = ini.value("ecu/selfTestMs", 0).toInt();
    for (const QString& item : listOf(ini.value("ecu/writesNotKept")))
        if (hexNumber(item, 0xFFFF, &n))
            s.writesNotKept.push_back(uint16_t(n));
    s.lateByNameMs = ini.value("ecu/lateByNameMs", 0).toInt();
    s.lateEveryRead = ini.value("ecu/lateEveryRead", false).toBool();

    s.mode = ini.value("security/mode", 1).toInt();
    if (ini.contains("security/seed"))
        s.seed = bytesOf(QByteArray::fromHex(ini.value("security/seed").toString().toLatin1()));
    s.seedRefusals = ini.value("security/seedRefusals", 0).toInt();
    s.shortSeed = ini.value("security/shortSeed", false).toBool();
    s.gateReads = ini.value("security/gateReads", false).toBool();
    sSecurityConstants& c = s.constants;
    // values, constantKeys and the assignments below go by the same index, so a new key has to
    // take the same place in all three. A key absent from the file leaves its constant at 0.
    uint32_t values[8] = {};
    const char* constantKeys[8] = {"security/Mode1Mask", "security/Mode1StartValue",
                                   "security/Mode1FirstSelectorBit", "security/Mode1FirstSetValue",
                                   "security/Mode1FirstClearValue", "security/Mode1SecondSelectorBit",
                                   "security/Mode1SecondSetValue", "security/Mode1SecondClearValue"};
    for (int i = 0; i < 8; ++i)
        if (ini.contains(constantKeys[i]) && !hexNumber(ini.value(constantKeys[i]), 0xFFFF, &values[i]))
            return fail(QStringLiteral("%1 is no 16-bit hexadecimal number").arg(constantKeys[i]));
    c.mode1Mask = uint16_t(values[0]);
    c.mode1Start = uint16_t(values[1]);
    // The mask brings the selector into 0 to 15, and the one for the second selector into 0 to 7.
    // A file value of 12 (hex) becomes 2 here rather than an error.
    c.mode1FirstSelectorBit = uint8_t(values[2] & 0x0F);
    c.mode1FirstSetValue = uint16_t(values[3]);
    c.mode1FirstClearValue = uint16_t(values[4]);
    c.mode1SecondSelectorBit = uint8_t(values[5] & 0x07);
    c.mode1SecondSetValue = uint16_t(values[6]);
    c.mode1SecondClearValue = uint16_t(values[7]);
    // This field is 32 bits wide itself, so hexNumber can write straight into it.
    if (ini.contains("security/Mode2Mask") && !hexNumber(ini.value("security/Mode2Mask"), 0xFFFFFFFFu, &c.mode2Mask))
        return fail(QStringLiteral("security/Mode2Mask is no 32-bit hexadecimal number"));
    c.mode3Key = bytesOf(QByteArray::fromHex(ini.value("security/Mode3Key").toString().toLatin1()));

    // Inside a group the keys come without their prefix, so F190 can be read directly as an
    // identifier. A valid key replaces the built-in bytes as a whole; it does not merge with them.
    ini.beginGroup("data");
    for (const QString& key : ini.childKeys())
        if (hexNumber(key, 0xFFFF, &n))
            s.data[uint16_t(n)] = dataValue(ini.value(key).toString());
    ini.endGroup();
    ini.beginGroup("params");
    for (const QString& key : ini.childKeys())
        s.params[key.toStdString()] = ini.value(key).toString().toStdString();
    // A unit that names `factory_number` speaks the old parameter names:
    // the built-in new one is none of its own.
    if (ini.contains("factory_number") && !ini.contains("device.factory_number"))
        s.params.erase("device.factory_number");
    ini.endGroup();
    ini.beginGroup("refuse");
    for (const QString& key : ini.childKeys()) {
        sScenario::sRefusal refusal;
        // A malformed rule fails the whole load, unlike a malformed key under [data].
        if (!parseRefusal(key, ini.value(key).toString(), &refusal))
            return fail(QStringLiteral("refuse/%1 must be SERVICE[_IDENTIFIER]=CODE|none|garbled[*TIMES]").arg(key));
        s.refusals.push_back(refusal);
    }
    ini.endGroup();
    // The records are joined into one flat run of bytes with no separators, ready to be appended
    // to an answer: "01020308,0A0B0C09" becomes eight bytes.
    for (const QString& item : listOf(ini.value("dtc/records")))
        for (uint8_t byte : bytesOf(QByteArray::fromHex(item.toLatin1())))
            s.dtcRecords.push_back(byte);
    if (ok)
        *ok = true;
    return s;
}

} // namespace simecu
