#pragma once

#include "TestEnvironment.h"

#include <QDir>
#include <QString>
#include <QWidget>

// Controls render themselves into PNG files under the build's test-artifacts folder, so that their
// look can be checked by eye: $QAVO_TEST_ARTIFACTS_DIR, else <build>/test-artifacts beside the
// stage folder that ctest names.
inline QString controlSnapshotFolder()
{
    QString folder = qEnvironmentVariable("QAVO_TEST_ARTIFACTS_DIR");
    if (folder.isEmpty())
        folder = QavoTest::stagePath(QStringLiteral("../test-artifacts"));
    folder = QDir::cleanPath(folder);
    QDir().mkpath(folder);
    return folder;
}

// Saves the widget as <name>.png and answers the path (empty when it could not be written).
inline QString saveControlSnapshot(QWidget* widget, const QString& name)
{
    const QString path = QDir(controlSnapshotFolder()).filePath(name + QStringLiteral(".png"));
    widget->ensurePolished();
    return widget->grab().save(path) ? path : QString();
}

// Saves an image the test rendered itself (on a backdrop, say).
inline QString saveControlSnapshot(const QImage& image, const QString& name)
{
    const QString path = QDir(controlSnapshotFolder()).filePath(name + QStringLiteral(".png"));
    return image.save(path) ? path : QString();
}
