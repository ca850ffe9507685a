#pragma once

#include "ImageBrowserStandIn.h"

#include <QList>
#include <QMetaObject>
#include <QUrl>

// The image browser as the visual searcher and its cells see it: it records what it is asked to
// add, shows the folder it is told to, and answers the date-range popover class it is given.
class FakeImageBrowser : public ImageBrowserStandIn
{
public:
    void previewTheseImages(const QList<QUrl>& urls) override { previewed.append(urls); }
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
