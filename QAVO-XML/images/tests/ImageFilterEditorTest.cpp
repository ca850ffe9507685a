/*
 * Drives two settings editors as a user would and checks what they show and what they store. The
 * filter editor takes a dropped photo through one path: the accepted URL becomes its sample, the
 * filtered sample becomes the displayed image, and the URL goes into the shared defaults, where
 * the next editor finds it. The effects editor reads its on/off flags from the same defaults and
 * writes them back when a check box changes. Because that store outlives each editor, the tests
 * that write to it remove their key at the end.
 */
#include "ImageFilterEditor.h"
#include "PhotoEffectEditor.h"

#include "CIFilter.h"
#include "ControlSnapshot.h"
#include "Defaults.h"

#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Saves a picture whose left half is blue and right half orange, in the format that the name's
// suffix selects. The file lasts only as long as `dir`, so the caller has to keep that object
// alive while the path is in use.
QString sample(const QTemporaryDir& dir, const QString& name, QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(200, 120, 40));
    // The unnamed painter is destroyed at the end of this statement, so painting is finished
    // before the picture is saved. At a width of 300 the blue covers columns 0 to 149.
    QPainter(&picture).fillRect(QRect(0, 0, size.width() / 2, size.height()), QColor(40, 90, 200));
    const QString path = dir.filePath(name);
    picture.save(path);
    return path;
}

} // namespace

TEST(ImageFilterEditor, ADroppedPhotoIsShownFilteredAndRemembered)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("menu.pdf"));
    {
        // Leaving this block closes the file, so its bytes are written out before the editor is
        // offered it.
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n%%EOF\n");
    }
    const QString landscape = sample(dir, QStringLiteral("landscape.jpg"), {300, 200});
    const QString portrait = sample(dir, QStringLiteral("portrait.jpg"), {200, 300});

    ImageFilterEditor editor;
    editor.resize(480, 640);
    editor.loadViewIfNeeded();
    std::shared_ptr<CIFilter> sepia = CIFilter::filterWithName(QStringLiteral("CISepiaTone"));
    ASSERT_TRUE(sepia);
    editor.setImageFilter(sepia);

    // A drop without a usable picture is refused as a whole and leaves both the URL and the
    // displayed image empty.
    EXPECT_FALSE(editor.viewEditor()->acceptDroppedURLs({QUrl::fromLocalFile(pdf)}));
    EXPECT_TRUE(editor.urlImage().isEmpty());
    EXPECT_TRUE(editor.displayedImage().isNull());

    // In a mixed drop the PDF is passed over, although it comes first, and the photo is taken.
    ASSERT_TRUE(editor.viewEditor()->acceptDroppedURLs({QUrl::fromLocalFile(pdf), QUrl::fromLocalFile(landscape)}));
    EXPECT_EQ(editor.urlImage(), QUrl::fromLocalFile(landscape));
    ASSERT_FALSE(editor.displayedImage().isNull());
    // The sepia tone evens out the blue half.
    const QColor left = editor.displayedImage().pixelColor(10, 100);
    // Column 10 was painted 40, 90, 200, with red far below blue. Red above blue therefore shows
    // that the filter ran, not just that the photo was loaded.
    EXPECT_GT(left.red(), left.blue());
    EXPECT_EQ(Defaults::standard().urlForKey(ImageFilterEditor::kPrefURLForSettingImageFiltersKey), QUrl::fromLocalFile(landscape));
    // The ratio is width over height: 300 / 200 = 1.5.
    EXPECT_DOUBLE_EQ(editor.previewAspectRatio(), 1.5);
    EXPECT_FALSE(saveControlSnapshot(&editor, QStringLiteral("ImageFilterEditor")).isEmpty());

    // A portrait sample makes the preview narrower.
    editor.viewEditor()->acceptDroppedURLs({QUrl::fromLocalFile(portrait)});
    EXPECT_NEAR(editor.previewAspectRatio(), 2.0 / 3.0, 1e-9);

    // The next editor opens with the remembered sample.
    ImageFilterEditor next;
    // Nothing is dropped on this editor, so its URL can only come from the defaults. The portrait
    // is expected because the second drop replaced the stored landscape.
    next.setImageFilter(CIFilter::filterWithName(QStringLiteral("CISepiaTone")));
    next.show();
    EXPECT_EQ(next.urlImage(), QUrl::fromLocalFile(portrait));
    // The temporary folder goes away with the test, so a key left behind would point later editors
    // at a deleted file.
    Defaults::standard().removeObjectForKey(ImageFilterEditor::kPrefURLForSettingImageFiltersKey);
}

TEST(ImageFilterEditor, ResetGivesDefaultsOrIdentityValues)
{
    ImageFilterEditor editor;
    std::shared_ptr<CIFilter> controls = CIFilter::filterWithName(QStringLiteral("CIColorControls"));
    ASSERT_TRUE(controls);
    editor.setImageFilter(controls);
    controls->setValue(QStringLiteral("inputSaturation"), 0.2);
    controls->setValue(QStringLiteral("inputContrast"), 1.7);
    editor.resetFilterDefaults(controls.get(), false);
    // The expected number is read from the filter's own attributes, so the test holds whatever
    // default the filter declares.
    EXPECT_DOUBLE_EQ(controls->value(QStringLiteral("inputSaturation")).toDouble(),
                     controls->attributesForKey(QStringLiteral("inputSaturation")).value(kCIAttributeDefault).toDouble());
    controls->setValue(QStringLiteral("inputBrightness"), 0.5);
    // The flag picks the target: false above restored the declared defaults, true asks for the
    // values that leave a picture unchanged.
    editor.resetFilterDefaults(controls.get(), true);
    const QVariant identity = controls->attributesForKey(QStringLiteral("inputBrightness")).value(kCIAttributeIdentity);
    // An input may declare no identity value; there is then nothing to compare with.
    if (identity.isValid())
        EXPECT_DOUBLE_EQ(controls->value(QStringLiteral("inputBrightness")).toDouble(), identity.toDouble());

    // Only the input last touched goes back; without one nothing does.
    controls->setValue(QStringLiteral("inputContrast"), 1.7);
    editor.setFilterDefaultValue(controls.get());
    EXPECT_DOUBLE_EQ(controls->value(QStringLiteral("inputContrast")).toDouble(), 1.7);
    // Naming the key here takes the place of a user touching the control. The same call that left
    // 1.7 alone now restores the contrast.
    editor.setCurrentInputKey(QStringLiteral("inputContrast"));
    editor.setFilterDefaultValue(controls.get());
    EXPECT_DOUBLE_EQ(controls->value(QStringLiteral("inputContrast")).toDouble(),
                     controls->attributesForKey(QStringLiteral("inputContrast")).value(kCIAttributeDefault).toDouble());
}

TEST(PhotoEffectEditor, TheListShowsTheEffectsAndStoresWhatIsSwitchedOff)
{
    Defaults& defaults = Defaults::standard();
    // Three cases are prepared: noir is stored as off, tonal holds text that is no flag, and mono
    // has no entry at all.
    defaults.setObject(QAVO_PhotoEffect::kPhotoEffectIsEnabledKey,
                       QVariantMap{{QStringLiteral("noir"), false}, {QStringLiteral("tonal"), QStringLiteral("garbage")}});
    PhotoEffectEditor editor;
    // A lone dash stands for a separator and takes up an index like an effect does, so tonal, noir
    // and mono are entries 2, 3 and 4.
    editor.setSupportedPhotoEffects({QStringLiteral("none"), QStringLiteral("–"), QStringLiteral("tonal"), QStringLiteral("noir"),
                                     QStringLiteral("mono"), QStringLiteral("–"), QStringLiteral("sepia")});
    QStringList shown;
    for (const auto& effect : editor.availablePhotoEffects())
        shown.append(effect->displayName());
    // A separator is displayed as sixteen em dashes, not as the single dash that requested it.
    const QString line(16, QChar(0x2014));
    EXPECT_EQ(shown, (QStringList{"No Photo Effect", line, "Black and White", "Black and White (High Contrast)",
                                  "Black and White (Low Contrast)", line, "Sepia Tone"}));
    // The "no effect" entry and the separators count as required; an ordinary effect such as entry
    // 2 does not.
    EXPECT_TRUE(editor.availablePhotoEffects()[0]->isRequired());
    EXPECT_TRUE(editor.availablePhotoEffects()[1]->isRequired());
    EXPECT_FALSE(editor.availablePhotoEffects()[2]->isRequired());
    // Missing or unreadable entries show as enabled.
    EXPECT_TRUE(editor.availablePhotoEffects()[2]->enabled());
    EXPECT_FALSE(editor.availablePhotoEffects()[3]->enabled());
    EXPECT_TRUE(editor.availablePhotoEffects()[4]->enabled());

    // Switching one off through its check box stores false under its name, keeping the others.
    editor.listView()->item(4)->setCheckState(Qt::Unchecked);
    // List rows and effects share their indexes, so row 4 is mono. The flags are read back with no
    // save call in between: changing the check state has to store them by itself.
    const QVariantMap flags = defaults.objectForKey(QAVO_PhotoEffect::kPhotoEffectIsEnabledKey).toMap();
    EXPECT_EQ(flags.value(QStringLiteral("mono")), QVariant(false));
    EXPECT_EQ(flags.value(QStringLiteral("noir")), QVariant(false));

    editor.resize(360, 520);
    EXPECT_FALSE(saveControlSnapshot(&editor, QStringLiteral("PhotoEffectEditor")).isEmpty());
    defaults.removeObjectForKey(QAVO_PhotoEffect::kPhotoEffectIsEnabledKey);
}
