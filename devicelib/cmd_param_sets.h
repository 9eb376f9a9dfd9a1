#pragma once
// The parameter sets of "cmd_param.xml": under the root "cmd_params", sets
// "cmd_param" with a decimal "id", each holding "param" elements (name in
// "id", value as the element's text). A pass writes the first set whose id
// is its mode.
#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

namespace devicelib::utils {

struct sCmdParamSet {
    bool found = false;
    // Name and value, in the file's order.
    QVector<QPair<QString, QString>> params;
};

// Reads the set for `id` out of the file's bytes, within the bounds of any
// XML file from outside. Returns the failure as the pass reports it
// ("Template is incorrect", "... (cmd_params)", "... (cmd_param id)"), or
// an empty text when the file was read (with or without a set for `id`).
QString readCmdParamSet(const QByteArray& xml, int id, sCmdParamSet* set);

} // namespace devicelib::utils
