// Person segmentation as the running program reaches it: the start-up registers the staged model
// (the program's wiring test asks for it among the parts), and the chroma-key editor's mode
// "scene", opened from the photo adjustments, shows a photo of a person without a green screen cut
// out.
#include "QAVO_ApplicationParts.h"

#include "AppDelegate.h"
#include "ChromaKeyEditor.h"
#include "Fixtures.h"
#include "MRVKLN_VNImage.h"
#include "MRVKLN_VNPersonSegmentation.h"
#include "NSURL_QAVOXMP.h"
#include "Paths.h"
#include "SegmentationPhotos.h"
#include "SpinUntil.h"
#include "ZoomShiftViewController.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

ChromaKeyEditor* shownSceneEditor()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (auto* editor = top->findChild<ChromaKeyEditor*>())
                return editor;
    return nullptr;
}

int alphaAtUnit(const QImage& picture, const QPointF& unit)
{
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    return qAlpha(argb.pixel(int(unit.x() * (argb.width() - 1)), int(unit.y() * (argb.height() - 1))));
}

bool labelShowsText(const QWidget* widget, const QString& text)
{
    for (const QLabel* label : widget->findChildren<QLabel*>())
        if (label->isVisibleTo(widget) && label->text().contains(text))
            return true;
    return false;
}

} // namespace

TEST(PersonSegmentationWiring, TheEditorsSceneModeShowsThePersonCutOut)
{
    QAVO_ApplicationParts::install();
    // What the program's start-up adds to the parts (startUp() also starts the whole delegate).
    ASSERT_TRUE(MRVKLN_VNPersonSegmentation::install()) << "the person segmentation model is staged by the build";
    // The application's start-up loads the chroma-key filter the editor keys with.
    Error error;
    EXPECT_TRUE(AppDelegate::loadPlugIn(Paths::resourceFile(QStringLiteral("Verdalume.plugin")), true, &error))
        << error.toLogString().toStdString();
    ASSERT_TRUE(MRVKLN_VNImage::hasBackend());
    EXPECT_TRUE(ChromaKeyEditor::isAvailableVN());
    EXPECT_FALSE(ChromaKeyEditor::isAvailableVNFG());

    const QavoTest::PersonPhoto& person = QavoTest::personPhotos().front();
    const QImage astronaut = QavoTest::personPhoto(person.file);
    ASSERT_FALSE(astronaut.isNull()) << "the test photos are unpacked by the build";
    const QString path = QavoTest::tempPath(QStringLiteral("astronaut.jpg"));
    ASSERT_TRUE(astronaut.save(path, "JPG", 95));
    const QUrl photo = QUrl::fromLocalFile(path);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* adjustments = new QPushButton(QStringLiteral("Chroma Key…"), &window);
    layout->addWidget(adjustments);
    window.resize(300, 300);
    window.show();
    ASSERT_TRUE(ZoomShiftViewController::openChromaKeyEditor(photo, adjustments, 1, nullptr));
    ChromaKeyEditor* editor = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (editor = shownSceneEditor()) != nullptr; }));
    // A photo without settings opens in mode "scene", kind "scene": here the people, cut out.
    ASSERT_TRUE(spinUntil([&] { return editor->identifierCKMode() == ChromaKeyEditor::kModeScene; }));
    EXPECT_EQ(editor->bgRemovalMode(), QStringLiteral("scene"));
    const auto cutOutShown = [&] {
        const QImage shown = editor->displayedImage();
        return !shown.isNull() && alphaAtUnit(shown, person.face.center()) > 200
            && alphaAtUnit(shown, person.background.front()) < 40;
    };
    EXPECT_TRUE(spinUntil(cutOutShown, 20000));
    EXPECT_TRUE(editor->notice().isEmpty()) << editor->notice().toStdString();
    EXPECT_TRUE(labelShowsText(editor, QStringLiteral("finds people only")));
    // The cut-out is of the view's size, not the photo's.
    EXPECT_LE(editor->displayedImage().width(), editor->width() * 2);

    // Kind "person" at the fast quality: stored, and cut out again.
    const qint64 sceneCutOut = editor->displayedImage().cacheKey();
    editor->setQualityVN(2);
    editor->setBgRemovalMode(QStringLiteral("person"));
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(photo).value_or(QVariantMap()).value(QStringLiteral("CKSettings")).toMap().value(QStringLiteral("bgRemovalMode")),
              QStringLiteral("person"));
    // The scene's cut-out still shows until the person's is made: wait for the new one, so that no
    // request is still running when the test ends.
    EXPECT_TRUE(spinUntil([&] { return editor->displayedImage().cacheKey() != sceneCutOut && cutOutShown(); }, 20000));
    EXPECT_FALSE(labelShowsText(editor, QStringLiteral("finds people only")));
    editor->closeEditor();
    spinUntil([&] { return shownSceneEditor() == nullptr; });
    MRVKLN_VNImage::setBackend({});
}
