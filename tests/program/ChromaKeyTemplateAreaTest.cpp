// The template area of the workflow window while a photo's key changes, as the program wires it: the
// focused photo shows the new key with the photo adjustments' photo effect, as the effect pop-up
// says and the print renders it.
#include "ProgramStart.h"
#include "ProgramTemplateArea.h"

#include "AppDelegate.h"
#include "ChromaKeyEditor.h"
#include "EditorTemplateViewController.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorView2.h"

#include "Defaults.h"
#include "Fixtures.h"
#include "NSURL_QAVOXMP.h"
#include "SpinUntil.h"

#include <QApplication>
#include <QMainWindow>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kSelectedPhotoEffectKey = QStringLiteral("prefSelectedPhotoEffect");

// The focused photo's picture at the middle of the photo layer.
QColor focusedPhotoMiddle(const QAVO_TemplateEditorView2& canvas)
{
    const CALayerPreviewHider* photo = canvas.sublayerCK();
    if (!photo || photo->contents().isNull())
        return {};
    const QImage picture = photo->contents();
    return picture.pixelColor(picture.width() / 2, picture.height() / 2);
}

// The blue subject through the old-time sepia effect: no longer blue.
bool showsTheEffect(const QColor& colour)
{
    return colour.isValid() && colour.alpha() > 0 && colour.blue() < colour.red() + 40;
}

} // namespace

TEST(ChromaKeyTemplateArea, AKeyChangedInTheEditorKeepsThePhotoEffectOfTheFocusedPhoto)
{
    startTheProgram();
    const QString effectBefore = Defaults::standard().stringForKey(kSelectedPhotoEffectKey);
    Defaults::standard().setString(kSelectedPhotoEffectKey, QStringLiteral("sepia"));
    Defaults::standard().setBool(QStringLiteral("prefShoppingCartMode"), false);
    auto delegate = std::make_unique<AppDelegate>();
    delegate->instantiateWorkflowWindowController();
    delegate->showWorkflowWindow(nullptr);
    QMainWindow* window = delegate->windowControllerWorkflow();
    ASSERT_TRUE(window);
    auto* area = window->findChild<EditorTemplateViewController*>();
    ASSERT_TRUE(area);
    QAVO_TemplateEditorView2* canvas = area->viewTemplateEditor();
    ASSERT_TRUE(canvas);
    ASSERT_EQ(canvas->photoEffect(), QStringLiteral("sepia"));

    // A blue subject on a green screen, not keyed yet.
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(20, 200, 40));
    QPainter(&picture).fillRect(QRect(100, 60, 100, 80), QColor(30, 40, 200));
    const QString path = QavoTest::tempPath(QStringLiteral("CK_sepia.jpg"));
    ASSERT_TRUE(picture.save(path, "JPEG", 95));
    const QUrl photo = QUrl::fromLocalFile(path);

    // Focused, the photo adjustments show the photo with the effect.
    QAVO_TemplatePtr well;
    ASSERT_TRUE(programtest::focusPhotoInOneWell(*area, photo, &well));
    ASSERT_TRUE(spinUntil([&] { return showsTheEffect(focusedPhotoMiddle(*canvas)); }, 20000)) << "the focused photo shows the effect";

    // The key changed in the chroma-key editor opened from the adjustments.
    QPointer<ChromaKeyEditor> editor = programtest::openChromaKeyEditor(window, photo);
    ASSERT_TRUE(editor);
    QSignalSpy written(editor.data(), &ChromaKeyEditor::recordWritten);
    editor->setIdentifierCKMode(ChromaKeyEditor::kModeFastCK);
    editor->setFilterValue(QStringLiteral("inputColorAMax"), 0.2);
    ASSERT_TRUE(spinUntil([&] { return written.count() >= 1; }));

    // The new key shows, and so does the effect.
    ASSERT_TRUE(spinUntil([&] {
        const QImage shown = canvas->sublayerCK() ? canvas->sublayerCK()->contents() : QImage();
        return !shown.isNull() && shown.pixelColor(5, 5).alpha() == 0;   // the screen keyed away
    }, 20000)) << "the focused photo shows the new key";
    spinFor(1500);   // every render of the change has come
    EXPECT_TRUE(showsTheEffect(focusedPhotoMiddle(*canvas))) << "the effect the pop-up names is still shown";
    EXPECT_EQ(canvas->photoEffect(), QStringLiteral("sepia"));

    editor->closeEditor();
    spinFor(50);
    canvas->clearTemplateEditFocus();
    area->loadTemplate(nullptr);
    delegate.reset();
    spinFor(100);
    Defaults::standard().setString(kSelectedPhotoEffectKey, effectBefore);
}
