#pragma once

// What the processing tests share: the fixture job bundle with photos made for it, the upload set
// it delivers to, and the job-record store's rows.

#include "QAVO.h"
#include "QAVO_DataExporterModel.h"
#include "QAVO_JobDocument.h"
#include "QAVO_ManagedObjectContext.h"
#include "QAVO_PersistentContainer.h"
#include "QAVO_PrintToFileSet.h"

#include "Fixtures.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace processingtest {

inline const QString kFixtureBundle = QStringLiteral("tests/fixtures/jobs/K4711.qavojob");
inline const QStringList kFixturePhotos = {QStringLiteral("K4711_0001.jpg"), QStringLiteral("K4711_0002.jpg"),
                                           QStringLiteral("K4711_0003.jpg")};

// A copy of the fixture bundle at `bundle`, with its three photos made (120 x 90).
inline bool makeFixtureBundle(const QString& bundle, QSize photoSize = {120, 90})
{
    QDir(bundle).removeRecursively();
    const QDir source(QavoTest::sourcePath(kFixtureBundle));
    QDirIterator files(source.path(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString target = QDir(bundle).filePath(source.relativeFilePath(file));
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(file, target))
            return false;
    }
    QDir().mkpath(QDir(bundle).filePath(QStringLiteral("Images")));
    for (const QString& photo : kFixturePhotos)
        if (!QavoTest::makeJpeg(QDir(bundle).filePath(QStringLiteral("Images/") + photo), photoSize))
            return false;
    return true;
}

// The set "Path 1" pointed at a fresh folder of the data tree, naming files "Image + Template".
inline QString pointUploadSet(const QString& name)
{
    const QString folder = QDir(QAVO::qavoDirectory().toLocalFile()).filePath(QStringLiteral("ProcessingTests/") + name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName(QStringLiteral("Path 1"));
    EXPECT_FALSE(set.isNull());
    set.setURL(QUrl::fromLocalFile(folder));
    set.setNameFormat(QStringLiteral("Image + Template"));
    set.setUploadFolder(QStringLiteral("fyp"));
    set.setFileFormat(QStringLiteral("public.jpeg"));
    set.setOverwriteExisting(false);
    return folder;
}

inline QStringList visibleFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The store the processor records into (its database folder made before first use).
inline std::shared_ptr<QAVO_PersistentContainer> recordStore()
{
    QDir().mkpath(QAVO::qavoDirectoryDatabase().toLocalFile());
    return QAVO::persistentContainer();
}

struct Result
{
    bool called = false;
    int calls = 0;
    Error error;
};

inline Result process(const QAVO_JobDocumentPtr& job)
{
    Result result;
    job->processJob([&](const QVariant&, const Error& error) {
        result.called = true;
        ++result.calls;
        result.error = error;
    });
    return result;
}

} // namespace processingtest
