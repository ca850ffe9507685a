// A second process for the defaults tests: writes `count` integer keys "<prefix><n>" into a domain,
// saving after each one, so that two of these running at once interleave their saves.
// Usage: qavo_defaults_writer <domain> <prefix> <count>
#include "Defaults.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: qavo_defaults_writer <domain> <prefix> <count>\n");
        return 2;
    }
    Defaults defaults(arguments.at(1));
    const QString prefix = arguments.at(2);
    const int count = arguments.at(3).toInt();
    for (int n = 0; n < count; ++n) {
        defaults.setInteger(prefix + QString::number(n), n);
        Error error;
        if (!defaults.synchronize(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error.toLogString()));
            return 1;
        }
    }
    return 0;
}
