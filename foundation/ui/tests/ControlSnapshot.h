#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QWidget>

// Renders a control into <build>/test-artifacts/<name>.png (or $QAVO_TEST_ARTIFACTS_DIR), so its
// look can be checked by eye after a test run. Answers the file's path, empty when it could not be
// written.
inline QString saveControlSnapshot(QWidget* control, const QString& name)
{
    QString folder = qEnvironmentVariable("QAVO_TEST_ARTIFACTS_DIR");
    if (folder.isEmpty()) {
        // ctest names the stage folder inside the build folder; a program started by hand lies in
        // <build>/tests.
        const QString stage = qEnvironmentVariable("QAVO_STAGE_DIR");
        const QString build = stage.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..")
                                              : stage + QStringLiteral("/..");
        folder = QDir::cleanPath(build + QStringLiteral("/test-artifacts"));
    }
    if (!QDir().mkpath(folder))
        return {};
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    return control->grab().save(path, "PNG") ? path : QString();
}
