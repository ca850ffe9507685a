#pragma once

// Photos of people for the person-segmentation tests: the astronaut and the cameraman that Debian's
// python3-skimage ships, unpacked beside the stage folder by the build
// (scripts/segmentation-model/fetch-test-photos.sh), with where their faces and backgrounds are.

#include "TestEnvironment.h"

#include <QDir>
#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

namespace QavoTest {

struct PersonPhoto
{
    QString file;
    QRectF face;                    // in unit coordinates of the whole photo, from its top left
    std::vector<QPointF> background; // points that are plainly backdrop
};

inline const std::vector<PersonPhoto>& personPhotos()
{
    static const std::vector<PersonPhoto> photos{
        {QStringLiteral("astronaut.png"), QRectF(0.38, 0.17, 0.12, 0.14), {{0.04, 0.03}, {0.96, 0.03}, {0.66, 0.12}}},
        {QStringLiteral("camera.png"), QRectF(0.36, 0.22, 0.1, 0.12), {{0.03, 0.03}, {0.97, 0.03}, {0.95, 0.95}, {0.75, 0.12}}},
    };
    return photos;
}

// The build tree's folders beside the stage folder.
inline QString segmentationBuildPath(const QString& name)
{
    return QDir(stagePath(QStringLiteral(".."))).absoluteFilePath(name);
}

inline QString personPhotoPath(const QString& file)
{
    return segmentationBuildPath(QStringLiteral("segmentation-test-photos/") + file);
}

// The photo as RGB, or a null image (the build could not fetch it).
inline QImage personPhoto(const QString& file)
{
    const QImage photo(personPhotoPath(file));
    return photo.isNull() ? photo : photo.convertToFormat(QImage::Format_RGB32);
}

} // namespace QavoTest
