#pragma once

#include <QImage>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <memory>

class QAVO_Template;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

class QAVO_ImageURL;
class QColor;
class QScreen;

// The template area of the workflow window: the template editor's controller of one template with
// the photo put into it. The controller is its own view; what the original split between the
// controller and its view (the template view's photo, the placeholder image) is reached here too.
// The template editor library implements it; the workflow window and the photo adjustments reach it
// through this interface. Every member answers nothing (and does nothing) until it is overridden.
// Main thread only.
class QAVO_TemplateViewController : public QWidget
{
    Q_OBJECT
public:
    explicit QAVO_TemplateViewController(QWidget* parent = nullptr);
    ~QAVO_TemplateViewController() override;

    // The template of the template area ("template").
    virtual QAVO_TemplatePtr templateObject() const;
    virtual void setTemplateObject(const QAVO_TemplatePtr& templateObject);

    // The photo shown in the template area (the template view's "urlImage").
    virtual QUrl urlImage() const;
    virtual void setUrlImage(const QUrl& url);
    // The photo's path as the button row's path control shows it.
    virtual QUrl urlImageForPartialPath() const;

    // The next template shown is matched to the photo's orientation again.
    virtual void setRematchOrientationOnNextTemplate(bool rematch);
    // The image drawn in empty photo wells (none for an empty URL).
    virtual void setPlaceholderImageLayerURL(const QUrl& url);

    virtual void clearTemplateEditFocus();
    virtual void compareImageItems(const QList<QAVO_ImageURL*>& items, QScreen* screen);
    // A border above the canvas with that corner radius, width and colour; removed again below.
    virtual void applyCanvasBorderWithRadius(double radius, double width, const QColor& color);
    virtual void removeCanvasBorder();

    // The thumbnail of the photo being adjusted ("viewTemplateEditor.thumbnailZoomShift").
    virtual QImage thumbnailZoomShift() const;
    // The title of the full-screen preview button, and its action.
    virtual QString buttonTitleFullScreenPreview() const;
    virtual void showFullscreenPreview(QObject* sender);

    // The workflow window tells the controller that its view left the screen.
    virtual void viewDidDisappear();

Q_SIGNALS:
    void templateObjectChanged();
    void urlImageChanged(const QUrl& url);
    void urlImageForPartialPathChanged(const QUrl& url);
    void thumbnailZoomShiftChanged();
    void buttonTitleFullScreenPreviewChanged(const QString& title);
};
