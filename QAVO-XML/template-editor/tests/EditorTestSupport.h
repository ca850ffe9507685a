#pragma once

// What the template area's tests share: the area in a window of its own under a stand-in of the
// workflow window (which gives it an image browser of the test's photos), template files in the
// data folder, and screens the test adds and removes.
#include "WorkflowCanvasTestSupport.h"
#include "EditorTemplateViewController.h"
#include "ImageBrowserStandIn.h"
#include "QAVO.h"
#include "QAVO_EditMenu.h"
#include "QAVO_ImageURL.h"
#include "QAVO_PreviewScreens.h"
#include "QAVO_TemplateEditorView2.h"
#include "ViewControllerQV.h"

#include "Error.h"
#include "Fixtures.h"

#include <QDir>
#include <QMainWindow>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace editortest {

using namespace canvastest;

// The image browser of the test's photos.
struct Browser : ImageBrowserStandIn
{
    QList<QAVO_ImageURLPtr> items;
    QList<QAVO_ImageURL*> imageItemsAll() const override
    {
        QList<QAVO_ImageURL*> all;
        for (const QAVO_ImageURLPtr& item : items)
            all.append(item.get());
        return all;
    }
};

// The workflow window as far as the area reaches it: the image browser.
struct Host : ViewControllerQV
{
    Browser browser;
    ImageBrowserViewController* imageBrowserViewController() const override { return const_cast<Browser*>(&browser); }
};

// Screens the test sets; changing them is announced as the platform announces it.
struct Screens : QAVO_PreviewScreens
{
    QList<Screen> list;
    explicit Screens(QList<QRect> frames)
    {
        for (const QRect& frame : frames)
            list.append({frame, frame, nullptr});
        setShared(this);
    }
    ~Screens() override { setShared(nullptr); }
    QList<Screen> screens() const override { return list; }
    void removeLast()
    {
        list.removeLast();
        Q_EMIT screensChanged();
    }
};

struct Area
{
    QTemporaryDir dir;
    QMainWindow window;
    Host* host = nullptr;
    EditorTemplateViewController* area = nullptr;

    explicit Area(EditorTemplateViewController::Tables tables = EditorTemplateViewController::LayersTable, QSize size = {900, 600})
    {
        host = new Host;
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        area = new EditorTemplateViewController(host, tables);
        layout->addWidget(area);
        window.setCentralWidget(host);
        window.resize(size);
        window.show();
        QAVO_EditMenu::windowDidBecomeActive(&window);
    }
    ~Area()
    {
        if (area)
            waitForRenders(*area->viewTemplateEditor());
        // No worker may paint a slide once the test (and with the last one the application) ends.
        EXPECT_TRUE(spinUntil([] { return EditorTemplateViewController::slideRendersInFlight() == 0; }, 20000));
    }
    QAVO_TemplateEditorView2& canvas() const { return *area->viewTemplateEditor(); }

    // A layout of graphic layers (z-levels as given) saved as a template file of the templates
    // folder, read back from it (no unsaved changes).
    QAVO_TemplatePtr savedTemplate(const QString& name, const QStringList& zLevels, QSizeF size = {600, 400})
    {
        const QAVO_TemplatePtr root = layout(size);
        const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
        for (qsizetype i = 0; i < zLevels.size(); ++i) {
            const QAVO_TemplatePtr layer = graphicLayer(root, dir, QRectF(20 + 40 * i, 20 + 30 * i, 120, 90), colours[i % 6]);
            layer->setZLevelString(zLevels.at(i));
        }
        const QUrl file = QUrl::fromLocalFile(QDir(QAVO::qavoDirectoryTemplates().toLocalFile()).filePath(name + QStringLiteral(".xml")));
        QUrl written;
        root->saveChangesToURL(file, [&written](const QUrl& saved, const Error&) { written = saved; });
        EXPECT_FALSE(written.isEmpty()) << name.toStdString();
        return QAVO_Template::instanceWithXMLObject(file);
    }
    // Loads the template and waits until its preview is shown and the canvas is idle.
    void load(const QAVO_TemplatePtr& shown)
    {
        area->loadTemplate(shown);
        EXPECT_TRUE(spinUntil([&] { return canvas().layerPreview() && !canvas().layerPreview()->contents().isNull(); }, 20000));
        settle(200);
        waitForRenders(canvas());
    }
    QString photo(const QString& name, QSize size = {320, 240})
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QavoTest::makeJpeg(path, size));
        return path;
    }
};

} // namespace editortest
