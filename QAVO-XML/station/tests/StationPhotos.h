#pragma once

// Photos for the browser's tests: small JPEGs with a capture date of their choosing, made in a
// folder of the test's own, and items for them.
#include "Defaults.h"
#include "Fixtures.h"
#include "ImageMetadata.h"
#include "QAVO_ImageURL.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <gtest/gtest.h>

namespace StationTest {

// A fresh folder for one test.
inline QString freshFolder(const QString& name)
{
    const QString folder = QavoTest::tempPath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

// A fresh folder named after the running test.
inline QString freshFolderForCurrentTest()
{
    return freshFolder(QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name()));
}

// Removes the user-default keys a test sets, so that neither it nor the next test sees another's values.
inline void removeDefaults(const QStringList& keys)
{
    for (const QString& key : keys)
        Defaults::standard().removeObjectForKey(key);
}

// A file of any kind (typed by its extension), with a few bytes.
inline QString makeFile(const QString& folder, const QString& name)
{
    const QString path = folder + u'/' + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("not a picture");
    return path;
}

// A 16 × 12 JPEG; with a valid date, that is its EXIF capture date.
inline QString makePhoto(const QString& folder, const QString& name, const QDateTime& captured = {})
{
    const QString path = folder + u'/' + name;
    EXPECT_TRUE(QavoTest::makeJpeg(path, QSize(16, 12)));
    if (captured.isValid()) {
        const QByteArray data = QavoTest::fileBytes(path);
        ImageMetadata::Changes changes;
        changes.exif.dateTimeDigitized = captured;
        Error error;
        const QByteArrayList pieces = ImageMetadata::rewrite(data, changes, &error);
        EXPECT_FALSE(pieces.isEmpty()) << error.localizedDescription().toStdString();
        QSaveFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        for (const QByteArray& piece : pieces)
            out.write(piece);
        EXPECT_TRUE(out.commit());
    }
    return path;
}

inline QAVO_ImageURLPtr itemFor(const QString& path)
{
    return QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
}

inline QStringList namesOf(const QList<QAVO_ImageURL*>& items)
{
    QStringList names;
    for (const QAVO_ImageURL* item : items)
        names.append(item->URL().fileName());
    return names;
}

} // namespace StationTest
