#include "CKWellTurn.h"

#include "ImageSource.h"
#include "QAVO_Template.h"
#include "StatusImageTransformer.h"

#include <QTransform>

int CKWellTurn::quarterTurns(const QAVO_Template& well, const QUrl& photo)
{
    const QVariant autorotate = well.autorotate();
    if (well.layerType() != QAVO_Template::LayerTypeImage || !photo.isLocalFile() || !autorotate.isValid()
        || !StatusImageTransformer::boolValue(autorotate))
        return 0;
    const ImageSource source = ImageSource::openFile(photo.toLocalFile());
    if (!source.isValid())
        return 0;
    const int orientation = source.orientation();
    QSizeF upright = QSizeF(source.pixelSize());
    if (orientation >= 5 && orientation <= 8)
        upright.transpose();
    const QSizeF shape = well.frame().size();
    if (upright.isEmpty() || shape.isEmpty() || (upright.width() > upright.height()) == (shape.width() > shape.height()))
        return 0;
    // The well shows the stored picture turned by orientation 6, or as stored (1): a quarter turn
    // clockwise or back from upright, as the photo's own orientation was. Mirrored photos are not turned.
    switch (orientation) {
    case 0:
    case 1:
    case 8: return 1;
    case 3:
    case 6: return 3;
    default: return 0;
    }
}

QImage CKWellTurn::turned(const QImage& upright, int quarterTurns)
{
    if (upright.isNull() || quarterTurns % 4 == 0)
        return upright;
    return upright.transformed(QTransform().rotate(90.0 * (quarterTurns % 4)));
}

QRectF CKWellTurn::uprightFractions(const QRectF& shown, int quarterTurns)
{
    switch (((quarterTurns % 4) + 4) % 4) {
    case 1:   // shown = upright turned clockwise: shown (u, v) is upright (v, 1 - u)
        return QRectF(shown.y(), 1 - shown.x() - shown.width(), shown.height(), shown.width());
    case 2:
        return QRectF(1 - shown.x() - shown.width(), 1 - shown.y() - shown.height(), shown.width(), shown.height());
    case 3:   // turned back: shown (u, v) is upright (1 - v, u)
        return QRectF(1 - shown.y() - shown.height(), shown.x(), shown.height(), shown.width());
    default:
        return shown;
    }
}
