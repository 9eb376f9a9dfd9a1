#pragma once
// Taking pictures of windows in a test: under an X server started for the
// test (Xvfb, when installed) by running the test again as a child on that
// display, else offscreen in the test itself. Pictures go to
// ZANTOR_SCREENSHOT_DIR or the build tree's "screenshots" folder.
#include <QString>
#include <QStringList>

#include <functional>

class QImage;
class QWidget;

namespace guitest {

// Distinct colours in a grid of samples: a blank or one-colour window has
// one or two.
int colourCount(const QImage& image);

// The widget as it shows once pending events have been handled.
QImage grabSettled(QWidget* widget);

// Runs `take` with the picture folder, under Xvfb when the test runs
// offscreen and Xvfb is installed (the test `testName` is run again as a
// child there), else here. Under Xvfb the child must end well and each of
// `names` ("<name>.png" in the folder) must show more than a blank window.
void takeScreenshots(const char* testName, const std::function<void(const QString& dir)>& take,
                     const QStringList& names);

} // namespace guitest
