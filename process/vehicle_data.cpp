// The last writes of a configuring pass: vehicle and fuel type, the VIN
// with its read-back, the 3D position calibration and the parameter save.
#include "process/process.h"

#include "devicelib/answer_lines.h"
#include "devicelib/device_commands.h"
#include "process/process_fail.h"

#include <QDebug>

namespace {

// The code is the place in the list plus one: M1 gives 1, N1 gives 4, L7E gives 13, and a text not
// in the list gives -1 + 1 = 0. The match is exact, so "m1" is unknown. Moving an entry changes
// the number written to the unit.
int vehicleTypeCode(const QString& text)
{
    static const QStringList kTypes = {QStringLiteral("M1"),  QStringLiteral("M2"),  QStringLiteral("M3"),
                                       QStringLiteral("N1"),  QStringLiteral("N2"),  QStringLiteral("N3"),
                                       QStringLiteral("L1E"), QStringLiteral("L2E"), QStringLiteral("L3E"),
                                       QStringLiteral("L4E"), QStringLiteral("L5E"), QStringLiteral("L6E"),
                                       QStringLiteral("L7E")};
    return int(kTypes.indexOf(text)) + 1; // 0: unknown
}

// The fuel bits of the names the text lists; `known` is false when no part
// names a fuel.
quint8 fuelCode(const QString& text, bool* known)
{
    // One bit per fuel, so several can be combined with OR and a name listed twice changes
    // nothing.
    static const QList<QPair<QString, quint8>> kFuels = {
        {QStringLiteral("GASOLINE"), 0x01}, {QStringLiteral("DIESEL"), 0x02},   {QStringLiteral("CGAZ"), 0x04},
        {QStringLiteral("LGAZ"), 0x08},     {QStringLiteral("ELECTRIC"), 0x10}, {QStringLiteral("HYDROGEN"), 0x20},
    };
    quint8 code = 0;
    *known = false;
    // Parts are trimmed and upper-cased before the match: "diesel, LGAZ" gives 0x02 | 0x08 = 10. A
    // part that matches no name adds nothing, and one known name is enough to set known.
    for (const QString& part : text.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
        const QString name = part.trimmed().toUpper();
        for (const auto& fuel : kFuels) {
            if (fuel.first == name) {
                code |= fuel.second;
                *known = true;
            }
        }
    }
    return code;
}

// A VIN goes into a command line: letters, digits and nothing that could
// split or end the command.
bool isCleanVin(const QString& vin)
{
    for (const QChar ch : vin) {
        if (ch.isSpace() || ch.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

// An empty type means nothing to write and still counts as success, with the same progress. The
// list lookup comes before the write, so an unknown type is not sent to the unit.
bool cProcess::writeVehicleType(sPass& pass)
{
    if (!pass.vehicleType.isEmpty()) {
        headline(QStringLiteral("Writing vehicle type"));
        const int code = vehicleTypeCode(pass.vehicleType);
        if (code == 0) {
            qDebug() << "Incorrect vehicle type:" << pass.vehicleType;
            return RUN_FAIL(pass, 6, 1, QStringLiteral("Failed to write vehicle type, incorrect value"));
        }
        if (isUsb()) {
            // The parameter name depends on isOldParams. USB gets the code as decimal text, N3 as
            // "6"; the CAN branch sends the same number as one byte.
            if (!writeParam(pass, 6, pass.isOldParams ? QStringLiteral("eCall_vehicletype") : QStringLiteral("vehicle.type"),
                            QStringLiteral("%1").arg(code)))
                return RUN_FAIL(pass, 6, 6, QStringLiteral("Failed to write vehicle type"));
        } else {
            QString error;
            if (!writeByteByIdCan(m_settings.vehicleTypeId, quint8(code), QStringLiteral("vehicle type"), 6, error))
                return RUN_FAIL(pass, 6, 6, error);
            qDebug() << "Vehicle type succesfuly written";
        }
        // Set only after the write succeeded, so a failed write leaves the earlier value in place.
        m_vehicleType = pass.vehicleType;
    }
    emit progress(74);
    return true;
}

// Runs like writeVehicleType, except that the text may list several fuels separated by commas and
// is matched regardless of case.
bool cProcess::writeFuelType(sPass& pass)
{
    if (!pass.fuelType.isEmpty()) {
        headline(QStringLiteral("Writing vehicle fuel type"));
        bool known = false;
        const quint8 code = fuelCode(pass.fuelType, &known);
        // A text that names no known fuel would write "no fuel" to the unit.
        if (!known) {
            qDebug() << "Incorrect vehicle fuel type:" << pass.fuelType;
            return RUN_FAIL(pass, 7, 1, QStringLiteral("Failed to write vehicle fuel type, incorrect value"));
        }
        if (isUsb()) {
            // quint8 is promoted to int here, so arg writes a number and not a character: HYDROGEN
            // goes out as "32".
            if (!writeParam(pass, 7, pass.isOldParams ? QStringLiteral("eCall_storage") : QStringLiteral("vehicle.fuel_type"),
                            QStringLiteral("%1").arg(code)))
                return RUN_FAIL(pass, 7, 6, QStringLiteral("Failed to write vehicle fuel type"));
        } else {
            QString error;
            if (!writeByteByIdCan(m_settings.fuelTypeId, code, QStringLiteral("vehicle fuel type"), 7, error))
                return RUN_FAIL(pass, 7, 6, error);
            qDebug() << "Vehicle fuel type succesfuly written";
        }
        m_vehicleFuelType = pass.fuelType;
    }
    emit progress(80);
    return true;
}

// A VIN of any length but 17 is skipped and reported as success; "-1" falls under that too. A VIN
// that is written counts only after the unit has given it back unchanged, over USB and CAN alike.
bool cProcess::writeVin(sPass& pass)
{
    const QString& vin = pass.vin;
    if (vin == QLatin1String("-1") || vin.size() != 17) {
        qDebug() << "Skip VIN write";
        emit progress(86);
        return true;
    }
    headline(QStringLiteral("Writing VIN"));
    qDebug() << "VIN:" << vin;
    if (!isCleanVin(vin))
        return RUN_FAIL(pass, 8, 1, QStringLiteral("Failed to write VIN, incorrect value"));
    if (isUsb()) {
        const QString name = pass.isOldParams ? QStringLiteral("eCall_VIN") : QStringLiteral("vehicle.id");
        if (!writeParam(pass, 8, name, vin, QStringLiteral("VIN")))
            return RUN_FAIL(pass, 8, 6, QStringLiteral("Failed to write VIN"));
        qDebug() << "VIN written";
        // Read under the same name that was written; the comparison after it is exact, so a change
        // of case or an extra blank fails the step.
        const devicelib::sStringAnswer back = devicelib::getParamByCLI(pass.record, pass.iface, name, m_ctx);
        if (!back.ok)
            return RUN_FAIL(pass, 8, 6, QStringLiteral("Failed to read VIN"));
        if (back.text != vin)
            return RUN_FAIL(pass, 8, 6, QStringLiteral("VIN written to device and VIN read from device are different"));
    } else {
        QString error;
        if (!writeVinCan(vin, error))
            return RUN_FAIL(pass, 8, 6, error);
        QString back;
        if (!readVinCan(back, true, error))
            return RUN_FAIL(pass, 8, 6, error);
        if (back != vin)
            return RUN_FAIL(pass, 8, 6, QStringLiteral("VIN written to device and VIN read from device are different"));
    }
    qDebug() << "VIN OK";
    m_vinSaved = vin;
    emit progress(86);
    return true;
}

// Runs only over USB and only when make3DPositioning is exactly 1; otherwise the step just moves
// the progress on. m_make3DPos is set after the calibration succeeded.
bool cProcess::make3DPos(sPass& pass)
{
    if (!isUsb() || pass.make3DPositioning != 1) {
        emit progress(92);
        return true;
    }
    headline(QStringLiteral("Make 3D pos calc"));
    if (!devicelib::make3DPosCalsByCLI(pass.record, pass.iface, m_ctx))
        return RUN_FAIL(pass, 8, 3, QStringLiteral("Failed to calc 3DPOS"));
    m_make3DPos.exchange(true);
    emit progress(92);
    return true;
}

// Sends PARAMETER SAVE if the pass asks for it, the unit is on USB and it is taken to know the
// command: by cliVersion 2 or higher, by its HELP text or by its id. Otherwise it returns true
// without saving.
bool cProcess::saveParameters(sPass& pass)
{
    bool helpFlag = false;
    // A version of 0, left by connectUsbDevice when the unit gave none, leads to the HELP request
    // too. An unanswered HELP leaves helpFlag false.
    if (isUsb() && pass.cliVersion < 2) {
        const devicelib::sStringAnswer help =
            devicelib::makeCliCommand(QStringLiteral("HELP"), pass.record, pass.iface, m_ctx, 3000, -1);
        helpFlag = help.ok && help.text.contains(QLatin1String("PARAMETER")) && help.text.contains(QLatin1String("SAVE"))
            && help.text.contains(QLatin1String("Save parameters values that been setted"));
    }
    // Overrides whatever HELP gave; it matters only below version 2, as higher versions pass the
    // test without the flag.
    if (m_device.id == QLatin1String("TESEO")) {
        qDebug() << "Changing helpFlag to true for 6.18";
        helpFlag = true;
    }
    qDebug() << "Save parameters flags:" << "USB =" << isUsb() << "needSaveParameters =" << pass.needSaveParameters
             << "cliVersion =" << pass.cliVersion << "helpFlag =" << helpFlag;
    // For example, on USB with a save wanted, cliVersion 1 without helpFlag skips the save, while
    // cliVersion 2 without it goes ahead.
    if (!pass.needSaveParameters || !isUsb() || !(pass.cliVersion >= 2 || helpFlag)) {
        qDebug() << "No need to save parameters";
        return true;
    }
    headline(QStringLiteral("Save parameters"));
    const devicelib::sStringAnswer answer =
        devicelib::makeCliCommand(QStringLiteral("PARAMETER SAVE"), pass.record, pass.iface, m_ctx, 3000, -1);
    // An unanswered save would let the pass reboot the unit, losing what it
    // wrote, and still report success.
    if (!answer.ok)
        return RUN_FAIL(pass, 9, 3, QStringLiteral("Failed to save parameters"));
    bool saved = false;
    if (pass.cliVersion < 2) {
        // The unit's own line, not a console line that holds the words; a
        // line of the unit that says "ERROR." leaves the save unknown.
        saved = devicelib::hasLineStarting(answer.text, QStringLiteral("OK. Parameters are saved."))
            && !devicelib::hasLineStarting(answer.text, QStringLiteral("ERROR."));
    } else {
        // Only the result of checkNewCLIAnswer decides here; status and value are not looked at
        // afterwards.
        QString status;
        QString value;
        saved = devicelib::checkNewCLIAnswer(answer.text, status, value);
    }
    if (!saved)
        return RUN_FAIL(pass, 9, 3, QStringLiteral("Failed to save parameters"));
    qDebug() << "Parameters saved succesfully";
    return true;
}
