// The browser's hot folder: its photos reach the sitting folder named after the customer or after
// the naming pattern.
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "IntakePhotos.h"
#include "MRVKLN_FileEvent.h"
#include "QAVO_RegisteredDefaults.h"
#include "QAVO_Token.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// User defaults that bear on these tests. They are cleared both before and after each test, so
// that a value stored by one cannot steer the next.
const QStringList kIntakeKeysTouched = {QStringLiteral("prefCustomerOrderMode"), QStringLiteral("prefHotFolderFileSettleSeconds"),
                                  QStringLiteral("prefFieldWidthQavoImagesIndex"), QStringLiteral("prefRegenerateBasenamePerImage")};

class BrowserIntake : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        StationTest::removeDefaults(kIntakeKeysTouched);
        // The folder takes the name of the running test, so the two tests never see each other's
        // photos.
        const QString root = StationTest::freshFolder(
            QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name()));
        hot = root + QStringLiteral("/hot");
        sitting = root + QStringLiteral("/sitting");
        QDir().mkpath(hot);
        QDir().mkpath(sitting);
    }

    void TearDown() override
    {
        StationTest::removeDefaults(kIntakeKeysTouched);
    }

    QString hot, sitting;
};

} // namespace

TEST_F(BrowserIntake, PhotosOfTheHotFolderAreTheCustomersInTheSittingFolder)
{
    Defaults::standard().setObject(QStringLiteral("prefFieldWidthQavoImagesIndex"), 3);
    ImageBrowserViewControllerQV browser;
    browser.setCustomerOrderMode(true);
    browser.setCustomerName(QStringLiteral("C2041"));
    // Mode, name and destination are all set before the hot folder is configured, because a photo
    // is already waiting there and intake can start at once.
    browser.setUrlSittingFolder(QUrl::fromLocalFile(sitting));
    // This photo is in place before the browser looks at the folder, so it covers files found at
    // the start. IMG_2 below covers files that arrive later.
    StationTest::makePhoto(hot, QStringLiteral("IMG_1.jpg"));
    browser.configureFolderHot(QUrl::fromLocalFile(hot));
    EXPECT_TRUE(browser.fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey));
    // The first photo must have taken number 001 before the second is dropped, otherwise the order
    // of the numbers would not be fixed.
    ASSERT_TRUE(spinUntil([&] { return IntakeTest::visibleFiles(sitting) == QStringList{"C2041_001.jpg"}; }));
    // A photo dropped later comes in through the watch.
    StationTest::makePhoto(hot, QStringLiteral("IMG_2.jpg"));
    // Only the count is awaited here, so a wrong name shows up as a plain mismatch in the next
    // comparison and not as a timeout.
    ASSERT_TRUE(spinUntil([&] { return IntakeTest::visibleFiles(sitting).size() == 2; }))
        << IntakeTest::visibleFiles(sitting).join(u' ').toStdString();
    // The extra parentheses keep the comma between the two names from splitting the macro's
    // arguments.
    EXPECT_EQ(IntakeTest::visibleFiles(sitting), (QStringList{"C2041_001.jpg", "C2041_002.jpg"}));
    // Photos are moved, not copied: once both have reached the sitting folder, the hot folder has
    // to end up empty.
    EXPECT_TRUE(spinUntil([&] { return IntakeTest::allEntries(hot).isEmpty(); }));
    // The newest photo becomes the current one.
    EXPECT_TRUE(spinUntil([&] { return browser.urlImage() == QUrl::fromLocalFile(sitting + QStringLiteral("/C2041_002.jpg")); }));
    // Anything but a folder URL changes nothing.
    browser.configureFolderHot(QStringLiteral("not a URL"));
    // The string was refused without taking down the watch that the valid URL set up.
    EXPECT_TRUE(browser.fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey));
}

TEST_F(BrowserIntake, AFileNameTokenPutsTheCameraNameIntoTheName)
{
    struct Case { bool withExtension; const char* expected; };
    // The token's format decides whether the camera's extension belongs to the base name. The
    // file's own extension is added after it, so YES turns IMG_0042.JPG into IMG_0042.JPG.JPG.
    for (const Case c : {Case{false, "IMG_0042.JPG"}, Case{true, "IMG_0042.JPG.JPG"}}) {
        // Both cases use one sitting folder. Without the wipe, the first case's IMG_0042.JPG would
        // still be there and the exact comparison of the second would fail.
        QDir(sitting).removeRecursively();
        QDir().mkpath(sitting);
        const std::optional<QAVO_Token> token = QAVO_Token::tokenForEditingString(QStringLiteral("Original File Name"));
        // The skip returns from the whole test, not just from this pass of the loop.
        if (!token)
            GTEST_SKIP() << "no file-name token in the token table";
        QAVO_Token fileToken = *token;
        fileToken.setFormat(c.withExtension ? QStringLiteral("YES") : QStringLiteral("NO"));
        Error error;
        const QByteArray pattern = QAVO_Token::archivedPattern({QVariant::fromValue(fileToken)}, &error);
        ASSERT_FALSE(pattern.isEmpty()) << error.localizedDescription().toStdString();
        ImageBrowserViewControllerQV browser;
        browser.setCustomerOrderMode(false);
        // The property is named by a string that the compiler cannot check. A misspelt name would
        // only create a dynamic property and leave the browser's setting as it was.
        browser.setProperty("regenerateBasenamePerImage", true);
        browser.setTokenDataBaseName(pattern);
        browser.setUrlSittingFolder(QUrl::fromLocalFile(sitting));
        StationTest::makePhoto(hot, QStringLiteral("IMG_0042.JPG"));
        browser.configureFolderHot(QUrl::fromLocalFile(hot));
        EXPECT_TRUE(spinUntil([&] { return IntakeTest::visibleFiles(sitting) == QStringList{QString::fromLatin1(c.expected)}; }))
            << IntakeTest::visibleFiles(sitting).join(u' ').toStdString();
    }
}
