// Adds keys to a photo's settings record one read-modify-write at a time, for the tests of two
// processes writing one photo at once.
//   qavo_record_writer <photo> <key prefix> <count>
#include "NSURL_QAVOXMP.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: qavo_record_writer <photo> <key prefix> <count>\n");
        return 2;
    }
    const QUrl url = QUrl::fromLocalFile(arguments.at(1));
    const QString prefix = arguments.at(2);
    const int count = arguments.at(3).toInt();
    for (int i = 0; i < count; ++i) {
        const QString key = prefix + QString::number(i);
        Error error;
        if (!NSURL_QAVOXMP::updateQavoXMP(url, [&](QVariantMap& record) { record.insert(key, i); }, true, &error)) {
            std::fprintf(stderr, "write %d failed: %s\n", i, qPrintable(error.toLogString()));
            return 1;
        }
    }
    return 0;
}
