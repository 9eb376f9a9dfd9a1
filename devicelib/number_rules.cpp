/*
 * Checks and converts board numbers, IMEIs, factory numbers, board types and short factory codes.
 * The public functions share no changing state and do not call one another, so the caller combines
 * them: parseBoardNumber() looks at length and leading digits but not at the check digit, which is
 * the work of checkNumbersCRC(), and the board type it builds has the form that makeNewBoardType()
 * looks up. Failure comes back as false, an empty string or an answer with ok false.
 */
#include "devicelib/number_rules.h"

#include "runtime/log_prefix.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace devicelib::utils {

namespace {

int digitValue(QChar c)
{
    return c.isDigit() ? c.digitValue() : 0;
}

// Symbol -> value of the short factory code. A Cyrillic letter stands for
// the Latin letter on the same key of the Russian keyboard layout.
const QHash<QChar, int>& base34()
{
    static const QHash<QChar, int> table = [] {
        QHash<QChar, int> t;
        for (int d = 0; d < 10; ++d)
            t.insert(QChar('0' + d), d);
        const QString latin = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ");
        const QString cyrillic = QString::fromUtf8("ФИСВУАПРОЛДЬТЗЙКЫЕГМЦЧНЯ");
        Q_ASSERT(latin.size() == 24 && cyrillic.size() == 24);
        for (int i = 0; i < latin.size(); ++i) {
            t.insert(latin.at(i), 10 + i);
            t.insert(cyrillic.at(i), 10 + i);
        }
        return t;
    }();
    return table;
}

} // namespace

// Cuts the number by position. "2151210123459" gives platform "7.18", raw type "512", board type
// "7.18.513", BOM "1" and serial "012345"; the 13th character is ignored here. The outputs are
// written only after the last check, so on false they keep what the caller had in them.
bool parseBoardNumber(const QString& bn, QString& platform, QString& outBTRaw, QString& boardType,
                      QString& boardSerial, QString& bom)
{
    if (bn.size() != 12 && bn.size() != 13) {
        qCritical() << RT_LOG_PREFIX << "Invalid BN size";
        return false;
    }
    const QChar first = bn.at(0);
    if (first != QLatin1Char('2') && first != QLatin1Char('3') && first != QLatin1Char('4')) {
        qCritical() << RT_LOG_PREFIX << "Invalid BN: number should start from 2, 3 or 4";
        return false;
    }
    if (bn.at(1) == QLatin1Char('0')) {
        qCritical() << RT_LOG_PREFIX << "Possible FN instead of BN";
        return false;
    }
    static const QHash<QChar, QString> platforms {
        {QLatin1Char('3'), QStringLiteral("6.18")},
        {QLatin1Char('2'), QStringLiteral("7.22")},
        {QLatin1Char('5'), QStringLiteral("7.18")},
        {QLatin1Char('4'), QStringLiteral("8.50")},
    };
    const auto found = platforms.constFind(bn.at(2));
    if (found == platforms.constEnd()) {
        qCritical().noquote() << RT_LOG_PREFIX << "This platform is not supported:" << QString(bn.at(2));
        return false;
    }
    platform = *found;
    outBTRaw = bn.mid(2, 3);
    QString type = outBTRaw;
    // Several raw types are treated as one board type. No replacement is itself a source in this
    // list, so at most one pair applies; a new pair should keep that true, or the result would
    // depend on the order. outBTRaw keeps the type as it was read.
    for (const auto& [from, to] : {std::pair<const char*, const char*> {"512", "513"}, {"515", "513"},
             {"508", "513"}, {"509", "513"}, {"202", "200"}, {"203", "200"}, {"205", "200"}}) {
        if (type == QLatin1String(from)) {
            qDebug() << RT_LOG_PREFIX << "Changing board type from" << type << "to" << to;
            type = QLatin1String(to);
        }
    }
    boardType = platform + QLatin1Char('.') + type;
    boardSerial = bn.mid(6, 6);
    bom = bn.mid(5, 1);
    qDebug() << RT_LOG_PREFIX << "BT:" << boardType << "BN:" << boardSerial << "BOM:" << bom << "outBTRaw:"
             << outBTRaw;
    return true;
}

bool checkNumbersCRC(const QString& number)
{
    qDebug().noquote() << RT_LOG_PREFIX << QStringLiteral("Checking number: %1, size = %2").arg(number).arg(number.size());
    if (number.size() == 13) {
        int sum = 0;
        // Weights alternate 1, 3 from the left, and the check digit lifts the sum to a multiple of
        // ten. For "215121012345" the sum is 51, so the 13th digit must be 9. A sum that already
        // ends in 0 needs the separate case below, since 10 - 0 is not a digit.
        for (int i = 0; i < 12; ++i)
            sum += digitValue(number.at(i)) * (i % 2 == 0 ? 1 : 3);
        const int s = sum % 10;
        const int expected = s == 0 ? 0 : 10 - s;
        const int given = digitValue(number.at(12));
        if (given == expected) {
            qDebug() << RT_LOG_PREFIX << "CRC OK";
            return true;
        }
        qCritical().noquote() << RT_LOG_PREFIX
                              << QStringLiteral("CRC mistmach, input: %1, calculated: %2").arg(given).arg(expected);
        return false;
    }
    // Without a 13th digit there is nothing to compare, so a 12-character number passes with a
    // warning only.
    if (number.size() == 12) {
        qWarning() << RT_LOG_PREFIX << "Number scanned without CRC";
        return true;
    }
    qCritical().noquote() << RT_LOG_PREFIX << QStringLiteral("Number size is incorrect: %1").arg(number.size());
    return false;
}

bool isValidImei(const QString& imei)
{
    if (imei.isEmpty() || imei.size() > 15)
        return false;
    // Restores leading zeros that a shorter text lacks. They add nothing to the sum but put each
    // digit at its fixed position, with the check digit at 14.
    const QString digits = imei.rightJustified(15, QLatin1Char('0'));
    int sum = 0;
    for (int i = 0; i < 15; ++i) {
        const QChar c = digits.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        int value = c.unicode() - '0';
        // Counted from the check digit (position 14), every second digit
        // is doubled.
        if ((14 - i) % 2 == 1) {
            value *= 2;
            // Same as adding the two digits of the product: 7 doubles to 14, which counts as 5.
            if (value > 9)
                value -= 9;
        }
        sum += value;
    }
    // Zero passes the check digit, but it is what a module whose IMEI was
    // never written answers: no IMEI of the unit's.
    return sum % 10 == 0 && digits != QLatin1String("000000000000000");
}

// Several old types share one new type, so the conversion cannot be reversed. A type missing from
// the table, such as one of platform 6.18, gives an empty string.
QString makeNewBoardType(const QString& oldBoardType)
{
    static const QRegularExpression newForm(QStringLiteral("\\A\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d\\d\\z"));
    if (newForm.match(oldBoardType).hasMatch()) {
        qWarning() << RT_LOG_PREFIX << "oldBoardType passed in new format:" << oldBoardType;
        return oldBoardType;
    }
    static const QHash<QString, QString> table {
        {QStringLiteral("7.18.513"), QStringLiteral("02.50.13.00")},
        {QStringLiteral("7.18.505"), QStringLiteral("02.50.13.00")},
        {QStringLiteral("7.18.519"), QStringLiteral("02.50.13.00")},
        {QStringLiteral("7.18.520"), QStringLiteral("02.50.13.00")},
        {QStringLiteral("7.18.570"), QStringLiteral("02.50.70.00")},
        {QStringLiteral("7.18.571"), QStringLiteral("02.50.70.00")},
        {QStringLiteral("7.18.518"), QStringLiteral("02.50.17.00")},
        {QStringLiteral("7.22.200"), QStringLiteral("02.51.00.00")},
        {QStringLiteral("8.50.400"), QStringLiteral("04.30.00.00")},
    };
    const auto found = table.constFind(oldBoardType);
    if (found != table.constEnd())
        return *found;
    qCritical() << RT_LOG_PREFIX << "unsupported board type for convert:" << oldBoardType;
    return QString();
}

bool isValidFactoryNumber(const QString& factoryNumber)
{
    // Explicit ranges admit ASCII only; Qt's own letter test would also accept Cyrillic.
    const auto letterOrDigit = [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
    };
    // all_of() is true for an empty range, hence the separate test. Length is not checked.
    return !factoryNumber.isEmpty() && std::all_of(factoryNumber.begin(), factoryNumber.end(), letterOrDigit);
}

QString makeNewUserNumber(const QString& factoryNumber)
{
    if (factoryNumber.size() != 12) {
        qCritical() << RT_LOG_PREFIX << "Wrong factory number size. Should be 12, got" << factoryNumber.size();
        return QString();
    }
    // Leaves out the first two characters and the sixth: "215121012345" becomes "512012345".
    return factoryNumber.mid(2, 3) + factoryNumber.right(6);
}

sStringAnswer parseOstrelNumber(const QString& code)
{
    qDebug() << RT_LOG_PREFIX << "Checking Ostrel number:" << code;
    if (code.size() != 6)
        return {};
    const QString prefix = code.left(2).toUpper();
    // The second prefix is what the keys X and A type in the Russian layout.
    if (prefix != QLatin1String("XA") && prefix != QString::fromUtf8("ЧФ")) {
        qCritical() << RT_LOG_PREFIX << "Unknown prefix:" << prefix;
        return {};
    }
    // Powers of 34, from the cube down to one. "XA00A1" gives 10 * 34 + 1 = 341.
    static const int weights[4] = {39304, 1156, 34, 1};
    const QString symbols = code.right(4).toUpper();
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const auto found = base34().constFind(symbols.at(i));
        if (found == base34().constEnd()) {
            qCritical().noquote() << RT_LOG_PREFIX << "Unknown letter found:" << QString(symbols.at(i));
            return {};
        }
        value += *found * weights[i];
    }
    // The value is padded with zeros to at least six digits, so 341 becomes "990000000341".
    return {true, QStringLiteral("990000") + QStringLiteral("%1").arg(value, 6, 10, QLatin1Char('0'))};
}

} // namespace devicelib::utils
