/*
 * Turns vehicle class and fuel type values into display texts by a linear search of two constant
 * tables. Both kinds of value can be looked up by code string or by number, and both ways end in
 * the same translated text. An unknown code comes back as it was given, while an unknown number
 * gives "?". The functions keep no state, so they may be called in any order.
 */
#include "devicelib/vehicle_names.h"

#include <QCoreApplication>

namespace devicelib {

namespace {

struct sVehicleClass {
    unsigned int number;
    const char* code;
    const char* text;
};

// QT_TRANSLATE_NOOP only marks a text for lupdate and leaves the plain literal; the translation
// itself happens at look-up.
const sVehicleClass kVehicleClasses[] = {
    {1, "M1", QT_TRANSLATE_NOOP("QObject", "Passenger class M1")},
    {2, "M2", QT_TRANSLATE_NOOP("QObject", "Buses class M2")},
    {3, "M3", QT_TRANSLATE_NOOP("QObject", "Buses class M3")},
    {4, "N1", QT_TRANSLATE_NOOP("QObject", "Light commercial class N1")},
    {5, "N2", QT_TRANSLATE_NOOP("QObject", "Heavy duty class N2")},
    {6, "N3", QT_TRANSLATE_NOOP("QObject", "Heavy duty class N3")},
    {7, "L1e", QT_TRANSLATE_NOOP("QObject", "Motorcycles class L1e")},
    {8, "L2e", QT_TRANSLATE_NOOP("QObject", "Motorcycles class L2e")},
    {9, "L3e", QT_TRANSLATE_NOOP("QObject", "Motorcycles class L3e")},
    {10, "L4e", QT_TRANSLATE_NOOP("QObject", "Motorcycles class L4e")},
    {11, "L5e", QT_TRANSLATE_NOOP("QObject", "Motorcycles class L5e")},
    {12, "L6e", QT_TRANSLATE_NOOP("QObject", "Motorcycles class L6e")},
    {13, "L7e", QT_TRANSLATE_NOOP("QObject", "Motorcycles class L7e")},
};

struct sFuelType {
    // Compared for equality, not bit by bit, so an accepted combination needs a row of its own: 1
    // + 4 = 5 finds GASOLINE,CGAZ, whereas 3 has no row and gives "?".
    unsigned int mask;
    const char* code;
};

// Bits: 1 petrol, 2 diesel, 4 CNG, 8 LPG, 16 electric, 32 hydrogen.
const sFuelType kFuelTypes[] = {
    {1, QT_TRANSLATE_NOOP("QObject", "GASOLINE")},
    {2, QT_TRANSLATE_NOOP("QObject", "DIESEL")},
    {4, QT_TRANSLATE_NOOP("QObject", "CGAZ")},
    {8, QT_TRANSLATE_NOOP("QObject", "LGAZ")},
    {16, QT_TRANSLATE_NOOP("QObject", "ELECTRIC")},
    {32, QT_TRANSLATE_NOOP("QObject", "HYDROGEN")},
    {5, QT_TRANSLATE_NOOP("QObject", "GASOLINE,CGAZ")},
    {6, QT_TRANSLATE_NOOP("QObject", "DIESEL,CGAZ")},
    {20, QT_TRANSLATE_NOOP("QObject", "ELECTRIC,CGAZ")},
    {9, QT_TRANSLATE_NOOP("QObject", "GASOLINE,LGAZ")},
    {10, QT_TRANSLATE_NOOP("QObject", "DIESEL,LGAZ")},
    {24, QT_TRANSLATE_NOOP("QObject", "ELECTRIC,LGAZ")},
    {17, QT_TRANSLATE_NOOP("QObject", "GASOLINE,ELECTRIC")},
    {18, QT_TRANSLATE_NOOP("QObject", "DIESEL,ELECTRIC")},
    {48, QT_TRANSLATE_NOOP("QObject", "HYDROGEN,ELECTRIC")},
};

QString translated(const char* source)
{
    // The context must stay the same as in the QT_TRANSLATE_NOOP marks, or the entry is not found
    // and the source text is shown.
    return QCoreApplication::translate("QObject", source);
}

} // namespace

QString vehicleTypeText(const QString& code)
{
    for (const sVehicleClass& c : kVehicleClasses)
        if (code == QLatin1String(c.code))
            return translated(c.text);
    return code;
}

QString vehicleTypeTextByIndex(unsigned int number)
{
    for (const sVehicleClass& c : kVehicleClasses)
        if (c.number == number)
            return translated(c.text);
    return QStringLiteral("?");
}

QString fuelTypeText(const QString& code)
{
    for (const sFuelType& f : kFuelTypes)
        if (code == QLatin1String(f.code))
            return translated(f.code);
    // Reached also by a known pair in another order, since the whole string is compared:
    // CGAZ,GASOLINE comes back untranslated.
    return code;
}

QString fuelTypeCode(unsigned int mask)
{
    for (const sFuelType& f : kFuelTypes)
        if (f.mask == mask)
            return translated(f.code);
    return QStringLiteral("?");
}

QString initTypeName(rt_device_init_type_t type)
{
    switch (type) {
    case RT_DEVICE_INIT_TEST:
        return QStringLiteral("INIT_TYPE__TEST_TREE");
    case RT_DEVICE_INIT_WORK:
        return QStringLiteral("INIT_TYPE__WORK_TREE");
    case RT_DEVICE_INIT_AUTO:
        return QStringLiteral("INIT_TYPE__AUTO");
    }
    // Reached when the value is none of the three cases, as an integer cast to the type can be.
    return QStringLiteral("?-UNKNOWN-?");
}

} // namespace devicelib
