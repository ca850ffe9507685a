// Scanned and typed codes (length rules, used codes, renaming the session's photos to a code) and the
// per-session photo limit with its notices.
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "IntakePhotos.h"
#include "NotificationCenter.h"
#include "QAVO_RegisteredDefaults.h"
#include "SpinUntil.h"
#include "StationPhotos.h"
#include "VisibleAlerts.h"
#include "VisibleDialogs.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>

#include <gtest/gtest.h>

using namespace StationTest;

namespace {

const QStringList kCodesKeysTouched = {QStringLiteral("prefCustomerNameAllowsMixedCase"), QStringLiteral("prefCustomerOrderMode"),
                                  QStringLiteral("prefHotFolderFileSettleSeconds")};

class CodesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kCodesKeysTouched);
        root = freshFolderForCurrentTest();
        sitting = root + QStringLiteral("/sitting");
        hot = root + QStringLiteral("/hot");
        QDir().mkpath(sitting);
        QDir().mkpath(hot);
        // The Trash of these tests.
        savedDataHome = qgetenv("XDG_DATA_HOME");
        dataHome = root + QStringLiteral("/data");
        QDir().mkpath(dataHome);
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        refusals = NotificationCenter::defaultCenter().addObserver(
            ImageBrowserViewControllerQV::kSecurecodeRefusedNotification, QVariant(), DispatchQueue(),
            [this](const Notification& note) { refused.append(note.object.toString()); });
    }

    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(refusals);
        for (QMessageBox* alert : visibleAlerts())
            alert->done(0);
        removeDefaults(kCodesKeysTouched);
        qputenv("XDG_DATA_HOME", savedDataHome);
    }

    // A browser in custom layout 1 showing the sitting folder, with the customer's photos as its items.
    std::unique_ptr<ImageBrowserViewControllerQV> layoutBrowser(const QString& customer, const QStringList& photos,
                                                                const QString& folder = {})
    {
        auto browser = std::make_unique<ImageBrowserViewControllerQV>();
        browser->setCustomLayoutMode1(true);
        QList<QAVO_ImageURLPtr> items;
        for (const QString& name : photos)
            items.append(itemFor(makePhoto(folder.isEmpty() ? sitting : folder, name)));
        browser->itemStore()->setCustomerName(customer);
        browser->itemStore()->insertItems(items);
        // After the customer: the sitting folder follows the customer.
        browser->setUrlSittingFolder(QUrl::fromLocalFile(sitting));
        return browser;
    }

    QStringList trashed() const { return IntakeTest::visibleFiles(dataHome + QStringLiteral("/Trash/files")); }

    QString root, sitting, hot, dataHome;
    QByteArray savedDataHome;
    NotificationCenter::Token refusals;
    QStringList refused;
};

} // namespace

TEST_F(CodesTest, CodesAreUpperCasedUnlessMixedCaseOrBase64Json)
{
    const QString json = QStringLiteral("data:application/json;base64,") + QString::fromLatin1(QByteArray(R"({"b":"abc123"})").toBase64());
    struct Case { QString code; bool mixed; QString expected; };
    for (const Case& c : {Case{"c2041x", false, "C2041X"}, Case{"c2041x", true, "c2041x"}, Case{json, false, json},
                          Case{"", false, ""}}) {
        SCOPED_TRACE(c.code.toStdString());
        EXPECT_EQ(ImageBrowserViewControllerQV::normalizedScannedCode(c.code, c.mixed), c.expected);
    }
}

// A scan that breaks the exact length is dropped silently; the same code typed is refused with the
// length. After an applied code, scans wait a second.
TEST_F(CodesTest, ExactLengthDropsScansSilentlyAndRefusesTypedCodes)
{
    makePhoto(sitting, QStringLiteral("C20410_0001.jpg"));
    auto browser = layoutBrowser(QString(), {});
    browser->setProperty("requireExactDigitCount", true);
    browser->setProperty("exactDigitCount", 6);

    browser->possibleBarcodeDetected(QStringLiteral("C2041"));
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_TRUE(visibleAlerts().isEmpty());
    EXPECT_EQ(browser->applyScannedSecurecode(QStringLiteral("C2041")), QStringLiteral("Code must be exactly 6 characters"));

    // Within the second after that application a scan is ignored; then it is handled.
    browser->possibleBarcodeDetected(QStringLiteral("c20410"));
    EXPECT_TRUE(refused.isEmpty());
    spinFor(1200);
    browser->possibleBarcodeDetected(QStringLiteral("c20410"));
    EXPECT_EQ(refused, QStringList{QStringLiteral("Code C20410 has already been used today")});
}

TEST_F(CodesTest, CodesUsedInTheSittingFolderAreRefused)
{
    makePhoto(sitting, QStringLiteral("C2041_0001.jpg"));
    makePhoto(sitting, QStringLiteral("d77_0001.jpg"));
    makePhoto(sitting, QStringLiteral("E5_F_0001.jpg"));
    QDir(sitting).mkdir(QStringLiteral("G8_extra"));
    auto browser = layoutBrowser(QString(), {});
    EXPECT_TRUE(browser->securecodeIsAlreadyUsed(QStringLiteral("C2041")));
    EXPECT_TRUE(browser->securecodeIsAlreadyUsed(QStringLiteral("D77")));
    EXPECT_FALSE(browser->securecodeIsAlreadyUsed(QStringLiteral("C204")));   // "C2041_" is another code
    // A folder is no photo. Without the base-name tag in names a photo of code "E5_F" does not use
    // "E5"; with it, "F" is the tag of an "E5" photo.
    EXPECT_FALSE(browser->securecodeIsAlreadyUsed(QStringLiteral("G8")));
    const bool orderMode = browser->customerOrderMode();
    browser->setCustomerOrderMode(false);
    ASSERT_FALSE(browser->photoNamesCarryTag());
    EXPECT_TRUE(browser->securecodeIsAlreadyUsed(QStringLiteral("E5_F")));
    EXPECT_FALSE(browser->securecodeIsAlreadyUsed(QStringLiteral("E5")));
    browser->setCustomerOrderMode(true);
    EXPECT_EQ(browser->securecodeIsAlreadyUsed(QStringLiteral("E5")), browser->photoNamesCarryTag());
    browser->setCustomerOrderMode(orderMode);
    EXPECT_FALSE(browser->securecodeIsAlreadyUsed(QString()));
    EXPECT_EQ(browser->applyScannedSecurecode(QStringLiteral(" c2041\n")), QStringLiteral("Code C2041 has already been used today"));
    EXPECT_EQ(browser->applyScannedSecurecode(QStringLiteral(" \r\n")), QStringLiteral("No code scanned"));
    browser->setUrlSittingFolder(QUrl());
    EXPECT_FALSE(browser->securecodeIsAlreadyUsed(QStringLiteral("C2041")));
}

TEST_F(CodesTest, ApplyingACodeRenamesEverySessionPhotoAndEndsTheSession)
{
    auto browser = layoutBrowser(QStringLiteral("A1"), {QStringLiteral("A1_0001.jpg"), QStringLiteral("A1_0002.png")});
    EXPECT_TRUE(browser->applyScannedSecurecode(QStringLiteral("b7")).isNull());
    // The customer record is written for the renamed photos.
    EXPECT_EQ(IntakeTest::visibleFiles(sitting), (QStringList{"B7_0001.jpg", "B7_0002.png", "B7_preview.plist"}));
    EXPECT_TRUE(browser->customerName().isEmpty());
    // The code is taken now.
    browser->setUrlSittingFolder(QUrl::fromLocalFile(sitting));
    EXPECT_EQ(browser->applyScannedSecurecode(QStringLiteral("B7")), QStringLiteral("Code B7 has already been used today"));
}

TEST_F(CodesTest, ATakenTargetNameRenamesNothing)
{
    // The photos lie outside the sitting folder, so the used-code test does not see the taken name.
    const QString elsewhere = root + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    auto browser = layoutBrowser(QStringLiteral("A1"), {QStringLiteral("A1_0001.jpg"), QStringLiteral("A1_0002.jpg")}, elsewhere);
    makePhoto(elsewhere, QStringLiteral("B7_0002.jpg"));
    EXPECT_EQ(browser->applyScannedSecurecode(QStringLiteral("B7")), QStringLiteral("Could not rename this session's images"));
    EXPECT_EQ(IntakeTest::visibleFiles(elsewhere), (QStringList{"A1_0001.jpg", "A1_0002.jpg", "B7_0002.jpg"}));
    EXPECT_EQ(browser->customerName(), QStringLiteral("A1"));
}

// Scanned paths and characters that cannot name a file are refused before anything is renamed.
TEST_F(CodesTest, UnsafeScannedCodesAreRefusedBeforeAnyRename)
{
    auto browser = layoutBrowser(QStringLiteral("A1"), {QStringLiteral("A1_0001.jpg")});
    for (const QString& code : {QStringLiteral("../X"), QStringLiteral("X/../../Y"), QStringLiteral("A*B"), QStringLiteral("..")}) {
        SCOPED_TRACE(code.toStdString());
        refused.clear();
        spinFor(1100);   // past the pause after the last application
        browser->possibleBarcodeDetected(code);
        ASSERT_EQ(refused.size(), 1);
        EXPECT_FALSE(refused.constFirst().isEmpty());
        EXPECT_EQ(IntakeTest::visibleFiles(sitting), QStringList{"A1_0001.jpg"});
        EXPECT_EQ(browser->customerName(), QStringLiteral("A1"));
    }
}

TEST_F(CodesTest, SessionPhotosAreCountedByDistinctStems)
{
    // Another customer's photos ("C20411", "C2041_B") are not counted; case is folded.
    for (const char* name : {"C2041_0001.jpg", "C2041_0001.png", "C2041_0002.jpg", ".C2041_0003.jpg", "C2041_notes.txt",
                             "C20411_0001.jpg", "c2041_0004.jpg", "C2041_B_0005.jpg"})
        QFile(sitting + u'/' + QLatin1String(name)).open(QIODevice::WriteOnly);
    const QUrl folder = QUrl::fromLocalFile(sitting);
    EXPECT_EQ(ImageBrowserViewControllerQV::countOfSessionPhotos(folder, QStringLiteral("C2041"), false), 3u);
    EXPECT_EQ(ImageBrowserViewControllerQV::countOfSessionPhotos(folder, QStringLiteral("C2041_B"), false), 1u);
    // While names carry the base-name tag, "B" is the tag of C2041's fifth photo.
    EXPECT_EQ(ImageBrowserViewControllerQV::countOfSessionPhotos(folder, QStringLiteral("C2041"), true), 4u);
    EXPECT_EQ(ImageBrowserViewControllerQV::countOfSessionPhotos(folder, QString(), false), 0u);
    EXPECT_EQ(ImageBrowserViewControllerQV::countOfSessionPhotos(QUrl::fromLocalFile(root + QStringLiteral("/none")),
                                                                 QStringLiteral("C2041"), false),
              0u);
}

TEST_F(CodesTest, TakePhotoIsRefusedWithOneNoticeWhenTheSessionIsFull)
{
    auto browser = layoutBrowser(QStringLiteral("C2041"), {QStringLiteral("C2041_0001.jpg"), QStringLiteral("C2041_0001.png")});
    browser->setProperty("maxPhotosPerSessionOndrivu", 2);
    EXPECT_FALSE(browser->refusesTakePhotoForSessionLimit());   // the switch is off
    browser->setProperty("limitPhotosPerSessionOndrivu", true);
    EXPECT_FALSE(browser->refusesTakePhotoForSessionLimit());   // one photo in two formats
    makePhoto(sitting, QStringLiteral("C2041_0002.jpg"));
    EXPECT_TRUE(browser->refusesTakePhotoForSessionLimit());
    EXPECT_TRUE(browser->refusesTakePhotoForSessionLimit());
    ASSERT_EQ(visibleAlerts().size(), 1);
    EXPECT_EQ(visibleAlerts().constFirst()->text(), QStringLiteral("Photo limit reached"));
    EXPECT_EQ(visibleAlerts().constFirst()->informativeText(),
              QStringLiteral("You have reached the limit of 2 photos for this session. Delete a photo to take another."));
    EXPECT_TRUE(QavoTest::answerAlert(QStringLiteral("Photo limit reached"), QStringLiteral("OK")));
    EXPECT_TRUE(spinUntil([&] { return browser->alertPhotoLimit() == nullptr; }));
    browser->setCustomLayoutMode1(false);
    EXPECT_FALSE(browser->refusesTakePhotoForSessionLimit());
}

// Limit 10: photos arriving in the hot folder beyond it go to the Trash; a second later one notice
// tells how many; discards during a notice are reported by the next one.
TEST_F(CodesTest, OverLimitPhotosGoToTheTrashWithOneNoticePerBurst)
{
    QStringList photos;
    for (int i = 1; i <= 10; ++i)
        photos.append(QStringLiteral("C2041_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    photos.append(QStringLiteral("C2041_0001.png"));
    auto browser = layoutBrowser(QStringLiteral("C2041"), photos);
    browser->setProperty("limitPhotosPerSessionOndrivu", true);
    browser->setCustomerOrderMode(true);
    browser->configureFolderHot(QUrl::fromLocalFile(hot));

    makePhoto(hot, QStringLiteral("IMG_11.jpg"));
    ASSERT_TRUE(spinUntil([&] { return trashed() == QStringList{"IMG_11.jpg"}; })) << trashed().join(u' ').toStdString();
    EXPECT_EQ(IntakeTest::visibleFiles(sitting).size(), 11);
    ASSERT_TRUE(spinUntil([&] { return QavoTest::visibleAlert(QStringLiteral("Photo not kept")) != nullptr; }));
    EXPECT_EQ(QavoTest::visibleAlert(QStringLiteral("Photo not kept"))->informativeText(),
              QStringLiteral("This session had already reached its limit of 10 photos, so the new photo was moved to the "
                             "Trash. Delete a photo to take another."));

    // Three within a second: one notice for the three.
    EXPECT_TRUE(QavoTest::answerAlert(QStringLiteral("Photo not kept"), QStringLiteral("OK")));
    for (int i = 12; i <= 14; ++i)
        makePhoto(hot, QStringLiteral("IMG_%1.jpg").arg(i));
    ASSERT_TRUE(spinUntil([&] { return trashed().size() == 4; })) << trashed().join(u' ').toStdString();
    ASSERT_TRUE(spinUntil([&] { return QavoTest::visibleAlert(QStringLiteral("3 photos not kept")) != nullptr; }));
    EXPECT_TRUE(QavoTest::visibleAlert(QStringLiteral("3 photos not kept"))->informativeText().contains(QStringLiteral("so they were moved")));
    EXPECT_EQ(visibleAlerts().size(), 1);
    EXPECT_EQ(IntakeTest::visibleFiles(sitting).size(), 11);

    // A discard while a notice shows is reported by the next one.
    makePhoto(hot, QStringLiteral("IMG_15.jpg"));
    ASSERT_TRUE(spinUntil([&] { return trashed().size() == 5; }));
    spinFor(1300);
    EXPECT_EQ(visibleAlerts().size(), 1);
    EXPECT_TRUE(QavoTest::answerAlert(QStringLiteral("3 photos not kept"), QStringLiteral("OK")));
    EXPECT_TRUE(spinUntil([&] { return QavoTest::visibleAlert(QStringLiteral("Photo not kept")) != nullptr; }));
}

TEST_F(CodesTest, NoticeClosesItselfAfterEightSeconds)
{
    auto browser = layoutBrowser(QStringLiteral("C2041"), {});
    browser->setProperty("limitPhotosPerSessionOndrivu", true);
    browser->discardOverLimitPhoto(QUrl::fromLocalFile(makePhoto(hot, QStringLiteral("IMG_1.jpg"))));
    ASSERT_TRUE(spinUntil([&] { return browser->alertPhotoLimit() != nullptr; }));
    EXPECT_TRUE(spinUntil([&] { return browser->alertPhotoLimit() == nullptr; }, 12000));
    EXPECT_TRUE(visibleAlerts().isEmpty());
}

// A photo that cannot be moved to the Trash stays where it is and comes back at later events: it is
// counted and reported once.
TEST_F(CodesTest, APhotoTheTrashRefusesIsCountedOnce)
{
    // The Trash cannot be made under a plain file.
    const QString blocked = root + QStringLiteral("/blocked");
    QFile(blocked).open(QIODevice::WriteOnly);
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocked));
    auto browser = layoutBrowser(QStringLiteral("C2041"), {});
    const QUrl photo = QUrl::fromLocalFile(makePhoto(hot, QStringLiteral("IMG_1.jpg")));
    browser->discardOverLimitPhoto(photo);
    browser->discardOverLimitPhoto(photo);
    EXPECT_EQ(browser->countPhotosDiscardedOverLimit(), 1u);
    EXPECT_TRUE(QFile::exists(photo.toLocalFile()));
    ASSERT_TRUE(spinUntil([&] { return QavoTest::visibleAlert(QStringLiteral("Photo not kept")) != nullptr; }));
    browser->discardOverLimitPhoto(photo);
    spinFor(1300);
    EXPECT_EQ(visibleAlerts().size(), 1);
    EXPECT_EQ(browser->countPhotosDiscardedOverLimit(), 0u);
}

// Outside custom layout 1 a scan begins the customer (upper-cased); in multi-code mode the operator
// adds it to the session's sorted members or begins a new session.
TEST_F(CodesTest, ScansBeginCustomersOrJoinTheMultiCodeSession)
{
    ImageBrowserViewControllerQV browser;
    browser.setCustomerOrderMode(true);
    browser.possibleBarcodeDetected(QStringLiteral("c2041"));
    EXPECT_EQ(browser.customerName(), QStringLiteral("C2041"));

    browser.setMultiCodeMode(true);
    const QString question = QStringLiteral("Add Customer '%1' to current session or begin new session? ");
    for (const char* code : {"d9", "b7", "d9"}) {
        spinFor(1100);   // past the pause after a new name
        browser.possibleBarcodeDetected(QString::fromLatin1(code));
        ASSERT_TRUE(QavoTest::answerAlert(question.arg(QLatin1String(code)), QStringLiteral("Add to Current"))) << code;
    }
    EXPECT_EQ(browser.multiCodeMembers(), (QStringList{"B7", "D9"}));
    EXPECT_EQ(browser.customerName(), QStringLiteral("C2041"));

    browser.possibleBarcodeDetected(QStringLiteral("e5"));
    ASSERT_TRUE(QavoTest::answerAlert(question.arg(QStringLiteral("e5")), QStringLiteral("Ignore")));
    EXPECT_EQ(browser.customerName(), QStringLiteral("C2041"));
    browser.possibleBarcodeDetected(QStringLiteral("e5"));
    ASSERT_TRUE(QavoTest::answerAlert(question.arg(QStringLiteral("e5")), QStringLiteral("New Session")));
    EXPECT_TRUE(spinUntil([&] { return browser.customerName() == QStringLiteral("E5"); }));
    EXPECT_TRUE(browser.multiCodeMembers().isEmpty());
}

// Codes that could be read two ways (a NUL hiding a path, "b" beside "booking_id", a key twice) are
// refused in every context that takes codes, each with the same message.
TEST_F(CodesTest, AmbiguousCodesAreRefusedInEveryContext)
{
    const auto data = [](const QByteArray& json) -> QString {
        return QStringLiteral("data:application/json;base64,") + QString::fromLatin1(json.toBase64());
    };
    const QString glitch = QStringLiteral("Oops - Glitch with scanning for ID ...");
    struct Case { const char* name; QString code; QString message; };
    const Case cases[] = {
        {"NUL before a path", QStringLiteral("K4711") + QChar(0) + QStringLiteral("../../x"), glitch},
        {"NUL inside the booking id", data(R"({"booking_id":"K4711\u0000/../x"})"), glitch},
        {"both keys", data(R"({"b":"K1111","booking_id":"K2222"})"),
         QStringLiteral("The code holds both \"b\" and \"booking_id\"; it cannot be used")},
        {"a key twice", data(R"({"b":"K1111","x":1,"b":"K2222"})"), QStringLiteral("The code holds the key \"b\" twice; it cannot be used")},
        {"a key twice, once escaped", data(R"({"booking_id":"K1111","booking\u005fid":"K2222"})"),
         QStringLiteral("The code holds the key \"booking_id\" twice; it cannot be used")},
    };
    const auto alertShown = [](const QString& message) {
        const bool shown = spinUntil([&] {
            const QList<QMessageBox*> alerts = visibleAlerts();
            return std::any_of(alerts.cbegin(), alerts.cend(), [&](QMessageBox* alert) { return alert->text() == message; });
        }, 3000);
        for (QMessageBox* alert : visibleAlerts())
            alert->done(0);
        spinFor(600);   // the same alert is shown once within half a second
        return shown;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scanned at a station that begins customers, and in queue mode.
        {
            ImageBrowserViewControllerQV browser;
            browser.setCustomerOrderMode(true);
            browser.possibleBarcodeDetected(c.code);
            EXPECT_TRUE(alertShown(c.message));
            EXPECT_TRUE(browser.customerName().isEmpty()) << browser.customerName().toStdString();
            browser.setCustomerQueueMode(true);
            browser.possibleBarcodeDetected(c.code);
            EXPECT_TRUE(alertShown(c.message));
            spinFor(200);
            EXPECT_TRUE(browser.customerNameQueue().isEmpty()) << browser.customerNameQueue().join(u',').toStdString();
        }
        // Typed as a customer's name.
        {
            ImageBrowserViewControllerQV browser;
            browser.setCustomerName(c.code);
            EXPECT_TRUE(alertShown(c.message));
            EXPECT_TRUE(browser.customerName().isEmpty()) << browser.customerName().toStdString();
        }
        // Scanned and typed in custom layout 1 (the sitting code): refused with the message, nothing renamed.
        {
            auto browser = layoutBrowser(QStringLiteral("A1"), {QStringLiteral("A1_0001.jpg")});
            refused.clear();
            browser->possibleBarcodeDetected(c.code);
            EXPECT_EQ(refused, QStringList{c.message});
            spinFor(1100);   // past the pause after an applied code
            EXPECT_EQ(browser->applyScannedSecurecode(c.code), c.message);
            EXPECT_EQ(IntakeTest::visibleFiles(sitting), QStringList{"A1_0001.jpg"});
            EXPECT_EQ(browser->customerName(), QStringLiteral("A1"));
            QFile::remove(sitting + QStringLiteral("/A1_0001.jpg"));
            spinFor(1100);
        }
    }
}
