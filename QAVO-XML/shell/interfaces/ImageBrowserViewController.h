#pragma once

#include <QList>
#include <QUrl>

#include <functional>

class QObject;

// What the shell needs of the customer station's image browser, the child controller of the
// workflow window. The station library implements it; until then the workflow window has none.
// Main thread only.
class ImageBrowserViewController
{
public:
    // Operation modes of setOperationMode().
    static constexpr int kOperationModePreviewImages = 1;
    static constexpr int kOperationModeSitting = 2;

    virtual ~ImageBrowserViewController() = default;

    virtual void setOperationMode(int mode) = 0;
    // Begins a sitting (checks for existing images first).
    virtual void startSitting(QObject* sender) = 0;
    // Prepares the sitting's hot folder and customer, then calls `copy` once on a global
    // user-initiated queue with the hot folder (an empty URL when the user cancelled).
    virtual void startSittingBeginCopy(QObject* sender, std::function<void(const QUrl& hotFolder)> copy) = 0;
    // Preview-images mode: today's folder, or a folder choice.
    virtual void previewImages(QObject* sender) = 0;
    // Adds these images (and the images of these folders) in preview mode.
    virtual void previewTheseImages(const QList<QUrl>& urls) = 0;
    // True when sitting images come from camera cards.
    virtual bool isCameraCardMode() const = 0;
    virtual bool hideExpertFeatures() const = 0;
    virtual void setHideExpertFeatures(bool hide) = 0;
    // True, after telling the operator once, while the customer's session holds its photo limit.
    virtual bool refusesTakePhotoForSessionLimit() = 0;
};
