/*
 * Sends a launch message to the process log and to a file of its own, and composes the text that
 * identifies the running build. No state is kept between calls.
 */
#include "LaunchLog.h"

#include "Logger.h"
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_NSProcessInfo.h"

#include "Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <unistd.h>

void qavoLaunchLog(const QString& message)
{
    Logger::setError(QStringLiteral("[dup-icon] %1").arg(message));
    QDir().mkpath(Paths::userLogs());
    QFile file(QDir(Paths::userLogs()).filePath(QStringLiteral("QAVO-dup-icon.log")));
    // Append mode keeps the lines already in the file. When the open fails, the message is still
    // in the process log, which was written first.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(QStringLiteral("%1  %2[%3]  %4\n")
                   .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                        MRVKLN_NSProcessInfo::processName())
                   .arg(::getpid())
                   .arg(message)
                   .toUtf8());
}

QString qavoBuildLine()
{
    auto orQuestionMark = [](const QString& text) { return text.isEmpty() ? QStringLiteral("?") : text; };
    // The installation folder stands for the application bundle; it is never translocated here.
    const QString installation = QDir::cleanPath(Paths::executableFolder() + QStringLiteral("/.."));
    // All five values go into one arg() call, so a folder name that holds "%1" is not taken for a
    // placeholder.
    return QStringLiteral("BUILD %1 (%2) githash=%3 | %4 | running from: %5")
        .arg(orQuestionMark(MRVKLN_NSBundle::shortVersion()), orQuestionMark(MRVKLN_NSBundle::bundleVersion()),
             orQuestionMark(MRVKLN_NSBundle::gitHash()), QStringLiteral("installed normally"), installation);
}

QString qavoInstanceCensus()
{
    return {};
}
