/*
 * Reads an INI file into a simulated unit through the setters of cUnitCli, and writes a unit's
 * state out as another INI file. Small readers turn a key into text, a list, a yes or no, a count
 * or a position in a list of names. Those that can fail fill the error text and return false, and
 * their caller passes that on at once. The numbers that applyUnitScenario reads itself are parsed
 * before the first setter runs, but the choices and the console line come later, so a false result
 * can leave the unit partly configured.
 */
#include "sim/unitcli/unit_scenario.h"

#include "sim/unitcli/unit_cli.h"

#include <QFile>
#include <QSettings>

namespace sim {

namespace {

// QSettings reads "a,b" as a list; the scenario means the text.
QString text(const QSettings& ini, const QString& key, const QString& fallback = QString())
{
    const QVariant value = ini.value(key);
    // Only an absent key takes the fallback; a key with nothing after its "=" is valid and gives
    // empty text.
    if (!value.isValid())
        return fallback;
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QStringList list(const QSettings& ini, const QString& key)
{
    QStringList out;
    // Empty parts are dropped, so "a,,b" gives two items, and an absent key gives an empty list.
    for (const QString& item : text(ini, key).split(QLatin1Char(','), Qt::SkipEmptyParts))
        out << item.trimmed();
    return out;
}

bool flag(const QSettings& ini, const QString& key, bool fallback)
{
    const QString value = text(ini, key).trimmed().toLower();
    if (value.isEmpty())
        return fallback;
    // Any other non-empty text, such as "on", counts as false and is not reported as an error.
    return value == QLatin1String("1") || value == QLatin1String("true") || value == QLatin1String("yes");
}

bool number(const QSettings& ini, const QString& key, int* out, QString* error)
{
    const QString value = text(ini, key);
    // An absent or empty key leaves *out alone, so what the caller put there is the default.
    if (value.isEmpty())
        return true;
    bool ok = false;
    const int n = value.toInt(&ok);
    // toInt also clears ok for text beyond the range of int, so an overflowing count is refused
    // like a word.
    if (!ok || n < 0) {
        if (error)
            *error = QStringLiteral("%1: not a count: %2").arg(key, value);
        return false;
    }
    *out = n;
    return true;
}

// The position of the key's text (lower case, "ok" when absent) in `names`.
bool choice(const QSettings& ini, const QString& key, const QStringList& names, int* out, QString* error)
{
    // The "ok" default only works for lists that contain it; for other lists the caller must check
    // that the key exists.
    const QString value = text(ini, key, QStringLiteral("ok")).trimmed().toLower();
    const int index = names.indexOf(value);
    if (index < 0) {
        // With ok, fail and silent as names the text reads "unit/save must be ok, fail or silent".
        if (error)
            *error = QStringLiteral("%1 must be %2 or %3")
                         .arg(key, names.mid(0, names.size() - 1).join(QStringLiteral(", ")), names.last());
        return false;
    }
    *out = index;
    return true;
}

bool applyConsoleLine(const QSettings& ini, cUnitCli& cli, QString* error)
{
    // In the order of the places' enumerators.
    const QStringList places {QStringLiteral("echo"), QStringLiteral("first_line"), QStringLiteral("prompt")};
    int at = 0;
    // The places have no "ok", so without the contains() check an absent key would fail in
    // choice(); this way it stays 0, the echo.
    if (ini.contains(QStringLiteral("unit/console_at"))
        && !choice(ini, QStringLiteral("unit/console_at"), places, &at, error))
        return false;
    // number() refuses negative values, so -1 can only mean that the file gave no count.
    int count = -1;
    if (!number(ini, QStringLiteral("unit/console_count"), &count, error))
        return false;
    const QString line = text(ini, QStringLiteral("unit/console_line"));
    // The place and count are checked before this test, so a bad one fails the scenario even when
    // there is no line to print.
    if (!line.isEmpty())
        cli.setConsoleLine(line, cUnitCli::eConsoleAt(at), text(ini, QStringLiteral("unit/console_for")), count);
    return true;
}

} // namespace

bool applyUnitScenario(const QString& path, cUnitCli& cli, QString* error)
{
    // QSettings treats a missing file as an empty one without an error, so a mistyped path would
    // otherwise apply nothing but defaults.
    if (!QFile::exists(path)) {
        if (error)
            *error = QStringLiteral("no scenario file %1").arg(path);
        return false;
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("scenario file %1 cannot be read").arg(path);
        return false;
    }
    int version = 2;
    int selfTestPolls = 0;
    int simNotReady = 0;
    int restartAfter = 0;
    int downtime = 0;
    // The chain stops at the first bad value, so the error names that key and no setter has run
    // yet.
    if (!number(ini, QStringLiteral("unit/cli_version"), &version, error)
        || !number(ini, QStringLiteral("unit/self_test_polls"), &selfTestPolls, error)
        || !number(ini, QStringLiteral("unit/sim_not_ready_polls"), &simNotReady, error)
        || !number(ini, QStringLiteral("unit/restart_after_requests"), &restartAfter, error)
        || !number(ini, QStringLiteral("unit/restart_downtime_ms"), &downtime, error))
        return false;
    // number() lets 0 through as a count, so the lower bound of 1 is checked here.
    if (version < 1) {
        if (error)
            *error = QStringLiteral("unit/cli_version must be 1 or more");
        return false;
    }
    cli.setCliVersion(version);
    cli.setReportsVersion(flag(ini, QStringLiteral("unit/reports_version"), true));
    // Without the key the unit keeps the value it has; an empty value would replace it.
    if (ini.contains(QStringLiteral("unit/board")))
        cli.setBoardTypeAndVersion(text(ini, QStringLiteral("unit/board")));
    if (ini.contains(QStringLiteral("unit/run_states")))
        cli.setRunStates(list(ini, QStringLiteral("unit/run_states")));
    cli.setSelfTestPolls(selfTestPolls);
    cli.setSimNotReadyPolls(simNotReady);
    cli.setHelpListsSave(flag(ini, QStringLiteral("unit/help_lists_save"), false));
    // In the order of the modes' enumerators.
    const QStringList saveModes {QStringLiteral("ok"), QStringLiteral("fail"), QStringLiteral("silent")};
    const QStringList resetAnswers {QStringLiteral("ok"), QStringLiteral("fail"), QStringLiteral("silent"),
                                    QStringLiteral("cut")};
    int save = 0;
    int reset = 0;
    if (!choice(ini, QStringLiteral("unit/save"), saveModes, &save, error)
        || !choice(ini, QStringLiteral("unit/reset"), resetAnswers, &reset, error))
        return false;
    cli.setSaveMode(cUnitCli::eSaveMode(save));
    cli.setResetAnswer(cUnitCli::eResetAnswer(reset));
    if (ini.contains(QStringLiteral("unit/current_angle")))
        cli.setCurrentAngle(text(ini, QStringLiteral("unit/current_angle")));
    // Set without a contains() check: a scenario without the key hands over an empty list.
    cli.setTroubleCodes(list(ini, QStringLiteral("unit/trouble_codes")),
                        text(ini, QStringLiteral("unit/trouble_status"), QStringLiteral("OK")));
    cli.restartAfterRequests(restartAfter);
    cli.restartAfterRequest(text(ini, QStringLiteral("unit/restart_after_request")));
    cli.setRestartDowntime(downtime);
    if (!applyConsoleLine(ini, cli, error))
        return false;

    sUnitGsm gsm;
    gsm.imei = text(ini, QStringLiteral("gsm/imei"), gsm.imei);
    gsm.iccidSlot1 = text(ini, QStringLiteral("gsm/iccid_slot1"), gsm.iccidSlot1);
    gsm.iccidSlot2 = text(ini, QStringLiteral("gsm/iccid_slot2"), gsm.iccidSlot2);
    // Readiness follows from the card number: a scenario takes a card out of a slot by giving its
    // iccid key an empty value.
    gsm.slot1Ready = !gsm.iccidSlot1.isEmpty();
    gsm.slot2Ready = !gsm.iccidSlot2.isEmpty();
    gsm.slot2Present = flag(ini, QStringLiteral("gsm/slot2_present"), true);
    gsm.flagGprs = text(ini, QStringLiteral("gsm/flag_gprs"), gsm.flagGprs);
    gsm.flagVoiceCall = text(ini, QStringLiteral("gsm/flag_voice_call"), gsm.flagVoiceCall);
    cli.setGsm(gsm);

    ini.beginGroup(QStringLiteral("params"));
    // Inside the group the keys are relative, so text() finds them by bare name and gives back
    // values with commas whole.
    for (const QString& key : ini.childKeys())
        cli.setParameter(key, text(ini, key));
    ini.endGroup();
    return true;
}

bool dumpUnit(const cUnitCli& cli, const QString& path)
{
    // QSettings merges into an existing file, so keys of an earlier dump would survive without
    // this.
    QFile::remove(path);
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("params"));
    const QMap<QString, QString> params = cli.parameters();
    for (auto it = params.begin(); it != params.end(); ++it)
        ini.setValue(it.key(), it.value());
    ini.endGroup();
    ini.beginGroup(QStringLiteral("saved"));
    const QMap<QString, QString> saved = cli.savedParameters();
    for (auto it = saved.begin(); it != saved.end(); ++it)
        ini.setValue(it.key(), it.value());
    ini.endGroup();
    const QMap<QString, QByteArray> files = cli.files();
    // File paths and contents are stored as array values, not as keys, and the contents go in as
    // base64 because they are raw bytes.
    ini.beginWriteArray(QStringLiteral("files"), files.size());
    int index = 0;
    for (auto it = files.begin(); it != files.end(); ++it, ++index) {
        ini.setArrayIndex(index);
        ini.setValue(QStringLiteral("path"), it.key());
        ini.setValue(QStringLiteral("data"), QString::fromLatin1(it.value().toBase64()));
    }
    ini.endArray();
    ini.beginGroup(QStringLiteral("counters"));
    ini.setValue(QStringLiteral("saves"), cli.saveCount());
    ini.setValue(QStringLiteral("resets"), cli.resets().size());
    ini.setValue(QStringLiteral("self_restarts"), cli.selfRestarts());
    ini.setValue(QStringLiteral("position_calcs"), cli.positionCalculations());
    ini.setValue(QStringLiteral("self_test_starts"), cli.selfTestStarts());
    ini.endGroup();
    // Writes now; otherwise the file would be written later and status() could not tell of a
    // failed write.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

} // namespace sim
