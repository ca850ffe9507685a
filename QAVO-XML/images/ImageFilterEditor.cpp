/*
 * Lets the user adjust a filter's numeric inputs with sliders while watching the result on a
 * sample picture. The picture comes from a drop, from the URL remembered in Defaults or from a
 * direct setUrlImage() call, and is loaded as a reduced sample that becomes the filter's input
 * image. Slider moves, resets and new filters or pictures lead to updateDisplayedImage(), which
 * renders the filter and passes the result to the drop view. The sample is kept apart from the
 * filter, so a filter set later can still receive it.
 */
#include "ImageFilterEditor.h"

#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "Uti.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

const QString ImageFilterEditor::kPrefURLForSettingImageFiltersKey = QStringLiteral("prefURLForSettingImageFilters");

namespace {

// The local-file test comes first, so a remote or empty URL is turned down before its type is
// looked up.
bool isFilterEditorImageFile(const QUrl& url)
{
    return url.isLocalFile() && MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kImage);
}

// Used as the height limit when no screen height is known.
constexpr int kDefaultPreviewHeight = 600;
// Sliders hold whole numbers only, so each input's range is divided into this many steps.
constexpr int kFilterEditorSliderSteps = 1000;

} // namespace

// ---- The drop target

NSViewThatAcceptsDragging::NSViewThatAcceptsDragging(QWidget* parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
    setMinimumSize(120, 80);
}

void NSViewThatAcceptsDragging::setPicture(const QImage& picture)
{
    m_picture = picture;
    update();
}

void NSViewThatAcceptsDragging::setAspectRatio(double ratio)
{
    // Zero, negative and NaN ratios all fail the comparison and become 1.0, which keeps the size
    // hint usable.
    m_aspectRatio = ratio > 0 ? ratio : 1.0;
    updateGeometry();
}

QSize NSViewThatAcceptsDragging::sizeHint() const
{
    // The height is fixed and the width follows the ratio: 1.5 gives 540 by 360.
    const int height = 360;
    return QSize(int(height * m_aspectRatio), height);
}

void NSViewThatAcceptsDragging::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().dark());
    if (m_picture.isNull())
        return;
    // Fits the whole picture and centres it. A 400x200 picture in a 200x200 view becomes 200x100
    // at (0, 50), with the dark fill showing above and below.
    QSize fitted = m_picture.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_picture);
}

void NSViewThatAcceptsDragging::setUrl(const QUrl& url)
{
    // Setting the same URL again emits nothing, so dropping one file twice does not load it twice.
    if (url == m_url)
        return;
    m_url = url;
    Q_EMIT urlChanged(url);
}

// Goes through the whole list without stopping at the first image: with several, each is set in
// turn and the last one stays. Returns true if at least one was an image file.
bool NSViewThatAcceptsDragging::acceptDroppedURLs(const QList<QUrl>& urls)
{
    bool found = false;
    for (const QUrl& url : urls) {
        Logger::verbose(QStringLiteral("enumerated dragging item: %1").arg(Logger::escaped(url.toString())));
        if (!isFilterEditorImageFile(url))
            continue;
        Logger::verbose(QStringLiteral("Looks like we found an image URL ... lets set it"));
        setUrl(url);
        found = true;
    }
    return found;
}

void NSViewThatAcceptsDragging::dragEnterEvent(QDragEnterEvent* event)
{
    // Only the presence of URLs is checked here; whether one of them is an image file is decided
    // at the drop.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void NSViewThatAcceptsDragging::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void NSViewThatAcceptsDragging::dropEvent(QDropEvent* event)
{
    if (acceptDroppedURLs(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// ---- The editor

ImageFilterEditor::ImageFilterEditor(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_layout = layout;
    m_viewEditor = new NSViewThatAcceptsDragging(this);
    m_viewEditor->setObjectName(QStringLiteral("viewEditor"));
    layout->addWidget(m_viewEditor, 1);
    connect(m_viewEditor, &NSViewThatAcceptsDragging::urlChanged, this, [this](const QUrl& url) { setUrlImage(url); });
}

ImageFilterEditor::~ImageFilterEditor() = default;

void ImageFilterEditor::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    const double height = maxHeight();
    // maxHeight() answers 0 when there is no screen, and the fixed default then takes over.
    m_viewEditor->setMaximumHeight(int(height > 0 ? height : kDefaultPreviewHeight));
}

void ImageFilterEditor::showEvent(QShowEvent* event)
{
    PopoverHostedViewController::showEvent(event);
    // Read on each show, so an image remembered since the last time is picked up. If it is the
    // current one, setUrlImage() returns at once.
    const QUrl remembered = Defaults::standard().urlForKey(kPrefURLForSettingImageFiltersKey);
    if (isFilterEditorImageFile(remembered))
        setUrlImage(remembered);
}

double ImageFilterEditor::maxHeight() const
{
    const QScreen* shown = screen();
    return shown ? shown->availableGeometry().height() : 0.0;
}

void ImageFilterEditor::setImageFilter(std::shared_ptr<CIFilter> filter)
{
    // The filter must be in place before the two calls below, as both work on m_imageFilter.
    m_imageFilter = std::move(filter);
    rebuildControls();
    updateDisplayedImage();
}

void ImageFilterEditor::rebuildControls()
{
    delete m_controls;
    m_controls = new QWidget(this);
    auto* form = new QFormLayout(m_controls);
    // Index 1 puts the controls under the preview, which the constructor added at index 0. Without
    // a filter the panel stays empty.
    static_cast<QVBoxLayout*>(m_layout)->insertWidget(1, m_controls);
    if (!m_imageFilter)
        return;
    CIFilter* filter = m_imageFilter.get();
    // One slider per numeric input over its slider range.
    for (const QString& key : filter->inputKeys()) {
        const QVariantMap attributes = filter->attributesForKey(key);
        const QVariant low = attributes.value(kCIAttributeSliderMin, attributes.value(kCIAttributeMin));
        const QVariant high = attributes.value(kCIAttributeSliderMax, attributes.value(kCIAttributeMax));
        // Inputs without a usable range get no slider. Refusing high <= low also keeps the
        // division below from dividing by zero.
        if (key == kCIInputImageKey || !low.isValid() || !high.isValid() || high.toDouble() <= low.toDouble())
            continue;
        const double min = low.toDouble();
        const double max = high.toDouble();
        auto* slider = new QSlider(Qt::Horizontal, m_controls);
        slider->setObjectName(key);
        slider->setRange(0, kFilterEditorSliderSteps);
        // Maps the value onto the steps: with a range of -1 to 1, 0.5 gives 750, and the handler
        // turns 750 back into 0.5. This is done before connecting, so placing the slider does not
        // write to the filter.
        slider->setValue(int(std::lround((filter->value(key).toDouble() - min) / (max - min) * kFilterEditorSliderSteps)));
        connect(slider, &QSlider::valueChanged, this, [this, filter, key, min, max](int step) {
            // The raw pointer is compared before it is used, so a slider made for an earlier
            // filter does nothing.
            if (m_imageFilter.get() != filter)
                return;
            // Remembers the input moved last; setFilterDefaultValue() acts on that one.
            m_currentInputKey = key;
            filter->setValue(key, min + (max - min) * step / kFilterEditorSliderSteps);
            updateDisplayedImage();
        });
        form->addRow(attributes.value(kCIAttributeDisplayName, key).toString(), slider);
    }
    auto* reset = new QPushButton(tr("Reset"), m_controls);
    reset->setToolTip(tr("Hold Alt to reset to identity values"));
    connect(reset, &QPushButton::clicked, this, [this, filter] {
        if (m_imageFilter.get() == filter) {
            resetFilterDefaults(filter);
            rebuildControls();
        }
    });
    form->addRow(reset);
}

void ImageFilterEditor::setUrlImage(const QUrl& url)
{
    if (url == m_urlImage)
        return;
    Logger::verbose(QStringLiteral("-[ImageFilterEditor setUrlImage:] setting new image %1").arg(Logger::escaped(url.toString())));
    m_urlImage = url;
    if (!isFilterEditorImageFile(url)) {
        if (m_imageFilter)
            m_imageFilter->setValue(kCIInputImageKey, QVariant());
        updateDisplayedImage();
        return;
    }
    Defaults::standard().setURL(kPrefURLForSettingImageFiltersKey, url);
    // Upright, and no larger than the preview can use.
    const QImage sample = MRVKLN_Extras_NSURL_Image::thumbnailImageWithMaxSize(url, QSizeF(kMaxSampleEdge, kMaxSampleEdge));
    if (sample.isNull()) {
        Logger::debug(QStringLiteral("-[ImageFilterEditor setUrlImage:] cannot read %1").arg(Logger::escaped(url.toLocalFile())));
        return;
    }
    // Kept even when no filter is set; updateDisplayedImage() hands it to a filter that arrives
    // later.
    m_sample = sample;
    if (m_imageFilter)
        m_imageFilter->setValue(kCIInputImageKey, QVariant::fromValue(CIImage::imageWithQImage(sample)));
    const double ratio = sample.width() > 0 && sample.height() > 0 ? double(sample.width()) / sample.height() : 1.0;
    // The layout is asked to adapt only when the proportions differ from those of the previous
    // picture.
    if (ratio != m_aspectRatio) {
        m_aspectRatio = ratio;
        m_viewEditor->setAspectRatio(ratio);
    }
    updateDisplayedImage();
}

void ImageFilterEditor::updateDisplayedImage()
{
    // A filter set after the picture was loaded has no input image yet, so it gets the kept sample
    // here.
    if (m_imageFilter && !m_sample.isNull() && !m_imageFilter->value(kCIInputImageKey).isValid())
        m_imageFilter->setValue(kCIInputImageKey, QVariant::fromValue(CIImage::imageWithQImage(m_sample)));
    QImage picture;
    if (m_imageFilter && m_imageFilter->value(kCIInputImageKey).isValid()) {
        const CIImage output = m_imageFilter->outputImage();
        if (!output.isNull())
            picture = CIContext::render(output, output.extent());
    } else {
        // With no filter, or one without an input image, the sample is shown as it is.
        picture = m_sample;
    }
    // A filter whose output cannot be rendered leaves the preview as it was.
    if (picture.isNull())
        return;
    m_displayedImage = picture;
    m_viewEditor->setPicture(picture);
}

void ImageFilterEditor::resetFilterDefaults(CIFilter* filter)
{
    // Asks for the keyboard state at the moment of the call. The overload below takes the choice
    // as an argument and does not depend on the keyboard.
    resetFilterDefaults(filter, QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
}

void ImageFilterEditor::resetFilterDefaults(CIFilter* filter, bool toIdentity)
{
    if (!filter)
        return;
    for (const QString& key : filter->inputKeys()) {
        // An input that lacks the chosen attribute keeps its present value, and the input image is
        // left alone so that the preview keeps its picture.
        const QVariant value = filter->attributesForKey(key).value(toIdentity ? kCIAttributeIdentity : kCIAttributeDefault);
        if (key != kCIInputImageKey && value.isValid())
            filter->setValue(key, value);
    }
    updateDisplayedImage();
}

void ImageFilterEditor::setFilterDefaultValue(CIFilter* filter)
{
    // Until a slider has been moved there is no current input, and nothing is changed.
    if (!filter || m_currentInputKey.isEmpty())
        return;
    const QVariant value = filter->attributesForKey(m_currentInputKey).value(kCIAttributeDefault);
    if (value.isValid())
        filter->setValue(m_currentInputKey, value);
    updateDisplayedImage();
}
