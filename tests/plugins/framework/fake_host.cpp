/*
 * Forwards to plughost, so both namespaces act on one state and one log, and adds only the Qt
 * side: paths and log text as QString.
 */
#include "tests/plugins/framework/fake_host.h"

namespace fakehost {

sState& state() { return plughost::state(); }

void reset() { plughost::reset(); }

rt_core_api_t* core() { return plughost::core(); }

void setMissing(std::vector<unsigned> kinds) { plughost::setMissing(std::move(kinds)); }

rt_handle_t openPort(const QString& path, sPort& port)
{
    // The converted path is a temporary, so its pointer is good only until this call returns.
    return plughost::openPort(path.toLocal8Bit().constData(), port);
}

void closePort(sPort& port) { plughost::closePort(port); }

uint64_t nowMs() { return plughost::nowMs(); }

QString logText()
{
    QStringList lines;
    // A line of level 2 with text "x" becomes "2 x"; an empty log gives an empty string.
    for (const auto& l : plughost::logLines())
        lines << QString::number(l.level) + QStringLiteral(" ") + QString::fromStdString(l.text);
    return lines.join(QLatin1Char('\n'));
}

bool logContains(const std::string& text) { return logCount(text) > 0; }

int logCount(const std::string& text) { return plughost::logCount(text); }

} // namespace fakehost
