#pragma once

// The image browser of the workflow window as other libraries' tests need it: every member the
// browser must provide does nothing and answers no, so that a test overrides only what it watches.
// Needs the shell's interfaces (QtWidgets).
#include "ImageBrowserViewController.h"

#include <QList>
#include <QUrl>

#include <functional>

class ImageBrowserStandIn : public ImageBrowserViewController
{
public:
    void setOperationMode(int) override {}
    void startSitting(QObject*) override {}
    void startSittingBeginCopy(QObject*, std::function<void(const QUrl&)>) override {}
    void previewImages(QObject*) override {}
    void previewTheseImages(const QList<QUrl>&) override {}
    bool isCameraCardMode() const override { return false; }
    bool hideExpertFeatures() const override { return false; }
    void setHideExpertFeatures(bool) override {}
    bool refusesTakePhotoForSessionLimit() override { return false; }
};
