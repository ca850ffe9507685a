/*
 * Gives the canvas interface neutral bodies, so a plain instance can be used wherever a derived
 * controller is expected. Getters return null, empty or zero values and setters drop their
 * argument, so a value that was set does not come back. None of these bodies emits a signal
 * either: an override that changes something has to announce it itself.
 */
#include "QAVO_TemplateViewController.h"

QAVO_TemplateViewController::QAVO_TemplateViewController(QWidget* parent)
    : QWidget(parent)
{
}

QAVO_TemplateViewController::~QAVO_TemplateViewController() = default;

// The template type is only declared here, not defined; a null shared pointer does not need the
// full type.
QAVO_TemplatePtr QAVO_TemplateViewController::templateObject() const { return nullptr; }
void QAVO_TemplateViewController::setTemplateObject(const QAVO_TemplatePtr&) {}
QUrl QAVO_TemplateViewController::urlImage() const { return {}; }
void QAVO_TemplateViewController::setUrlImage(const QUrl&) {}
QUrl QAVO_TemplateViewController::urlImageForPartialPath() const { return {}; }
void QAVO_TemplateViewController::setRematchOrientationOnNextTemplate(bool) {}
void QAVO_TemplateViewController::setPlaceholderImageLayerURL(const QUrl&) {}
void QAVO_TemplateViewController::clearTemplateEditFocus() {}
void QAVO_TemplateViewController::compareImageItems(const QList<QAVO_ImageURL*>&, QScreen*) {}
void QAVO_TemplateViewController::applyCanvasBorderWithRadius(double, double, const QColor&) {}
void QAVO_TemplateViewController::removeCanvasBorder() {}
QImage QAVO_TemplateViewController::thumbnailZoomShift() const { return {}; }
QString QAVO_TemplateViewController::buttonTitleFullScreenPreview() const { return {}; }
void QAVO_TemplateViewController::showFullscreenPreview(QObject*) {}
void QAVO_TemplateViewController::viewDidDisappear() {}
QAVO_TemplatePtr QAVO_TemplateViewController::templateWithEditFocus() const { return nullptr; }
QImage QAVO_TemplateViewController::inputImage() const { return {}; }
// A default placement has a null name and a well of 0 by 0, so its hasWell() is false, while its
// anchor point is still the centre (0.5, 0.5).
QAVO_PhotoPlacement QAVO_TemplateViewController::focussedPlacement() const { return {}; }
void QAVO_TemplateViewController::setFocussedPlacement(const QAVO_PhotoPlacement&) {}
void QAVO_TemplateViewController::setFocussedContents(const QImage&) {}
void QAVO_TemplateViewController::setFocussedHidden(bool) {}
QString QAVO_TemplateViewController::photoEffect() const { return {}; }
void QAVO_TemplateViewController::shiftReset(QObject*) {}
void QAVO_TemplateViewController::zoomReset(QObject*) {}
void QAVO_TemplateViewController::rotationReset(QObject*) {}
void QAVO_TemplateViewController::updatePreview() {}
// 0 is also the code of type R, so this answer cannot be told from a real choice.
int QAVO_TemplateViewController::ckObjectType() const { return 0; }
void QAVO_TemplateViewController::setCkObjectType(int) {}
void QAVO_TemplateViewController::setCkObjectShape(int) {}
void QAVO_TemplateViewController::setFocussedMap(const QImage&) {}
void QAVO_TemplateViewController::setFocussedMapHidden(bool) {}
