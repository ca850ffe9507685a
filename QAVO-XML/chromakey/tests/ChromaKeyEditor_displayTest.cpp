// What the editor shows: the fast key at the view's size, its soft edge, the value fields, the
// export of the shown image, background removal with and without an engine, and snapshots of the
// modes for the eye.
#include "ChromaKeyEditor.h"

#include "ChromaKeyEditorTestSupport.h"

#include "CKEditorView.h"
#include "ControlSnapshot.h"

#include "CIFilter.h"
#include "Defaults.h"
#include "MRVKLN_VNImage.h"
#include "NSURL_QAVOXMP.h"
#include "TimeScale.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>

using namespace cktest;

namespace {

const QString kDisplayCK = QStringLiteral("CKSettings");

int alphaAt(const QImage& picture, double fx, double fy)
{
    // fx, fy: fractions from the top-left corner.
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    return qAlpha(argb.pixel(int(fx * (argb.width() - 1)), int(fy * (argb.height() - 1))));
}

// Saves the editor's keyed photo as PNG and reads the file back; null when it was not written.
QImage savedForeground(ChromaKeyEditor* editor, const QString& name)
{
    const QString png = QavoTest::tempPath(name);
    QSignalSpy saved(editor, &ChromaKeyEditor::foregroundSaved);
    EXPECT_TRUE(editor->writeForegroundPNG(QUrl::fromLocalFile(png)));
    if (!spinUntil([&] { return saved.count() == 1; }, 60000) || !saved.first().at(1).toBool())
        return {};
    EXPECT_FALSE(editor->isExporting());
    return QImage(png);
}

class EditorDisplay : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadChromaKeyFilter());
        MRVKLN_VNImage::setBackend({});
    }
    void TearDown() override { MRVKLN_VNImage::setBackend({}); }
};

} // namespace

TEST_F(EditorDisplay, TheFastKeyShowsAtTheViewsSizeAndItsSoftEdgeAfterAPause)
{
    // A photo far larger than the view: the key is rendered at the view's size.
    const QString photo = makeGreenScreenPhoto(QStringLiteral("large.jpg"), {2400, 1200});
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo), QVariantMap{{kDisplayCK, QVariantMap{{QStringLiteral("useMultiStep"), false}}}}));
    Host host;
    ChromaKeyEditor* editor = host.open(photo);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(spinUntil([&] { return !editor->displayedImage().isNull(); }));
    const QSize view = editor->viewEditor()->size();
    EXPECT_LE(std::max(editor->displayedImage().width(), editor->displayedImage().height()),
              int(std::max(view.width(), view.height()) * std::max(1.0, editor->devicePixelRatioF())));
    EXPECT_EQ(alphaAt(editor->displayedImage(), 0.05, 0.05), 0);     // the screen is keyed away
    EXPECT_EQ(alphaAt(editor->displayedImage(), 0.5, 0.5), 255);     // the subject stays

    // A burst of limit changes renders once after the pause, and writes once after its own.
    QSignalSpy shown(editor, &ChromaKeyEditor::displayedImageChanged);
    QSignalSpy written(editor, &ChromaKeyEditor::recordWritten);
    for (int i = 0; i < 10; ++i)
        editor->setFilterValue(QStringLiteral("inputColorAMax"), 0.14 + i * 0.001);
    ASSERT_TRUE(shown.wait(scaledTimeoutMs(5000)));
    ASSERT_TRUE(spinUntil([&] { return written.count() == 1; }));
    spinFor(700);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(written.count(), 1);
    EXPECT_DOUBLE_EQ(ckSettings(photo).value(QStringLiteral("inputColorAMax")).toDouble(), 0.149);

    // The soft edge comes a second after the sharp key; the filter itself stays sharp.
    shown.clear();
    editor->setDoBlur(true);
    ASSERT_TRUE(spinUntil([&] { return shown.count() >= 2; }, 10000));
    EXPECT_FALSE(editor->filterCK()->value(QStringLiteral("inputApplyBlur")).toBool());
    EXPECT_TRUE(spinUntil([&] { return ckSettings(photo).value(QStringLiteral("inputApplyBlur")).toBool(); }));

    // "Save PNG…" writes the photo keyed at its full size, soft edge included, not the picture on
    // screen.
    const QImage saved = savedForeground(editor, QStringLiteral("foreground.png"));
    EXPECT_EQ(saved.size(), QSize(2400, 1200));
    EXPECT_EQ(alphaAt(saved, 0.05, 0.05), 0);
    EXPECT_EQ(alphaAt(saved, 0.5, 0.5), 255);

    // The value fields show thousandths, truncated.
    editor->setFilterValue(QStringLiteral("inputColorAMin"), 0.1335);
    editor->setFilterValue(QStringLiteral("inputColorBMax"), 0.9999);
    EXPECT_EQ(editor->sliderDisplayValue(QStringLiteral("inputColorAMin")), 133);
    EXPECT_EQ(editor->sliderDisplayValue(QStringLiteral("inputColorBMax")), 999);
}

TEST_F(EditorDisplay, APhotoThatCannotBeReadShowsNothingAndWritesNothing)
{
    const QString photo = makeGreenScreenPhoto(QStringLiteral("truncated.jpg"));
    QByteArray bytes = QavoTest::fileBytes(photo);
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.left(200));
    file.close();
    Host host;
    ChromaKeyEditor* editor = ChromaKeyEditor::showForPhoto(QUrl::fromLocalFile(photo), host.anchor, 1, nullptr);
    host.editor = editor;
    ASSERT_TRUE(editor);
    spinFor(900);
    EXPECT_TRUE(editor->displayedImage().isNull());
    EXPECT_TRUE(editor->previewInput().isNull());
    editor->setFilterValue(QStringLiteral("inputColorAMax"), 0.3);
    spinFor(800);
    EXPECT_EQ(QavoTest::fileBytes(photo), bytes.left(200));
}

TEST_F(EditorDisplay, MaskingDrawsThroughAMaskOfAnySize)
{
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    QImage mask(8, 4, QImage::Format_Grayscale8);
    mask.fill(0);
    for (int y = 0; y < 2; ++y)
        std::memset(mask.scanLine(y) + 4, 255, 4);   // the top right quarter: the image shows there
    const QImage masked = ChromaKeyEditor::imageMaskingImage(image, mask);
    ASSERT_EQ(masked.size(), image.size());
    EXPECT_EQ(alphaAt(masked, 0.9, 0.1), 255);
    EXPECT_EQ(alphaAt(masked, 0.05, 0.9), 0);
}

TEST_F(EditorDisplay, WithoutAnEngineTheChosenKindIsStoredAndThePhotoShownWithANotice)
{
    EXPECT_FALSE(ChromaKeyEditor::isAvailableVN());
    EXPECT_FALSE(ChromaKeyEditor::isAvailableVNFG());
    const QString photo = makeGreenScreenPhoto(QStringLiteral("scene.jpg"));
    Host host;
    ChromaKeyEditor* editor = host.open(photo);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->identifierCKMode(), ChromaKeyEditor::kModeFastCK);
    editor->setIdentifierCKMode(ChromaKeyEditor::kModeScene);
    EXPECT_EQ(ckSettings(photo).value(QStringLiteral("bgRemovalMode")), QStringLiteral("scene"));
    ASSERT_TRUE(spinUntil([&] { return !editor->displayedImage().isNull(); }));
    EXPECT_EQ(alphaAt(editor->displayedImage(), 0.05, 0.05), 255);   // the photo itself
    EXPECT_FALSE(editor->notice().isEmpty());
    EXPECT_TRUE(editor->hideOverrideArea());

    const int steps = host.stack->count();
    editor->setBgRemovalMode(QStringLiteral("person"));
    EXPECT_EQ(ckSettings(photo).value(QStringLiteral("bgRemovalMode")), QStringLiteral("person"));
    EXPECT_EQ(host.stack->count(), steps + 1);
    // Back to the fast key: the kind leaves the record, the areas come back.
    editor->setIdentifierCKMode(ChromaKeyEditor::kModeFastCK);
    EXPECT_FALSE(ckSettings(photo).contains(QStringLiteral("bgRemovalMode")));
    EXPECT_FALSE(editor->hideOverrideArea());
}

TEST_F(EditorDisplay, WithAnEngineTheCutOutIsShownAndKeptPerPhotoKindAndQuality)
{
    std::atomic<int> requests{0};
    MRVKLN_VNImage::setBackend([&](const QImage& picture, const MRVKLN_VNImage::Request& request) {
        ++requests;
        // The left half is the foreground.
        QImage mask(picture.size(), QImage::Format_Grayscale8);
        mask.fill(0);
        for (int y = 0; y < mask.height(); ++y)
            std::memset(mask.scanLine(y), 255, size_t(mask.width() / 2));
        Q_UNUSED(request);
        return std::optional<QList<MRVKLN_VNImage::Observation>>({{mask, true, {}}});
    });
    EXPECT_TRUE(ChromaKeyEditor::isAvailableVN());
    const QString photo = makeGreenScreenPhoto(QStringLiteral("cutout.jpg"));
    Host host;
    ChromaKeyEditor* editor = host.open(photo);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->identifierCKMode(), ChromaKeyEditor::kModeScene);   // an empty record, with an engine
    ASSERT_TRUE(spinUntil([&] { return !editor->displayedImage().isNull(); }));
    EXPECT_EQ(alphaAt(editor->displayedImage(), 0.1, 0.5), 255);
    EXPECT_EQ(alphaAt(editor->displayedImage(), 0.9, 0.5), 0);
    EXPECT_TRUE(editor->notice().isEmpty());
    const int made = requests;
    editor->setIdentifierCKMode(ChromaKeyEditor::kModeScene);   // shown again: from the cache
    spinFor(300);
    EXPECT_EQ(requests, made);
    editor->setQualityVN(2);
    ASSERT_TRUE(spinUntil([&] { return requests > made; }));

    // "Save PNG…" cuts the photo out at its full size.
    const QImage written = savedForeground(editor, QStringLiteral("cutout.png"));
    EXPECT_EQ(written.size(), QSize(200, 100));
    EXPECT_EQ(alphaAt(written, 0.1, 0.5), 255);
    EXPECT_EQ(alphaAt(written, 0.9, 0.5), 0);
}

// A large photo keyed at full size for the export takes a moment: the button waits and a progress
// bar shows, and the file is the photo's size.
TEST_F(EditorDisplay, SavingALargePhotoShowsItsProgressAndWritesItWhole)
{
    const QString photo = makeGreenScreenPhoto(QStringLiteral("three-thousand.jpg"), {3000, 2000});
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo), QVariantMap{{kCK, QVariantMap{{QStringLiteral("useMultiStep"), false}}}}));
    Host host;
    ChromaKeyEditor* editor = host.open(photo);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(spinUntil([&] { return !editor->displayedImage().isNull(); }, 30000));
    EXPECT_LT(editor->displayedImage().width(), 3000);
    const QString png = QavoTest::tempPath(QStringLiteral("three-thousand.png"));
    QSignalSpy saved(editor, &ChromaKeyEditor::foregroundSaved);
    ASSERT_TRUE(editor->writeForegroundPNG(QUrl::fromLocalFile(png)));
    EXPECT_FALSE(editor->writeForegroundPNG(QUrl::fromLocalFile(png))) << "one export at a time";
    QPushButton* savePNG = nullptr;
    for (QPushButton* candidate : editor->findChildren<QPushButton*>())
        if (candidate->text() == QStringLiteral("Save PNG…"))
            savePNG = candidate;
    ASSERT_TRUE(savePNG);
    EXPECT_FALSE(savePNG->isEnabled());
    QProgressBar* progress = nullptr;
    for (QProgressBar* bar : editor->findChildren<QProgressBar*>())
        if (bar->toolTip().contains(QStringLiteral("full size")))
            progress = bar;
    ASSERT_TRUE(progress);
    // Shown once the export has taken more than a moment (unless it was that quick).
    spinUntil([&] { return progress->isVisible() || saved.count() == 1; }, 5000);
    EXPECT_TRUE(progress->isVisible() || saved.count() == 1);
    ASSERT_TRUE(spinUntil([&] { return saved.count() == 1; }, 120000));
    EXPECT_TRUE(saved.first().at(1).toBool());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(savePNG->isEnabled());
    const QImage written(png);
    EXPECT_EQ(written.size(), QSize(3000, 2000));
    EXPECT_EQ(alphaAt(written, 0.05, 0.05), 0);
    EXPECT_EQ(alphaAt(written, 0.5, 0.5), 255);
}

TEST_F(EditorDisplay, SnapshotsOfEachModeWithTwoAreas)
{
    KeyingService service;
    ASSERT_TRUE(service.started);
    const QString photo = makeGreenScreenPhoto(QStringLiteral("snapshot.jpg"), {600, 400});
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(
        QUrl::fromLocalFile(photo),
        QVariantMap{{kDisplayCK, QVariantMap{{QStringLiteral("useMultiStep"), false},
                                      {QStringLiteral("inputMaskingMap"), QStringLiteral("FG.050.050.300.250ER.400.300.250.400")}}}}));
    Host host;
    ChromaKeyEditor* editor = host.open(photo);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->mapObjects().size(), 2);
    ASSERT_TRUE(spinUntil([&] { return !editor->displayedImage().isNull(); }));
    EXPECT_FALSE(saveControlSnapshot(editor, QStringLiteral("ChromaKeyEditor-fastCK")).isEmpty());
    editor->setShowMap(true);
    ASSERT_TRUE(spinUntil([&] { return !editor->mapImage().isNull(); }));
    EXPECT_FALSE(saveControlSnapshot(editor, QStringLiteral("ChromaKeyEditor-fastCK-map")).isEmpty());
    editor->setIdentifierCKMode(ChromaKeyEditor::kModeMultiStepCK);
    spinFor(300);
    EXPECT_FALSE(saveControlSnapshot(editor, QStringLiteral("ChromaKeyEditor-multiStepCK")).isEmpty());
    editor->setIdentifierCKMode(ChromaKeyEditor::kModeScene);
    spinFor(300);
    EXPECT_FALSE(saveControlSnapshot(editor, QStringLiteral("ChromaKeyEditor-scene")).isEmpty());
}
