// Peer program for the distributed-notification tests.
//   post NAME OBJECT [USERINFO-JSON]   posts one notification; exit 0 when posted, 1 when not
//   listen NAME [OBJECT]               prints "ready" (or "inactive" without a bus), then the first
//                                      notification received as one JSON line; exit 2 on time-out
//   peer [BUSNAME]                     takes BUSNAME on the bus (when given), prints "ready", then
//                                      posts one notification per line of standard input, a JSON
//                                      object {"name", "object", "userInfo"} where the object "@pid"
//                                      stands for this process's id, and prints "posted" after each;
//                                      ends with its input
#include "DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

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
    if (!args.isEmpty() && args.at(0) == QLatin1String("peer")) {
        if (args.size() > 1 && !QDBusConnection::sessionBus().registerService(args.at(1))) {
            std::fputs("could not take the bus name\n", stderr);
            return 1;
        }
        printLine("ready");
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, [&center] {
            char line[4096];
            if (!std::fgets(line, sizeof line, stdin)) {
                QCoreApplication::exit(0);
                return;
            }
            const QJsonObject command = QJsonDocument::fromJson(QByteArray(line)).object();
            QString object = command.value(QStringLiteral("object")).toString();
            if (object == QLatin1String("@pid"))
                object = QString::number(QCoreApplication::applicationPid());
            const bool posted = center.post(command.value(QStringLiteral("name")).toString(), object,
                                            command.value(QStringLiteral("userInfo")).toObject().toVariantMap());
            printLine(posted ? "posted" : "not posted");
        });
        return app.exec();
    }
    std::fputs("usage: qavo_notification_helper post NAME OBJECT [JSON] | listen NAME [OBJECT] | peer [BUSNAME]\n", stderr);
    return 64;
}
