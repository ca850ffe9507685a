#pragma once

#include "PopoverHostedViewController.h"

#include <QImage>
#include <QWidget>
#include <QUrl>

#include <memory>

class CIFilter;

// The preview area of the filter editors and the drop target for a sample photo: the last image
// file dropped becomes its `url`.
class NSViewThatAcceptsDragging : public QWidget
{
    Q_OBJECT
public:
    explicit NSViewThatAcceptsDragging(QWidget* parent = nullptr);

    // The picture shown, aspect-fit and centred; the aspect ratio the area prefers.
    void setPicture(const QImage& picture);
    void setAspectRatio(double ratio);
    QSize sizeHint() const override;

    QUrl url() const { return m_url; }
    void setUrl(const QUrl& url);
    // What a drop does with its URLs: local image files are taken (the last wins), anything else
    // is ignored; true when at least one image file was found.
    bool acceptDroppedURLs(const QList<QUrl>& urls);

Q_SIGNALS:
    void urlChanged(const QUrl& url);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QUrl m_url;
    QImage m_picture;
    double m_aspectRatio = 1.0;
};

// A popover editor of one image filter's inputs with a live preview on a sample photo. The sample
// is any image file dropped on the preview, remembered in "prefURLForSettingImageFilters".
class ImageFilterEditor : public PopoverHostedViewController
{
    Q_OBJECT
public:
    static const QString kPrefURLForSettingImageFiltersKey;   // "prefURLForSettingImageFilters"
    // Samples are read no larger than this on their long side: the preview needs no more.
    static constexpr int kMaxSampleEdge = 2048;

    Q_INVOKABLE explicit ImageFilterEditor(QWidget* parent = nullptr);
    ~ImageFilterEditor() override;

    std::shared_ptr<CIFilter> imageFilter() const { return m_imageFilter; }
    void setImageFilter(std::shared_ptr<CIFilter> filter);
    QUrl urlImage() const { return m_urlImage; }
    void setUrlImage(const QUrl& url);
    NSViewThatAcceptsDragging* viewEditor() const { return m_viewEditor; }
    // The picture the preview shows now (for observers and tests).
    QImage displayedImage() const { return m_displayedImage; }
    // Width over height of the preview area (the sample's ratio; 1 without a sample).
    double previewAspectRatio() const { return m_aspectRatio; }

    void updateDisplayedImage();
    // Every input of the filter to its declared default, or to its identity value while Alt is
    // held; inputs that declare none stay.
    void resetFilterDefaults(CIFilter* filter);
    void resetFilterDefaults(CIFilter* filter, bool toIdentity);
    // The input last touched (`currentInputKey`) to its default.
    void setFilterDefaultValue(CIFilter* filter);
    QString currentInputKey() const { return m_currentInputKey; }
    void setCurrentInputKey(const QString& key) { m_currentInputKey = key; }
    // The visible height of the screen that shows the editor; 0 on none.
    double maxHeight() const;

protected:
    void viewDidLoad() override;
    void showEvent(QShowEvent* event) override;
    QLayout* editorLayout() const { return m_layout; }

private:
    void rebuildControls();

    std::shared_ptr<CIFilter> m_imageFilter;
    QWidget* m_controls = nullptr;
    QUrl m_urlImage;
    QImage m_sample;
    QImage m_displayedImage;
    double m_aspectRatio = 1.0;
    QString m_currentInputKey;
    NSViewThatAcceptsDragging* m_viewEditor = nullptr;
    QLayout* m_layout = nullptr;
};
