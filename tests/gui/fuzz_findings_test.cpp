// Profiles and files the fuzz harnesses found mishandled, kept as the
// smallest inputs that showed it.
#include "gui/vehicle_profiles.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <climits>

namespace {

// The profile "P" of one parameter set holding `params`, read from a file.
sVehicleProfile readProfileHolding(const QByteArray& params)
{
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("profile.xml"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<params name=\"P\" version=\"2\"><set>" + params + "</set></params>");
    file.close();
    return readVehicleProfile(path);
}

struct ProfileCase {
    const char* name;
    const char* param;
    bool valid;
};

// A parameter name the input file would carry changed (its INI store drops
// an empty key and folds slashes at either end or doubled) makes the whole
// profile refused; a slash inside a name is carried as it stands.
class ParameterName : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ParameterName, OnlyNamesTheInputFileCarriesAreTaken)
{
    zantor::test::LogCapture log;
    const sVehicleProfile profile =
        readProfileHolding(QByteArray("<param id=\"gsm.apn\">internet</param>") + GetParam().param);
    ASSERT_TRUE(profile.loaded);
    EXPECT_EQ(profile.valid, GetParam().valid);
    EXPECT_EQ(profile.name, "P");
    EXPECT_EQ(log.contains(QtCriticalMsg, "has incorrect value"), !GetParam().valid) << log.dump().toStdString();
    if (GetParam().valid) {
        EXPECT_EQ(profile.extParams.value(QStringLiteral("gsm.apn")).toString(), "internet");
        EXPECT_EQ(profile.extParams.size(), 2);
    } else {
        EXPECT_TRUE(profile.extParams.isEmpty());
        EXPECT_TRUE(profile.fields.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ParameterName,
    ::testing::Values(ProfileCase {"NoId", "<param type=\"text\">v</param>", false},
                      ProfileCase {"EmptyId", "<param id=\"\" type=\"number\">1</param>", false},
                      ProfileCase {"LeadingSlash", "<param id=\"/gsm.pin\">1</param>", false},
                      ProfileCase {"TrailingSlash", "<param id=\"gsm.pin/\">1</param>", false},
                      ProfileCase {"DoubledSlash", "<param id=\"gsm//pin\">1</param>", false},
                      ProfileCase {"InnerSlash", "<param id=\"gsm/pin\">1</param>", true}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    const char* text;
    bool valid;
    int field;
};

void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.name;
}

// A number parameter drives its field as the nearest whole number, the ends
// of int for anything beyond them; "nan" and "inf" are no numbers a unit
// takes (the field of "nan" once came out of an undefined conversion).
class NumberValue : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberValue, DrivesItsFieldOrRefusesTheProfile)
{
    zantor::test::LogCapture log;
    const sVehicleProfile profile = readProfileHolding(
        QByteArray("<param id=\"vehicle.tle\" type=\"number\">") + GetParam().text + "</param>");
    ASSERT_TRUE(profile.loaded);
    EXPECT_EQ(profile.valid, GetParam().valid);
    EXPECT_EQ(log.contains(QtCriticalMsg, "has incorrect value"), !GetParam().valid) << log.dump().toStdString();
    if (GetParam().valid) {
        ASSERT_EQ(profile.fields.size(), 1);
        EXPECT_EQ(profile.fields.first().value, GetParam().field);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, NumberValue,
    ::testing::Values(NumberCase {"NotANumber", "nan", false, 0},
                      NumberCase {"Infinite", "inf", false, 0},
                      NumberCase {"NegativeInfinite", "-inf", false, 0},
                      NumberCase {"HalfUp", "2.5", true, 3},
                      NumberCase {"NegativeHalfUp", "-2.5", true, -2},
                      NumberCase {"BeyondTheTop", "3000000000.5", true, INT_MAX},
                      NumberCase {"BeyondTheBottom", "-3000000000.5", true, INT_MIN}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

} // namespace
