// rp1210probe: binds an RP1210 adapter library the way the run does, in a
// process of its own so that each test chooses the library path it sees.
//
//   rp1210probe bind NAME      loadRP1210Api(NAME)
//   rp1210probe connect NAME   the whole CAN connection against a simulated
//                              ECU on a virtual bus of the probe's own
//
// Every log message is printed as "LEVEL text", then "RESULT ...".
#include "devicelib/rp1210_api.h"
#include "process/can/can_link.h"
#include "tests/process/can/can_bench.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

void printMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    const char* level = type == QtDebugMsg ? "DEBUG" : type == QtInfoMsg ? "INFO" : type == QtWarningMsg ? "WARNING" : "ERROR";
    std::printf("%s %s\n", level, qPrintable(text));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(printMessage);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    if (args.at(1) == QLatin1String("bind")) {
        sRP1210Api api;
        std::printf("RESULT %s\n", loadRP1210Api(args.at(2), &api) ? "true" : "false");
        return 0;
    }
    if (args.at(1) == QLatin1String("connect")) {
        zantor::test::CanBench bench(simecu::defaultScenario());
        if (!bench.isValid())
            return 1;
        cCanLink link;
        cCanLink::sConfig config;
        config.adapterStr = args.at(2);
        link.setConfig(config);
        const bool connected = link.connectDevice() == cCanLink::eConnectResult::Connected;
        std::printf("ADAPTER %s\n", qPrintable(link.adapterStr()));
        std::printf("RESULT %s\n", connected ? "true" : "false");
        link.disconnectDevice();
        return 0;
    }
    return 2;
}
