/*
 * Checks how color profiles are listed, tested and copied, how an image gravity turns into a
 * switch value and back, and that the print job class produces nothing. The profile catalogue is
 * state of the whole process and depends on the environment at its first use. Two tests therefore
 * carry a disabled name and are started by a third one, which runs this same program again for
 * each. In the larger of them the order matters: environment and files first, then the first
 * listing, then changes on disk that have to show up in later listings.
 */
#include "MRVKLN_PrintPage.h"

#include "MRVKLN_GravityValueTransformer.h"
#include "MRVKLN_PrintJob.h"
#include "TestProfiles.h"

#include "CapturedStderr.h"
#include "RunProcess.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

namespace {

using ProfilesPage = MRVKLN_PrintPage;

// Reduces the catalogue to its names in the order given, so one comparison covers both which
// profiles are listed and how they are sorted.
QStringList names(const QVariantList& profiles)
{
    QStringList list;
    for (const QVariant& profile : profiles)
        list.append(profile.toMap().value(ProfilesPage::kProfileNameKey).toString());
    return list;
}

// Reads XDG_DATA_HOME at each call and expects it to be set; without it the path would come out as
// /icc.
QString userFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/icc");
}

// The catalogue is made once per process, at its first use: these run each in a fresh process of
// this program, started by the test after them.
TEST(ColorProfileCatalogue, DISABLED_InAFreshProcessListsUsableProfiles)
{
    QTemporaryDir shares;
    const QString system = shares.filePath(QStringLiteral("one/color/icc"));
    const QString later = shares.filePath(QStringLiteral("two/color/icc"));   // missing at first
    // Has to happen before the first call for profiles, because the catalogue is not made anew
    // afterwards. The two shares are separated by a colon, and the catalogue looks for color/icc
    // below each.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(shares.filePath(QStringLiteral("one")) + u':' + shares.filePath(QStringLiteral("two"))));
    ASSERT_TRUE(QDir().mkpath(system));
    ASSERT_TRUE(QDir().mkpath(userFolder() + QStringLiteral("/inside")));
    ASSERT_TRUE(TestProfiles::write(userFolder() + QStringLiteral("/b.icc"), TestProfiles::sRGB("b")));
    ASSERT_TRUE(TestProfiles::write(system + QStringLiteral("/wide.icc"), TestProfiles::wideRGB("A")));
    ASSERT_TRUE(TestProfiles::write(userFolder() + QStringLiteral("/grey.icm"), TestProfiles::grey("Grey Gamma")));
    ASSERT_TRUE(TestProfiles::write(system + QStringLiteral("/press.icc"), TestProfiles::cmyk("Press")));
    // An empty name inside the profile; it is expected in the list under its file name, nameless.
    ASSERT_TRUE(TestProfiles::write(userFolder() + QStringLiteral("/nameless.icc"), TestProfiles::wideRGB("")));
    ASSERT_TRUE(TestProfiles::write(userFolder() + QStringLiteral("/inside/deep.icc"), TestProfiles::sRGB("Deep")));
    ASSERT_TRUE(TestProfiles::write(userFolder() + QStringLiteral("/notes.txt"), "not a profile"));
    // The suffix is right but the content is not, so a check of the file name alone would list it.
    ASSERT_TRUE(TestProfiles::write(userFolder() + QStringLiteral("/fake.icc"), "not a profile either"));

    // The user's folder comes first, then the shares in the order of XDG_DATA_DIRS, then the
    // colord folder. The folder later is listed although it does not exist yet.
    EXPECT_EQ(ProfilesPage::colorProfileFolders(),
              (QStringList{userFolder(), system, later, qEnvironmentVariable("QAVO_SYSTEM_ROOT") + QStringLiteral("/var/lib/colord/icc")}));
    // Capturing starts before the first listing, since that is when the folders are scanned and
    // the messages written.
    CapturedStderr captured;
    const QVariantList profiles = ProfilesPage::colorProfiles();
    const QString log = captured.text();
    // RGB before grey, each by name without regard to case; the CMYK one, the fake and the profile
    // inside a folder are left out.
    EXPECT_EQ(names(profiles), (QStringList{"A", "b", "nameless", "Grey Gamma"}));
    // The 2 belongs to the CMYK profile, the one left out for its color space; the checks below
    // show 0 for grey and 1 for RGB.
    EXPECT_TRUE(log.contains(QStringLiteral("incompatible color space 2 for color profile. must be RGB or monochrome!"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Scanning package file %1/notes.txt with type").arg(userFolder()))) << log.toStdString();
    // Grey profiles follow the RGB ones, so the single grey profile is the last entry.
    const QVariantMap grey = profiles.last().toMap();
    EXPECT_EQ(grey.value(ProfilesPage::kProfileModelKey).toInt(), 0);
    EXPECT_EQ(grey.value(ProfilesPage::kProfileComponentCountKey).toInt(), 1);
    EXPECT_EQ(grey.value(ProfilesPage::kProfileURLKey).toUrl(), QUrl::fromLocalFile(userFolder() + QStringLiteral("/grey.icm")));
    EXPECT_EQ(grey.value(ProfilesPage::kProfileUTTypeKey).toString(), QStringLiteral("com.apple.colorsync-profile"));
    EXPECT_EQ(profiles.first().toMap().value(ProfilesPage::kProfileModelKey).toInt(), 1);

    // A profile copied in appears about a second later; one taken away disappears.
    ASSERT_TRUE(TestProfiles::write(userFolder() + QStringLiteral("/c.icc"), TestProfiles::sRGB("C")));
    // The change is noticed some time after the file is written, so the list is polled; comparing
    // it at once would fail.
    EXPECT_TRUE(spinUntil([] { return names(ProfilesPage::colorProfiles()).contains(QStringLiteral("C")); }, 10000));
    ASSERT_TRUE(QFile::remove(system + QStringLiteral("/wide.icc")));
    EXPECT_TRUE(spinUntil([] { return !names(ProfilesPage::colorProfiles()).contains(QStringLiteral("A")); }, 10000));
    // A folder that did not exist at the start is watched through its parent.
    ASSERT_TRUE(QDir().mkpath(later));
    // Nothing of the second share existed, so the step above created two, color and icc together.
    // The watch has to work its way down from a folder further up.
    ASSERT_TRUE(TestProfiles::write(later + QStringLiteral("/later.icc"), TestProfiles::wideRGB("Later")));
    EXPECT_TRUE(spinUntil([] { return names(ProfilesPage::colorProfiles()).contains(QStringLiteral("Later")); }, 10000))
        << names(ProfilesPage::colorProfiles()).join(u',').toStdString();
}

TEST(ColorProfileCatalogue, DISABLED_InAFreshProcessWithoutFoldersAnswersAtOnce)
{
    QTemporaryDir shares;
    qputenv("XDG_DATA_DIRS", QFile::encodeName(shares.filePath(QStringLiteral("nothing"))));
    // The empty answers below mean something just when none of the listed folders exists, so this
    // is settled first.
    for (const QString& folder : ProfilesPage::colorProfileFolders())
        ASSERT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
    // Asked twice: the first call makes the catalogue, the second has to answer from it with the
    // same empty result.
    EXPECT_TRUE(ProfilesPage::colorProfiles().isEmpty());
    EXPECT_TRUE(ProfilesPage::colorProfiles().isEmpty());
}

TEST(ColorProfileCatalogue, IsMadeOncePerProcess)
{
    for (const char* name : {"DISABLED_InAFreshProcessListsUsableProfiles", "DISABLED_InAFreshProcessWithoutFoldersAnswersAtOnce"}) {
        SCOPED_TRACE(name);
        // The flag is needed because googletest skips names that begin with DISABLED_, and the
        // filter keeps the child to one test, so its catalogue starts from nothing.
        const QavoTest::ProcessResult result = QavoTest::runProcess(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=ColorProfileCatalogue.") + QLatin1String(name)},
            120000);
        EXPECT_TRUE(result.succeeded()) << result.standardOutput.constData() << result.standardError.constData();
        // Googletest also reports success when a filter matches nothing. Looking for exactly one
        // passed test catches a renamed test that no longer runs.
        EXPECT_TRUE(result.standardOutput.contains("[  PASSED  ] 1 test.")) << result.standardOutput.constData();
    }
}

TEST(ColorProfileCatalogue, TestsAndCopiesSingleProfiles)
{
    QTemporaryDir downloads;
    const QString picked = downloads.filePath(QStringLiteral("picked.icc"));
    const QString cmyk = downloads.filePath(QStringLiteral("press.icc"));
    ASSERT_TRUE(TestProfiles::write(picked, TestProfiles::wideRGB("Picked")));
    ASSERT_TRUE(TestProfiles::write(cmyk, TestProfiles::cmyk("Press")));
    // A URL that is not a local file gives an invalid result, just like the missing file on the
    // next line.
    EXPECT_FALSE(ProfilesPage::testColorProfile(QUrl(QStringLiteral("https://example.com/p.icc"))).isValid());
    EXPECT_FALSE(ProfilesPage::testColorProfile(QUrl::fromLocalFile(downloads.filePath(QStringLiteral("missing.icc")))).isValid());
    EXPECT_EQ(ProfilesPage::testColorProfile(QUrl::fromLocalFile(picked)).toMap().value(ProfilesPage::kProfileNameKey).toString(),
              QStringLiteral("Picked"));

    // The replies are collected in order and counted right after each call, so the callback has to
    // run before the copy function returns.
    QList<std::pair<QUrl, Error>> replies;
    const auto reply = [&](const QUrl& url, const Error& error) { replies.append({url, error}); };
    ProfilesPage::duplicateColorProfileToUserLibrary(QUrl::fromLocalFile(picked), reply);
    ASSERT_EQ(replies.size(), 1);
    const QUrl copy = QUrl::fromLocalFile(userFolder() + QStringLiteral("/picked.icc"));
    EXPECT_EQ(replies[0].first, copy);
    EXPECT_TRUE(replies[0].second.isNull());
    EXPECT_TRUE(QFileInfo::exists(copy.toLocalFile()));

    // The same name again, or a profile already in the folder: the copy fails and the profile is
    // used where it is.
    CapturedStderr captured;
    // The first copy already took the name picked.icc, so this one fails with EEXIST and the reply
    // names the original. The next call copies a file onto itself and gets its own URL back.
    ProfilesPage::duplicateColorProfileToUserLibrary(QUrl::fromLocalFile(picked), reply);
    ProfilesPage::duplicateColorProfileToUserLibrary(copy, reply);
    ASSERT_EQ(replies.size(), 3);
    EXPECT_EQ(replies[1].first, QUrl::fromLocalFile(picked));
    EXPECT_TRUE(replies[1].second.is(Error::kPOSIXDomain, EEXIST));
    EXPECT_EQ(replies[2].first, copy);
    EXPECT_TRUE(captured.text().contains(QStringLiteral("Error copying color profile (%1) to folder (%2):").arg(picked, userFolder())));

    // A profile that cannot be used is ignored: no copy, no reply.
    ProfilesPage::duplicateColorProfileToUserLibrary(QUrl::fromLocalFile(cmyk), reply);
    // Still the three earlier replies: the CMYK profile is dropped without calling back, so a
    // caller cannot count on an answer.
    EXPECT_EQ(replies.size(), 3);
    EXPECT_FALSE(QFileInfo::exists(userFolder() + QStringLiteral("/press.icc")));
}

TEST(MRVKLN_GravityValueTransformer, SwitchValues)
{
    using T = MRVKLN_GravityValueTransformer;
    EXPECT_TRUE(T::allowsReverseTransformation());
    struct Forward { QVariant value; qint64 expected; };
    // Just the exact text resizeAspect gives 1; other modes, no value and even the number 1 give
    // 0.
    const Forward forward[] = {{QStringLiteral("resizeAspect"), 1}, {QStringLiteral("resize"), 0},
                               {QStringLiteral("resizeAspectFill"), 0}, {QVariant(), 0}, {QVariant(1), 0}};
    for (const Forward& f : forward)
        EXPECT_EQ(T::transformedValue(f.value).toLongLong(), f.expected) << f.value.toString().toStdString();
    struct Back { QVariant value; const char* expected; };
    // Going back, the value is cut to its leading whole number: 1.7 counts as 1, and so does a
    // text with blanks before the 1 and words after it. The way back is not exact, since resize
    // becomes 0 and 0 becomes resizeAspectFill.
    const Back back[] = {{QVariant(1), "resizeAspect"},   {QStringLiteral("1"), "resizeAspect"},
                         {QVariant(1.7), "resizeAspect"}, {QStringLiteral(" 1 photo"), "resizeAspect"},
                         {QVariant(0), "resizeAspectFill"}, {QVariant(2), "resizeAspectFill"},
                         {QVariant(), "resizeAspectFill"},  {QStringLiteral("fit"), "resizeAspectFill"}};
    for (const Back& b : back)
        EXPECT_EQ(T::reverseTransformedValue(b.value).toString(), QLatin1String(b.expected)) << b.value.toString().toStdString();
}

TEST(MRVKLN_PrintJob, MakesAndWritesNothing)
{
    EXPECT_FALSE(MRVKLN_PrintJob::convertToJob(QStringLiteral("anything")));
    MRVKLN_PrintJob job;
    // Stays false because the callback is not called at all, not even to report a failure.
    bool called = false;
    job.writeToURL(QUrl::fromLocalFile(QStringLiteral("/tmp/job")), [&](bool) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(job.pages().isEmpty());
}

} // namespace
