#pragma once

// What the program tests do to a station's sitting: photos dropped into its hot folder as a camera
// writes them, and the wait until the browser lists them with their thumbnails.
#include "ImageBrowserViewControllerQV.h"
#include "QAVO_ImageURL.h"

#include "StarterDataSet.h"

#include "Fixtures.h"
#include "SpinUntil.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <functional>

namespace ProgramStation {

// The starter data tree and the station's settings for it, under `root`: its print-to-file folder
// and its hot folder "hot" there. Empty `why` on success.
inline bool writeStarterStation(const QString& root, StarterDataSet::Written* written, QString* hotFolder, QString* why)
{
    StarterDataSet::Plan plan;
    plan.printToFileFolder = QDir(root).filePath(QStringLiteral("print-to-file"));
    *hotFolder = QDir(root).filePath(QStringLiteral("hot"));
    return StarterDataSet::writeDataTree(plan, written, why) && StarterDataSet::writeStationSettings(plan, *hotFolder, why);
}

// Photos "<customer>_<index>.jpg" (the index four digits) made in `scratch`, then moved whole into
// the hot folder; black photos, or the fixtures' gradient.
inline bool dropPhotos(const QString& scratch, const QString& hotFolder, const QString& customer, int first, int count,
                       bool black = false)
{
    for (int index = first; index < first + count; ++index) {
        const QString name = QStringLiteral("%1_%2.jpg").arg(customer).arg(index, 4, 10, QLatin1Char('0'));
        const QString staged = QDir(scratch).filePath(name);
        bool made = false;
        if (black) {
            QImage photo(300, 200, QImage::Format_RGB32);
            photo.fill(Qt::black);
            made = photo.save(staged, "JPG", 95);
        } else {
            made = QavoTest::makeJpeg(staged, {300, 200});
        }
        if (!made || !QFile::rename(staged, QDir(hotFolder).filePath(name)))
            return false;
    }
    return true;
}

// Waits until the browser lists `count` photos, each with its thumbnail rendered.
inline bool waitForPhotos(const std::function<ImageBrowserViewControllerQV*()>& browser, int count)
{
    return spinUntil(
        [&] {
            ImageBrowserViewControllerQV* images = browser();
            if (!images || images->imagesAvailableForMarking().size() != count)
                return false;
            for (QAVO_ImageURL* item : images->imagesAvailableForMarking())
                if (item->thumbnail().isNull())
                    return false;
            return true;
        },
        30000);
}

} // namespace ProgramStation
