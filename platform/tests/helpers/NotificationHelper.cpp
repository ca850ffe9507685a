// Peer program for the distributed-notification tests.
//   post NAME OBJECT [USERINFO-JSON]   posts one notification; exit 0 when posted, 1 when not
//   listen NAME [OBJECT]               prints "ready" (or "inactive" without a bus), then the first
//                                      notification received as one JSON line; exit 2 on time-out
#include "DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

void printLine(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    DistributedNotificationCenter& center = DistributedNotificationCenter::defaultCenter();

    if (args.size() >= 3 && args.at(0) == QLatin1String("post")) {
        const QVariantMap userInfo =
            args.size() > 3 ? QJsonDocument::fromJson(args.at(3).toUtf8()).object().toVariantMap() : QVariantMap();
        return center.post(args.at(1), args.at(2), userInfo) ? 0 : 1;
    }
    if (args.size() >= 2 && args.at(0) == QLatin1String("listen")) {
        center.addObserver(args.at(1), args.value(2), {}, [](const Notification& note) {
            QJsonObject received{{QStringLiteral("name"), note.name},
                                 {QStringLiteral("object"), note.object.toString()},
                                 {QStringLiteral("userInfo"), QJsonObject::fromVariantMap(note.userInfo)}};
            printLine(QJsonDocument(received).toJson(QJsonDocument::Compact));
            QCoreApplication::exit(0);
        });
        if (!center.isActive()) {
            printLine("inactive");
            return 1;
        }
        printLine("ready");
        QTimer::singleShot(20000, [] { QCoreApplication::exit(2); });
        return app.exec();
    }
    std::fputs("usage: qavo_notification_helper post NAME OBJECT [JSON] | listen NAME [OBJECT]\n", stderr);
    return 64;
}
