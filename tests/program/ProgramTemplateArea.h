#pragma once

// What the program tests do with the workflow window's template area: a template with one photo
// well shown there, a photo focused by a click as the operator does, and the chroma-key editor
// opened from the photo adjustments.
#include "ChromaKeyEditor.h"
#include "EditorTemplateViewController.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorView2.h"

#include "SpinUntil.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace programtest {

// A 600 × 400 template with one image layer ("image1") at (100, 50, 400, 300).
inline QAVO_TemplatePtr layoutWithOneWell(bool keyed, QAVO_TemplatePtr* wellOut = nullptr)
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    layout->setWidth(600);
    layout->setHeight(400);
    const QAVO_TemplatePtr well = QAVO_Template::makeForCopy();
    well->setLayerType(QAVO_Template::LayerTypeImage);
    layout->addLayer(well);
    well->setFrame(QRectF(100, 50, 400, 300));
    well->setKey(QStringLiteral("image1"));
    well->setPerformChromaKey(keyed);
    layout->deselectAllLayers();
    if (wellOut)
        *wellOut = well;
    return layout;
}

// Shows the photo in the area's template and waits for the preview; false when it did not show.
inline bool showPhoto(EditorTemplateViewController& area, const QAVO_TemplatePtr& well, const QUrl& photo)
{
    QAVO_TemplateEditorView2* canvas = area.viewTemplateEditor();
    canvas->setUrlImage(photo, false);
    return spinUntil([&] { return well->graphicPath().toString() == photo.toLocalFile(); })
           && spinUntil([&] { return canvas->layerPreview() && !canvas->layerPreview()->contents().isNull(); }, 20000);
}

// A click on the well focuses its photo (in the zoom/shift mode) and brings up its adjustments.
inline bool focusByClick(EditorTemplateViewController& area, const QAVO_TemplatePtr& well)
{
    QAVO_TemplateEditorView2* canvas = area.viewTemplateEditor();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->convertRectFromTemplate(well).center().toPoint());
    return spinUntil([&] { return canvas->templateWithEditFocus() == well; });
}

// In the zoom/shift mode, a template with one keyed well showing the photo, focused by a click.
inline bool focusPhotoInOneWell(EditorTemplateViewController& area, const QUrl& photo, QAVO_TemplatePtr* well)
{
    area.setOperationMode(QAVO_WorkflowCanvasOwner::kModeZoomShift);
    area.loadTemplate(layoutWithOneWell(true, well));
    return showPhoto(area, *well, photo) && focusByClick(area, *well);
}

// Presses "Chroma Key…" of the photo adjustments found under `adjustments`; the editor opened on the
// photo once its settings show, or null.
inline ChromaKeyEditor* openChromaKeyEditor(QWidget* adjustments, const QUrl& photo)
{
    QPushButton* chromaKey = nullptr;
    if (!spinUntil([&] {
            for (QPushButton* button : adjustments->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Chroma Key…") && button->isVisible() && button->isEnabled())
                    chromaKey = button;
            return chromaKey != nullptr;
        }))
        return nullptr;
    chromaKey->click();
    QPointer<ChromaKeyEditor> editor;
    spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = top->findChild<ChromaKeyEditor*>(); found && found->urlImage() == photo)
                editor = found;
        return editor && editor->isRecordShown();
    });
    return editor && editor->isRecordShown() ? editor.data() : nullptr;
}

} // namespace programtest
