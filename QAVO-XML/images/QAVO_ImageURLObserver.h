#pragma once

#include <QtGlobal>

#include <memory>

class QAVO_ImageURL;
class QObject;
class QWidget;

// What a thumbnail cell asks of the list that owns it (the image browser, the visual searcher). The
// cell never reaches into the list: marking, renaming, reloading settings and relayout all go
// through here. Main thread only. An owner that is also a QObject is held weakly by its cells, and
// its "canMarkImages" property (with a notify signal), when it has one, is followed by them.
class QAVO_ImageURLObserver
{
public:
    virtual ~QAVO_ImageURLObserver() = default;

    // Something bound to the marked images (counts, canMarkImages, buttons) needs a fresh look.
    virtual void observeQAVO_imageItems() = 0;
    // The number of images available for marking.
    virtual quint64 countOfImageItems() const = 0;
    virtual void markAllImages(QObject* sender) = 0;
    virtual void unmarkAllImages(QObject* sender) = 0;
    virtual void markImageRange(QObject* sender) = 0;
    virtual void clearHeroImage(QObject* sender) = 0;
    virtual void clearCompareItems(QObject* sender) = 0;
    virtual void removeCompareItem(QObject* sender) = 0;
    virtual void addCompareItem(const std::shared_ptr<QAVO_ImageURL>& item, QWidget* hostingView) = 0;
    // Opens the renaming popover hosted by the view (the owner's own view without one).
    virtual void renameFile(const std::shared_ptr<QAVO_ImageURL>& item, QWidget* view) = 0;
    // Reloads the current image's settings from its file; the sender is not used.
    virtual void updateCurrentImageSettings(QObject* sender) = 0;
    virtual void invalidateLayout() = 0;
};
