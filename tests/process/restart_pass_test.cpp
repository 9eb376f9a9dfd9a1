// Configuring passes on a unit that restarts by itself before the save: it
// loses what it was told so far, answers everything after, and the pass
// must never report as written a value the unit no longer holds. Each
// report is held against the unit's saved store, key by key.
#include "tests/process/pass_outcome.h"

#include <gtest/gtest.h>

namespace {

using namespace proctest;

// The names under which one firmware dialect keeps the values a report shows. The two tables below
// fill the fields by position, so a new field must go into both at the same place.
struct sNames {
    const char* gain;
    const char* volume;
    const char* angleOn;
    const char* angle;
    const char* passengers;
    const char* vehicleType;
    const char* fuelType;
    const char* vin;
};

const sNames kNewNames {"audio.gsm.mic.gain", "audio.gsm.speaker.volume", "accelerometer.overthrow.enable",
                        "accelerometer.overthrow.angle", "vehicle.number_of_passengers", "vehicle.type",
                        "vehicle.fuel_type", "vehicle.id"};
// Same order as the struct, with the fuel type under eCall_storage.
const sNames kOldNames {"DigMicGain", "telit_clvl", "is_overthrow_sens_on", "overthrow_angle_val",
                        "eCall_num_passenger", "eCall_vehicletype", "eCall_storage", "eCall_VIN"};

// Every value the report gives as written that `store` does not hold, as
// "key: name=value, unit holds ...".
QStringList reportNotHeld(const QString& report, const QMap<QString, QString>& store, const sNames& names)
{
    // Collects all mismatches instead of stopping at the first, so a failed test lists everything
    // the report got wrong.
    QStringList wrong;
    auto expect = [&](const char* key, const char* name, const QString& value) {
        if (store.value(name) != value)
            wrong << QStringLiteral("%1: %2=%3, unit holds %4").arg(key, name, value, store.value(name, "<none>"));
    };
    // 0, which a missing key also gives, and 255 stand for no audio profile, so there is nothing
    // to compare. Otherwise 2565 splits into gain 5 and volume 10.
    const uint audio = reportValue(report, "RESULTS/AudioProfile").toUInt();
    if (audio != 0 && audio != 255) {
        expect("AudioProfile", names.gain, QString::number(audio & 0xFF));
        expect("AudioProfile", names.volume, QString::number((audio >> 8) & 0xFF));
    }
    // Split at the spaces, "ON, 45 deg." has the parts "ON,", "45" and "deg.", and part 1 is the
    // angle. A text that does not start with "ON, " claims no written angle and is skipped.
    const QString angle = reportValue(report, "ROLLOVER/AngleStr").toString();
    if (angle.startsWith("ON, ")) {
        expect("AngleStr", names.angleOn, "1");
        expect("AngleStr", names.angle, angle.section(' ', 1, 1));
    }
    // "Not set!" with its exclamation mark marks an absent count, while the VIN below uses "Not
    // set" without one. The two texts must match the report exactly, or an unset value would be
    // compared as if it had been written.
    const QString passengers = reportValue(report, "RESULTS/PassengersCount").toString();
    if (passengers != "Not set!")
        expect("PassengersCount", names.passengers, passengers);
    // The list's order is the unit's numbering from 1: M1 gives 1 and N1 gives 4. An unknown name
    // has index -1 and gives 0, which then shows up as a mismatch unless the store holds 0.
    const QStringList types {"M1", "M2", "M3", "N1", "N2", "N3"};
    const QString type = reportValue(report, "RESULTS/VehicleType").toString();
    if (!type.isEmpty())
        expect("VehicleType", names.vehicleType, QString::number(types.indexOf(type) + 1));
    // Fuel names beyond these three give -1, so a test that uses another fuel has to add it here.
    const QMap<QString, int> fuels {{"GASOLINE", 1}, {"DIESEL", 2}, {"DIESEL, CGAZ", 6}};
    const QString fuel = reportValue(report, "RESULTS/VehicleFuelType").toString();
    if (!fuel.isEmpty())
        expect("VehicleFuelType", names.fuelType, QString::number(fuels.value(fuel, -1)));
    const QString vin = reportValue(report, "RESULTS/VINSaved").toString();
    if (vin != "Not set")
        expect("VINSaved", names.vin, vin);
    // The parameter set 1 of the bench's "cmd_param.xml".
    if (reportValue(report, "RESULTS/cmd_param").toInt() == 1) {
        // These names are not in sNames because only new firmware takes parameter sets; a report
        // for an old unit has -1 here and never gets this far.
        expect("cmd_param", "ndtp_1.tracker.nd_send.enable", "1");
        expect("cmd_param", "ndtp_1.tracker.connect.by_tm_h", "24");
    }
    return wrong;
}

// Sets a value in each group that can be lost, so that the table's rows can start from it and
// switch groups off.
const QVariantMap kFullInput {
    {"INPUT/RunType", "TEST_AND_CFG"},
    {"INPUT/AudioProfile", 2565},
    {"INPUT/OverthrowAngle", 45},
    {"INPUT/PassengersCount", 4},
    {"INPUT/cmd_param", 1},
    {"EXT_PARAMS/device.user_custom_data_1", "lot 9"},
    {"INPUT/VehicleType", "M1"},
    {"INPUT/VehicleFuelType", "DIESEL"},
    {"INPUT/VIN", "XTA21099000000001"},
};

// The full input with `changes`; an invalid value removes its key.
QVariantMap fullInputWith(const QVariantMap& changes)
{
    // Works on a copy, so kFullInput stays the same for the rows that follow. An invalid
    // QVariant() is the only way to drop a key; -1, -2 and 255 keep the key with a value that
    // means "not given".
    QVariantMap input = kFullInput;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isValid())
            input.insert(it.key(), it.value());
        else
            input.remove(it.key());
    }
    return input;
}

QString differentText(const char* name)
{
    // One arg() call fills both places marked %1 with the same name.
    return QStringLiteral("%1 written to device and %1 read from device are different").arg(name);
}

struct sRestartCase {
    const char* name;
    eRoad road;
    bool oldUnit;
    QVariantMap input;
    // Given without the value, as in "PARAMETER SET vehicle.type", so a row need not know how the
    // value is written.
    const char* restartAfter; // the request after which the unit restarts; null: it does not
    int downtimeMs;
    int step; // 0: the pass succeeds
    QString description;
};

TEST(RestartDuringConfiguration, PassNeverReportsValuesTheUnitLost)
{
    // The expected description names the first lost value the check meets. With the full input
    // this is the microphone gain, though the restart comes after a later write. The other rows
    // switch groups off so that a different value is the first, and the step follows it: 2 for the
    // audio, set and extra parameters, 6 for vehicle data, 8 for the VIN.
    const sRestartCase table[] = {
        {"PlainNoRestart", eRoad::Plain, false, kFullInput, nullptr, 0, 0, ""},
        {"MuxNoRestart", eRoad::Mux, false, kFullInput, nullptr, 0, 0, ""},
        {"PlainBeforeSave", eRoad::Plain, false, kFullInput, "PARAMETER SET vehicle.number_of_passengers", 0, 2,
         differentText("audio.gsm.mic.gain")},
        {"MuxBeforeSave", eRoad::Mux, false, kFullInput, "PARAMETER SET vehicle.number_of_passengers", 0, 2,
         differentText("audio.gsm.mic.gain")},
        // The next write comes while the unit starts: it is lost, and the
        // plug-in's next try is answered.
        {"PlainWriteLostInTheRestart", eRoad::Plain, false, kFullInput, "PARAMETER SET accelerometer.overthrow.angle",
         3000, 2, differentText("audio.gsm.mic.gain")},
        {"MuxVehicleData", eRoad::Mux, false,
         fullInputWith({{"INPUT/AudioProfile", 255}, {"INPUT/OverthrowAngle", -1}, {"INPUT/PassengersCount", -1},
                        {"INPUT/cmd_param", -2}, {"EXT_PARAMS/device.user_custom_data_1", QVariant()}}),
         "PARAMETER SET vehicle.fuel_type", 0, 6, differentText("vehicle.type")},
        {"PlainCmdParam", eRoad::Plain, false,
         fullInputWith({{"INPUT/AudioProfile", 255}, {"INPUT/OverthrowAngle", -1}, {"INPUT/PassengersCount", -1},
                        {"EXT_PARAMS/device.user_custom_data_1", QVariant()}}),
         "PARAMETER SET ndtp_1.tracker.connect.by_tm_h", 0, 2, differentText("ndtp_1.tracker.connect.by_tm_h")},
        {"MuxExtParam", eRoad::Mux, false,
         fullInputWith({{"INPUT/AudioProfile", 255}, {"INPUT/OverthrowAngle", -1}, {"INPUT/PassengersCount", -1},
                        {"INPUT/cmd_param", -2}}),
         "PARAMETER SET device.user_custom_data_1", 0, 2, differentText("device.user_custom_data_1")},
        {"MuxVin", eRoad::Mux, false, fullInputWith({{"INPUT/AudioProfile", 255}, {"INPUT/OverthrowAngle", -1},
                                      {"INPUT/PassengersCount", -1}, {"INPUT/cmd_param", -2},
                                      {"EXT_PARAMS/device.user_custom_data_1", QVariant()},
                                      {"INPUT/VehicleType", QVariant()}, {"INPUT/VehicleFuelType", QVariant()}}),
         "PARAMETER GET vehicle.id", 0, 8, "VIN written to device and VIN read from device are different"},
        {"MuxOldDialect", eRoad::Mux, true,
         {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/ProfileVersion", 1}, {"INPUT/AudioProfile", 2565},
          {"INPUT/PassengersCount", 3}, {"INPUT/VehicleType", "N1"}, {"INPUT/VIN", "XTA21099000000222"}},
         "PARAMETER SET eCall_num_passenger", 0, 2, differentText("DigMicGain")},
        // After the save nothing is lost: the pass stands.
        {"PlainAfterSave", eRoad::Plain, false, kFullInput, "PARAMETER SAVE", 0, 0, ""},
    };
    // Each row gets a new bench, log and driver, so no row sees another's losses. A failed ASSERT,
    // however, ends the whole test and leaves the later rows unrun.
    for (const sRestartCase& row : table) {
        SCOPED_TRACE(row.name);
        cUnitBench bench(row.road);
        // The old unit is reached through the multiplexer here, where the save is sent only if
        // HELP lists it, so the scenario has to list it.
        const QString scenario = row.oldUnit ? kOldUnit + "[unit]\nhelp_lists_save=1\n" : kNewUnit;
        ASSERT_TRUE(bench.serve(scenario));
        ASSERT_TRUE(writeCmdParamXml(bench));
        bench.writeSettings({{"ZANTOR/RunSoundTest", 0}});
        if (row.restartAfter) {
            bench.cli().restartAfterRequest(row.restartAfter);
            bench.cli().setRestartDowntime(row.downtimeMs);
        }
        zantor::test::LogCapture log;
        cRunDriver driver(bench.arguments(), bench.programFolder());
        ASSERT_TRUE(runToEnd(bench, driver, row.input)) << log.dump().toStdString();
        // Proves that the restart took place, and once only. If the request text matched nothing,
        // the row would otherwise run as a plain pass without a loss.
        EXPECT_EQ(bench.cli().selfRestarts(), row.restartAfter ? 1 : 0);

        expectPassOutcome(driver, log, row.step == 0 ? 0 : 6, row.step, row.description.toStdString());
        const QString report = driver.reportPath();
        // Takes the saved store rather than the current values, as only saved values outlast a
        // restart.
        const QMap<QString, QString> saved = bench.dumpedParameters(QStringLiteral("saved"));
        // Branches on what the report claims, not on what the row expects, so a pass that wrongly
        // reports success is still compared with the unit.
        if (reportValue(report, "RESULTS/ResultCode").toInt() == 0) {
            const QStringList notHeld = reportNotHeld(report, saved, row.oldUnit ? kOldNames : kNewNames);
            EXPECT_TRUE(notHeld.isEmpty()) << notHeld.join('\n').toStdString();
            EXPECT_TRUE(log.contains(QtDebugMsg, "Written parameters checked:"));
            EXPECT_EQ(bench.cli().resets().size(), 1);
        } else {
            EXPECT_TRUE(log.contains(QtDebugMsg, "Parameter check failed:"));
            // After a failed check the unit is not reset; the closing reboot belongs to success.
            EXPECT_TRUE(bench.cli().resets().isEmpty());
        }
    }
}

// The operator runs the failed pass again on the same unit and window: the
// unit, which no longer restarts, takes every value, and the second report
// is what it holds.
TEST(RestartDuringConfiguration, SecondPassAfterTheLossWritesEverythingAgain)
{
    cUnitBench bench(eRoad::Mux);
    ASSERT_TRUE(bench.serve(kNewUnit));
    ASSERT_TRUE(writeCmdParamXml(bench));
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}});
    // By the time of this request the gain has already been sent, so the first pass must fail on
    // it.
    bench.cli().restartAfterRequest("PARAMETER SET vehicle.type");
    zantor::test::LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(runToEnd(bench, driver, kFullInput)) << log.dump().toStdString();
    expectPassOutcome(driver, log, 6, 2, differentText("audio.gsm.mic.gain").toStdString());

    // Without this, messages of the failed first pass would still be in the log when the second
    // outcome is checked.
    log.clear();
    ASSERT_TRUE(runToEnd(bench, driver, kFullInput)) << log.dump().toStdString();
    expectPassOutcome(driver, log, 0, 0, "");
    // The second pass sends the same vehicle.type request, yet the count stays at 1: the restart
    // is armed for one occasion only.
    EXPECT_EQ(bench.cli().selfRestarts(), 1);
    const QStringList notHeld = reportNotHeld(driver.reportPath(), bench.dumpedParameters(QStringLiteral("saved")), kNewNames);
    EXPECT_TRUE(notHeld.isEmpty()) << notHeld.join('\n').toStdString();
    // Sent as a quoted text, kept as the text.
    EXPECT_EQ(bench.dumpedParameters(QStringLiteral("saved")).value("device.user_custom_data_1"), "lot 9");
}

} // namespace
