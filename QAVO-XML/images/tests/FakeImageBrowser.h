#pragma once

#include "ImageBrowserViewController.h"

#include <QList>
#include <QMetaObject>
#include <QUrl>

// The image browser as the visual searcher and its cells see it: it records what it is asked to
// add, shows the folder it is told to, and answers the date-range popover class it is given.
class FakeImageBrowser : public ImageBrowserViewController
{
public:
    void setOperationMode(int) override {}
    void startSitting(QObject*) override {}
    void startSittingBeginCopy(QObject*, std::function<void(const QUrl&)>) override {}
    void previewImages(QObject*) override {}
    void previewTheseImages(const QList<QUrl>& urls) override { previewed.append(urls); }
    bool isCameraCardMode() const override { return false; }
    bool hideExpertFeatures() const override { return false; }
    void setHideExpertFeatures(bool) override {}
    bool refusesTakePhotoForSessionLimit() override { return false; }
    QUrl currentFolder() const override { return folder; }
    const QMetaObject* storyboardScene(const QString& identifier) const override
    {
        return identifier == QLatin1String("FindCustomerByDate") ? dateRangeScene : nullptr;
    }

    QUrl folder;
    const QMetaObject* dateRangeScene = nullptr;
    // One entry a request.
    QList<QList<QUrl>> previewed;
};
