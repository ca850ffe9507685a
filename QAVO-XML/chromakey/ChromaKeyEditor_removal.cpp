// Background removal: the person or scene cut-out made by segmentation on a worker, cached per
// photo, kind and quality. Where no segmentation engine is registered the photo is shown with a
// notice, and the chosen kind is still stored for stations that have one.
#include "ChromaKeyEditor.h"
#include "ChromaKeyEditor_p.h"

#include "CKEditorView.h"

#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_VNImage.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace {

const QString kPersonRequest = MRVKLN_VNImage::kPersonSegmentationRequest;

// Cut-outs at the size they were shown, by photo, modification time, kind and quality: a few
// photos' worth, the oldest dropped first.
class CutOutCache
{
public:
    static constexpr qsizetype kEntries = 8;

    static QString keyFor(const QUrl& photo, const QString& kind, int quality, const QSize& shown)
    {
        const QFileInfo info(photo.toLocalFile());
        return QStringLiteral("%1|%2|%3|%4|%5x%6")
            .arg(info.absoluteFilePath())
            .arg(info.lastModified().toMSecsSinceEpoch())
            .arg(kind)
            .arg(quality)
            .arg(shown.width())
            .arg(shown.height());
    }
    std::optional<QImage> find(const QString& key)
    {
        QMutexLocker lock(&m_mutex);
        const auto found = m_images.constFind(key);
        return found == m_images.cend() ? std::nullopt : std::optional<QImage>(found.value());
    }
    void insert(const QString& key, const QImage& image)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_images.contains(key))
            m_order.append(key);
        m_images.insert(key, image);
        while (m_order.size() > kEntries)
            m_images.remove(m_order.takeFirst());
    }

private:
    QMutex m_mutex;
    QHash<QString, QImage> m_images;
    QStringList m_order;
};

CutOutCache& cutOuts()
{
    static auto* cache = new CutOutCache;   // reached from workers until the process ends
    return *cache;
}

} // namespace

// The photo is decoded and segmented at the size asked for: the view's size for the editor, the
// whole photo for an export.
QImage ChromaKeyEditor::cutOutPicture(const QUrl& photo, const QString& kind, int quality, const QSize& shown, Error* failure)
{
    const QImage picture = shown.isEmpty() ? MRVKLN_Extras_NSURL_Image::asCGImage(photo)
                                           : MRVKLN_Extras_NSURL_Image::thumbnailImageWithMaxSize(photo, QSizeF(shown));
    if (picture.isNull()) {
        const Error error(Error::kURLDomain, -1008,
                          QStringLiteral("Failed to generate an image handler from %1 (is it an image in a supported format?)")
                              .arg(photo.toString()));
        Logger::setError(QStringLiteral("Error: %1").arg(Logger::escaped(error.toLogString())));
        if (failure)
            *failure = error;
        return {};
    }
    QVariantMap options;
    if (kind == QLatin1String("person"))
        options = {{MRVKLN_VNImage::kQualityOption, quality}, {MRVKLN_VNImage::kClassNameOption, kPersonRequest}};
    QImage result;
    bool isMask = false;
    MRVKLN_VNImageRequestHandler(picture).imageWithOptions(options, [&](const QImage& image, bool mask, const Error& error) {
        result = image;
        isMask = mask;
        if (failure)
            *failure = error;
    });
    if (result.isNull())
        return {};
    if (isMask)
        result = imageMaskingImage(picture, result);
    if (shown.isEmpty() || (result.width() <= shown.width() && result.height() <= shown.height()))
        return result;
    return result.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

bool ChromaKeyEditor::isAvailableVN()
{
    return MRVKLN_VNImage::hasBackend();
}

bool ChromaKeyEditor::isAvailableVNFG()
{
    // The segmentation here finds people only: kind "scene" shows the person cut-out.
    return false;
}

void ChromaKeyEditor::setBgRemovalMode(const QString& kind)
{
    Logger::setError(QStringLiteral("-[ChromaKeyEditor setBgRemovalMode:] %1").arg(kind));
    showRecordIfDue();
    m_bgRemovalMode = kind;
    addToCKSettings({{kBgRemovalModeKey, kind.isEmpty() ? deletion() : QVariant(kind)}});
    writeKeysToXMP();
    refreshControls();
    updateDisplayedImage();
}

void ChromaKeyEditor::setQualityVN(int quality)
{
    if (m_qualityVN == quality)
        return;
    m_qualityVN = std::clamp(quality, 0, 2);
    refreshControls();
    scheduleImageUpdate();
}

void ChromaKeyEditor::showSceneCutOut()
{
    if (m_bgRemovalMode.isEmpty() || !isImage())
        return;
    if (!isAvailableVN()) {
        // Nothing here can cut the background away: the photo itself, and why.
        m_notice = tr("Background removal is not available on this station; the setting is kept for stations that have it.");
        setDisplayedImage(m_previewInput);
        return;
    }
    m_notice.clear();
    const QSize shown = m_viewEditor->size() * std::max(1.0, devicePixelRatioF());
    const QString key = CutOutCache::keyFor(m_urlImage, m_bgRemovalMode, m_qualityVN, shown);
    if (const auto cached = cutOuts().find(key)) {
        setDisplayedImage(*cached);
        return;
    }
    const quint64 generation = m_renderGeneration->fetch_add(1) + 1;
    const auto current = m_renderGeneration;
    QPointer<ChromaKeyEditor> self(this);
    const QUrl photo = m_urlImage;
    const QString kind = m_bgRemovalMode;
    const int quality = m_qualityVN;
    DispatchQueue::global(DispatchQueue::kQOSUserInitiated).async([self, current, generation, photo, kind, quality, shown, key] {
        Error error;
        const QImage image = cutOutPicture(photo, kind, quality, shown, &error);
        if (!image.isNull())
            cutOuts().insert(key, image);
        DispatchQueue::main().async([self, current, generation, image, error] {
            if (!self || current->load() != generation)
                return;
            if (image.isNull())
                self->m_notice = error.localizedDescription();
            self->setDisplayedImage(image);
        });
    });
}
