// Vehicle profiles: the tree built from the fixture folder, number parsing,
// applying a profile to the dialog and into the input file, and the
// profiles that cannot be applied.
#include "gui/input_dialog.h"
#include "gui/vehicle_profiles.h"
#include "runtime/file_cacher.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardItemModel>
#include <QTranslator>
#include <QTreeView>

#include <sys/stat.h>

namespace {

using guitest::readIni;

// The tree as indented text lines, children sorted (the folder listing is
// unsorted), folders marked with "/".
void describe(const QStandardItem* item, int depth, QStringList& out)
{
    QStringList lines;
    for (int row = 0; row < item->rowCount(); ++row) {
        const QStandardItem* child = item->child(row);
        QStringList sub;
        describe(child, depth + 1, sub);
        QString line = QString(depth * 2, ' ') + child->text();
        if (!child->isSelectable())
            line += "/";
        lines << (QStringList(line) + sub).join('\n');
    }
    lines.sort();
    out += lines;
}

struct ProfileTest : ::testing::Test {
    guitest::GuiEnv env;
    void SetUp() override { env.setTemplatePath(guitest::templatesDir()); }
    static QString profile(const QString& name) { return guitest::templatesDir() + "/" + name; }
};

TEST_F(ProfileTest, TreeOfTheTemplateFolder)
{
    QStandardItemModel model;
    QTreeView view;
    view.setModel(&model);
    const QIcon icon(QStringLiteral(":/icon/folder.ico"));
    ASSERT_FALSE(icon.isNull());
    buildProfileTree(guitest::templatesDir(), &model, &view, true, icon);

    ASSERT_GE(model.rowCount(), 1);
    EXPECT_EQ(model.item(0)->text(), "No profile");
    EXPECT_EQ(model.item(0)->data(Qt::ToolTipRole).toString(), "Vehicle parameters will not be set");
    EXPECT_EQ(model.item(0)->data(Qt::UserRole + 1).toString(), "");
    QStringList lines;
    describe(model.invisibleRootItem(), 0, lines);
    const QStringList expected {"No profile", "Sedan", "empty/",
                                "trucks/\n  Bad number\n  Control char\n  Heavy N3\n  Pipe in entry"};
    EXPECT_EQ(lines.join('\n').toStdString(), expected.join('\n').toStdString());

    const QModelIndexList sedan = model.match(model.index(0, 0), Qt::DisplayRole, "Sedan");
    ASSERT_EQ(sedan.size(), 1);
    const QString path = QDir(guitest::templatesDir()).absoluteFilePath("sedan.xml");
    EXPECT_EQ(sedan.first().data(Qt::UserRole + 1).toString(), path);
    EXPECT_EQ(sedan.first().data(Qt::ToolTipRole).toString(), "Sedan<br>" + path);
    const QModelIndexList trucks = model.match(model.index(0, 0), Qt::DisplayRole, "trucks");
    ASSERT_EQ(trucks.size(), 1);
    EXPECT_TRUE(view.isExpanded(trucks.first()));
    EXPECT_FALSE(trucks.first().data(Qt::DecorationRole).value<QIcon>().isNull());

    // Rebuilding clears; a missing folder leaves only the first row; no
    // model or view does nothing.
    buildProfileTree(env.tempDir() + "/none", &model, &view, true, icon);
    EXPECT_EQ(model.rowCount(), 1);
    buildProfileTree(guitest::templatesDir(), &model, nullptr, true, icon);
    EXPECT_EQ(model.rowCount(), 1);

    zantor::test::LogCapture log;
    QStringList files = listProfileFiles(guitest::templatesDir());
    for (QString& f : files)
        f = QDir(guitest::templatesDir()).relativeFilePath(f);
    files.sort();
    EXPECT_EQ(files, QStringList({"sedan.xml", "trucks.2024/bad_number.xml", "trucks.2024/broken.xml",
                                  "trucks.2024/control.xml", "trucks.2024/heavy.xml", "trucks.2024/noname.xml",
                                  "trucks.2024/pipe.xml"}));
    EXPECT_TRUE(listProfileFiles(env.tempDir() + "/none").isEmpty());
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Dir not exists:"));
}

TEST_F(ProfileTest, TreeReadsThroughTheFileCacheWhileApplyingReadsTheDisk)
{
    const QString folder = env.tempDir() + "/cached";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + "/van.xml";
    auto writeProfile = [&](const char* name) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray("<params name=\"") + name + "\" version=\"3\"/>");
    };
    writeProfile("Van");
    QStandardItemModel model;
    QTreeView view;
    view.setModel(&model);
    buildProfileTree(folder, &model, &view, false, QIcon());
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.item(0)->text(), "Van");

    writeProfile("Van renamed");
    buildProfileTree(folder, &model, &view, false, QIcon());
    EXPECT_EQ(model.item(0)->text(), "Van") << "a file is read once per process for the tree";
    const sVehicleProfile applied = readVehicleProfile(file);
    EXPECT_EQ(applied.name, "Van renamed");
    EXPECT_EQ(applied.version, 3);
}

// Links back up the template folder and names that are no file: the walk
// enters each real folder once, whatever names lead to it, and a pipe or a
// folder under a profile's name is neither listed nor opened.
TEST_F(ProfileTest, TheWalkEntersEachRealFolderOnceAndOpensOnlyFiles)
{
    const QString folder = env.tempDir() + "/params";
    ASSERT_TRUE(QDir().mkpath(folder + "/sub/folder.xml"));
    const auto writeProfile = [](const QString& path, const char* name) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray("<params name=\"") + name + "\"/>");
    };
    writeProfile(folder + "/top.xml", "Top");
    writeProfile(folder + "/sub/inner.xml", "Inner");
    ASSERT_TRUE(QFile::link(".", folder + "/self"));
    ASSERT_TRUE(QFile::link("..", folder + "/sub/up"));
    ASSERT_EQ(mkfifo(QFile::encodeName(folder + "/pipe.xml").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("pipe.xml", folder + "/linked-pipe.xml"));

    QStandardItemModel model;
    QTreeView view;
    view.setModel(&model);
    buildProfileTree(folder, &model, &view, false, QIcon());
    QStringList lines;
    describe(model.invisibleRootItem(), 0, lines);
    EXPECT_EQ(lines.join('\n').toStdString(), QStringLiteral("Top\nsub/\n  Inner\n  folder/").toStdString());

    QStringList files = listProfileFiles(folder);
    for (QString& f : files)
        f = QDir(folder).relativeFilePath(f);
    files.sort();
    EXPECT_EQ(files, QStringList({"sub/inner.xml", "top.xml"}));

    for (const char* name : {"pipe.xml", "linked-pipe.xml", "sub/folder.xml"})
        EXPECT_FALSE(readVehicleProfile(folder + "/" + name).loaded) << name;
    EXPECT_EQ(filecacher::cFileCacher::instance()->getFileData(folder + "/pipe.xml"), QByteArray());
}

// Profiles no real template folder holds: each is left out of the tree and
// cannot be applied, with a line saying why, while the others stay.
TEST_F(ProfileTest, ProfilesBeyondTheBoundsOrNotXmlAreDroppedWithTheReason)
{
    const QString folder = env.tempDir() + "/hostile";
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto nested = [](int levels) {
        return QByteArray("<params name=\"Nested\">") + QByteArray("<set>").repeated(levels - 1)
            + QByteArray("</set>").repeated(levels - 1) + "</params>";
    };
    QByteArray large("<params name=\"Large\"><set>");
    while (large.size() <= 1024 * 1024)
        large += "<param id=\"a\" type=\"text\">padding padding padding</param>\n";
    large += "</set></params>";
    const struct {
        const char* file;
        QByteArray content;
        const char* reason; // nullptr: kept
    } cases[] = {
        {"fine.xml", "<params name=\"Fine\" version=\"2\"><set><param id=\"a\">1</param></set></params>", nullptr},
        {"edge.xml", nested(64), nullptr},
        {"deeper.xml", nested(65), "nested deeper than 64 levels"},
        {"crash.xml", nested(25000), "nested deeper than 64 levels"},
        {"large.xml", large, "larger than 1048576 bytes"},
        {"truncated.xml", "<params name=\"Cut\" version=\"1\"><set><param id=\"a\">1</par", "not well-formed XML"},
        {"binary.xml", QByteArray("\x00\xff\xfe<params\x01\x02", 10), "not well-formed XML"},
        {"laughs.xml",
         "<?xml version=\"1.0\"?><!DOCTYPE params [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
         "<params name=\"Laughs\"><set><param id=\"x\">&e;</param></set></params>",
         "not well-formed XML"},
    };
    for (const auto& c : cases) {
        QFile out(folder + "/" + c.file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.content);
    }

    zantor::test::LogCapture log;
    env.setTemplatePath(folder);
    cInputDialog dialog;
    QStringList kept;
    for (int row = 0; row < dialog.profileComboBox->model()->rowCount(); ++row)
        kept << dialog.profileComboBox->model()->index(row, 0).data().toString();
    kept.sort();
    EXPECT_EQ(kept, QStringList({"Fine", "Nested", "No profile"}));

    for (const auto& c : cases) {
        const QString path = QDir(folder).absoluteFilePath(c.file);
        const sVehicleProfile applied = readVehicleProfile(path);
        EXPECT_EQ(applied.loaded, c.reason == nullptr) << c.file;
        if (!c.reason)
            continue;
        // Said once by the tree and once by the attempt to apply it.
        int lines = 0;
        for (const auto& entry : log.entries())
            lines += entry.type == QtWarningMsg && entry.text.contains("Vehicle profile dropped:")
                && entry.text.contains(path) && entry.text.contains(QLatin1String(c.reason));
        EXPECT_EQ(lines, 2) << c.file << "\n" << log.dump().toStdString();
    }
}

// The input file holds profile values in Windows-1251: a value it cannot
// hold would reach the unit, the report and the CSV line as "?". Cyrillic
// fits; parameter ids are keys, which the file escapes, and stay free.
TEST_F(ProfileTest, AValueTheInputFileCannotHoldRefusesTheProfile)
{
    const QString folder = env.tempDir() + "/codec";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString umlaut = QStringLiteral("Gr\u00fcn");
    const QString cyrillic = QStringLiteral("\u0412\u0438\u0448\u043d\u0451\u0432\u044b\u0439");
    const auto profile = [](const QString& name, const QString& id, const QString& value, const QString& board,
                            const QString& dest) {
        return QStringLiteral("<params name=\"%1\"><files><file source=\"a.bin\" dest=\"%5\"/></files>"
                              "<set><param id=\"%2\" type=\"text\" board=\"%4\">%3</param></set></params>")
            .arg(name, id, value, board, dest)
            .toUtf8();
    };
    const struct {
        const char* file;
        QByteArray content;
        bool valid;
        QString reason; // as the operator reads it
    } cases[] = {
        {"cyrillic.xml", profile(cyrillic, cyrillic, cyrillic, cyrillic, cyrillic), true, ""},
        {"id.xml", profile("Van", umlaut, "x", "", "/"), true, ""},
        {"value.xml", profile("Van", "a", umlaut, "", "/"), false,
         QStringLiteral("Parameter 'a' has incorrect value ('%1')").arg(umlaut)},
        {"board.xml", profile("Van", "a", "x", umlaut, "/"), false, "Parameter 'a' has incorrect value ('x')"},
        {"name.xml", profile(umlaut, "a", "x", "", "/"), false,
         "Profile name holds a control character or one Windows-1251 cannot hold"},
        {"entry.xml", profile("Van", "a", "x", "", umlaut), false,
         "File entry holds a control character, '|' or one Windows-1251 cannot hold: a.bin"},
        // A place marker in a value is shown as written.
        {"marker.xml", profile("Van", "a%2", umlaut, "", "/"), false,
         QStringLiteral("Parameter 'a%2' has incorrect value ('%1')").arg(umlaut)},
    };
    zantor::test::LogCapture log;
    for (const auto& c : cases) {
        const QString path = folder + "/" + c.file;
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.content);
        out.close();
        const sVehicleProfile read = readVehicleProfile(path);
        EXPECT_TRUE(read.loaded) << c.file;
        EXPECT_EQ(read.valid, c.valid) << c.file;
        EXPECT_EQ(read.extParams.isEmpty(), !c.valid) << c.file;
        EXPECT_EQ(profileRefusalText(read), c.reason) << c.file;
    }
    EXPECT_EQ(log.count("Windows-1251 cannot hold"), 2) << log.dump().toStdString();
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Parameter 'a' has incorrect value ('%1')").arg(umlaut)));
}

TEST(ProfileNumbers, DecimalThenHexadecimalThenFloatingPoint)
{
    struct sCase {
        QString text;
        QVariant value;
    };
    const QList<sCase> cases {
        {"42", 42},     {"-3", -3},     {"0x1F", 31},  {"1F", 31}, {"1e3", 483},
        {"2.5", 2.5},   {"1.5e2", 150.0}, {"2,5", QVariant()}, {"", QVariant()}, {"abc.g", QVariant()},
    };
    for (const sCase& c : cases) {
        const QVariant v = parseProfileNumber(c.text);
        EXPECT_EQ(v.isValid(), c.value.isValid()) << c.text.toStdString();
        EXPECT_EQ(v.type(), c.value.type()) << c.text.toStdString();
        EXPECT_EQ(v, c.value) << c.text.toStdString();
    }
    EXPECT_EQ(vehicleClassCode(13), "L7e");
    EXPECT_EQ(vehicleClassCode(14), "");
    EXPECT_EQ(fuelCode(3), "");
    EXPECT_EQ(fuelCode(48), "HYDROGEN,ELECTRIC");
}

TEST_F(ProfileTest, ApplyingAProfileFillsTheDialogAndTheInputFile)
{
    cInputDialog dialog;
    dialog.vinCheckBox->setChecked(false);
    dialog.selectProfile(QDir(guitest::templatesDir()).absoluteFilePath("sedan.xml"));
    EXPECT_EQ(dialog.profileComboBox->currentText(), "Sedan");
    EXPECT_TRUE(dialog.profileComboBox->styleSheet().isEmpty());
    EXPECT_EQ(dialog.appliedProfileName(), "Sedan");
    EXPECT_EQ(dialog.appliedProfileVersion(), 2);

    // Not editable vehicle class 13: L7e selected, box checked but locked.
    EXPECT_EQ(dialog.vehTypeComboBox->currentData().toString(), "L7e");
    EXPECT_TRUE(dialog.vehTypeCheckBox->isChecked());
    EXPECT_FALSE(dialog.vehTypeCheckBox->isEnabled());
    EXPECT_FALSE(dialog.vehTypeComboBox->isEnabled());
    // Editable fuel 5, even with type "Number".
    EXPECT_EQ(dialog.fuelTypeComboBox->currentData().toString(), "GASOLINE,CGAZ");
    EXPECT_TRUE(dialog.fuelTypeCheckBox->isEnabled());
    EXPECT_TRUE(dialog.fuelTypeComboBox->isEnabled());
    // The overthrow switch with value 0 still checks the row; 120 shows as
    // 90 and -3 passengers as 0.
    EXPECT_TRUE(dialog.angleCheckBox->isChecked());
    EXPECT_EQ(dialog.angleEdit->value(), 90);
    EXPECT_EQ(dialog.passengersEdit->value(), 0);
    EXPECT_FALSE(dialog.passengersEdit->isEnabled());

    const QHash<QString, QVariant>& params = dialog.profileParams();
    EXPECT_EQ(params.value("hexa"), QVariant(31));
    EXPECT_EQ(params.value("bare_hex"), QVariant(31));
    EXPECT_EQ(params.value("exp"), QVariant(483));
    EXPECT_EQ(params.value("frac"), QVariant(2.5));
    EXPECT_EQ(params.value("apn"), QVariant(QStringLiteral("Интернет")));
    EXPECT_EQ(params.value("dup"), QVariant("second"));
    EXPECT_EQ(dialog.profileParamsBoard(), (QHash<QString, QString> {{"frac", "TB02"}}));
    ASSERT_EQ(dialog.profileFileEntries().size(), 2) << "the entry ending in board.inf is dropped";
    EXPECT_EQ(dialog.profileFileEntries().at(1).source, "files/Board.inf");
    EXPECT_EQ(dialog.profileFileEntries().at(1).board, "TB01W");

    dialog.btnProgram();
    const QMap<QString, QString> ini = readIni(dialog.inputFilePath());
    const QMap<QString, QString> expected {
        {"INPUT/ProfileName", "Sedan"},
        {"INPUT/ProfileVersion", "2"},
        {"INPUT/VehicleType", "L7e"},
        {"INPUT/VehicleFuelType", "GASOLINE,CGAZ"},
        {"INPUT/OverthrowAngle", "90"},
        {"INPUT/PassengersCount", "0"},
        // What the spin boxes show is what the unit gets.
        {"EXT_PARAMS/accelerometer.overthrow.angle", "90"},
        {"EXT_PARAMS/vehicle.number_of_passengers", "0"},
        {"EXT_PARAMS/accelerometer.overthrow.enable", "0"},
        {"EXT_PARAMS/vehicle.type", "13"},
        {"EXT_PARAMS/vehicle.fuel_type", "5"},
        {"EXT_PARAMS/hexa", "31"},
        {"EXT_PARAMS/bare_hex", "31"},
        {"EXT_PARAMS/exp", "483"},
        {"EXT_PARAMS/frac", "2.5"},
        {"EXT_PARAMS/apn", "Интернет"},
        {"EXT_PARAMS/dup", "second"},
        {"EXT_PARAMS_BOARD/frac", "TB02"},
        {"FILES/File_01", "files/audio.cfg|/data/cfg|audio"},
        {"FILES/File_02", "files/Board.inf|/data|b|TB01W"},
    };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(ini.value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
    int extCount = 0;
    for (const QString& key : ini.keys())
        extCount += key.startsWith("EXT_PARAMS/") ? 1 : 0;
    EXPECT_EQ(extCount, 11);

    // The saved profile comes back at the next start.
    cInputDialog again;
    EXPECT_EQ(again.profileComboBox->currentText(), "Sedan");
    EXPECT_EQ(again.appliedProfileName(), "Sedan");
    EXPECT_FALSE(again.vehTypeCheckBox->isEnabled());
}

TEST_F(ProfileTest, NoProfileAndAnotherProfileUnlockTheRows)
{
    cInputDialog dialog;
    dialog.selectProfile(QDir(guitest::templatesDir()).absoluteFilePath("sedan.xml"));
    ASSERT_FALSE(dialog.vehTypeCheckBox->isEnabled());

    dialog.selectProfile(QDir(guitest::templatesDir()).absoluteFilePath("trucks.2024/heavy.xml"));
    EXPECT_EQ(dialog.profileComboBox->currentText(), "Heavy N3");
    EXPECT_EQ(dialog.appliedProfileVersion(), 0) << "version 1.5 is no integer";
    EXPECT_TRUE(dialog.vehTypeCheckBox->isEnabled());
    EXPECT_EQ(dialog.vehTypeComboBox->currentData().toString(), "N3");
    EXPECT_EQ(dialog.fuelTypeComboBox->currentData().toString(), "GASOLINE,CGAZ") << "fuel 3 selects nothing";
    EXPECT_EQ(dialog.passengersEdit->value(), 2);
    EXPECT_TRUE(dialog.passengersEdit->isEnabled());

    dialog.profileComboBox->view()->setCurrentIndex(dialog.profileComboBox->model()->index(0, 0));
    dialog.vehicleProfileChanged();
    EXPECT_TRUE(dialog.profileParams().isEmpty());
    EXPECT_EQ(dialog.appliedProfileName(), "");
    EXPECT_EQ(dialog.appliedProfileVersion(), 0);
    for (QCheckBox* box : {dialog.angleCheckBox, dialog.passengersCheckBox, dialog.vehTypeCheckBox,
                           dialog.fuelTypeCheckBox})
        EXPECT_TRUE(box->isEnabled());
}

TEST_F(ProfileTest, AProfileThatFailsHalfWayIsNeverWritten)
{
    zantor::test::LogCapture log;
    cInputDialog dialog;
    dialog.vinCheckBox->setChecked(false);
    ASSERT_TRUE(dialog.programBtn->isEnabled());
    // Each with the reason the reader logs, as the profile box's tool tip.
    const QList<QPair<QString, QString>> bad {
        {"trucks.2024/bad_number.xml", "Parameter 'broken' has incorrect value ('2,5')"},
        {"trucks.2024/control.xml", "Parameter 'apn' has incorrect value ('inter\nnet')"},
        {"trucks.2024/pipe.xml",
         "File entry holds a control character, '|' or one Windows-1251 cannot hold: files/a.bin"},
    };
    for (const auto& entry : bad) {
        const QString& name = entry.first;
        dialog.selectProfile(QDir(guitest::templatesDir()).absoluteFilePath(name));
        EXPECT_EQ(dialog.profileComboBox->styleSheet(), errorStyleSheet()) << name.toStdString();
        EXPECT_EQ(dialog.profileComboBox->toolTip(), entry.second);
        EXPECT_FALSE(dialog.profileIsValid());
        EXPECT_FALSE(dialog.programBtn->isEnabled()) << name.toStdString();
        EXPECT_TRUE(dialog.profileParams().isEmpty()) << name.toStdString();
        EXPECT_TRUE(dialog.profileFileEntries().isEmpty()) << name.toStdString();
        EXPECT_TRUE(dialog.vehTypeCheckBox->isEnabled()) << "nothing of it reaches the fields";
        dialog.btnProgram();
        EXPECT_FALSE(QFile::exists(dialog.inputFilePath())) << name.toStdString();
    }
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Parameter 'broken' has incorrect value ('2,5')"));

    // In Russian, the reason follows the language while the profile is
    // refused.
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/tr/zantor.qm")));
    QCoreApplication::installTranslator(&translator);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.profileComboBox->toolTip(),
              QStringLiteral("Запись о файле содержит управляющий символ, '|' или символ, которого нет в "
                             "Windows-1251: files/a.bin"));
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::processEvents();

    // Read, test and reboot carry no profile and stay available.
    EXPECT_TRUE(dialog.readBtn->isEnabled());
    dialog.selectProfile(QDir(guitest::templatesDir()).absoluteFilePath("sedan.xml"));
    EXPECT_TRUE(dialog.programBtn->isEnabled());
    EXPECT_TRUE(dialog.profileComboBox->styleSheet().isEmpty());
    EXPECT_EQ(dialog.profileComboBox->toolTip(), "");
}

TEST_F(ProfileTest, ASavedProfileThatIsGoneIsMarked)
{
    {
        cInputDialog dialog;
        dialog.selectProfile(QDir(guitest::templatesDir()).absoluteFilePath("sedan.xml"));
        dialog.btnRead();
    }
    QSettings settings;
    settings.setValue("InputData/CurrentTemplate", QDir(guitest::templatesDir()).absoluteFilePath("SEDAN.xml"));
    settings.sync();
    cInputDialog dialog;
    EXPECT_EQ(dialog.profileComboBox->styleSheet(), errorStyleSheet());
    EXPECT_EQ(dialog.profileComboBox->toolTip(),
              "Profile not found in the template folder: "
                  + QDir(guitest::templatesDir()).absoluteFilePath("SEDAN.xml"));
    EXPECT_TRUE(dialog.profileParams().isEmpty());
    EXPECT_EQ(dialog.appliedProfileName(), "");
    dialog.selectProfile(QDir(guitest::templatesDir()).absoluteFilePath("sedan.xml"));
    EXPECT_TRUE(dialog.profileComboBox->styleSheet().isEmpty());
    EXPECT_EQ(dialog.profileComboBox->toolTip(), "");
}

} // namespace
