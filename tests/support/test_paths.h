#pragma once
// Folders of the source and build trees, fixed when the tests are built.
#include <QString>

namespace zantor::test {

inline QString sourceDir() { return QStringLiteral(ZANTOR_SOURCE_DIR); }
inline QString buildDir() { return QStringLiteral(ZANTOR_BUILD_DIR); }
inline QString binDir() { return buildDir() + QStringLiteral("/bin"); }
inline QString pluginDir() { return binDir() + QStringLiteral("/plugins"); }
inline QString testDataDir() { return QStringLiteral(ZANTOR_TEST_DATA_DIR); }

} // namespace zantor::test
