// The package of a job's package entry: orientation suffix, catalogue copies and the folder scan.
#include "QAVO_PackageDocument.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test lays out package files and photos in a temporary folder and then asks
// packageWithDictionary for the package of a job's entry. The lookup first has to settle the PLU,
// adding a suffix for the photo's orientation, and then finds a package in the job's own folder,
// in a catalogue function or in the packages folder. The fixture builds the folders and entry()
// the dictionary, while this function supplies file text with a PLU and a name, so that a result
// can be traced to the file it came from.
QString packageText(const QString& plu, const QString& name)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<data type="QAVO_Package" version="1.0" name="%2" plucode="%1"><package><price>5</price></package></data>)").arg(plu, name);
}

// Creates missing folders and writes the file. A failed ASSERT here only leaves this helper, and
// the calling test goes on with the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (modified.isValid()) {
        // The file has to be open for its time to be set. It is opened again after the writing is
        // closed, so that flushing the content cannot replace the given time with the current one.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(modified, QFileDevice::FileModificationTime);
    }
}

// Every test gets its own temporary folder holding Job, with two photos under Images, and an empty
// Packages. The folder is deleted with the fixture, so nothing carries over between tests.
class PackageLookup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_job = m_dir.filePath(QStringLiteral("Job"));
        m_packages = m_dir.filePath(QStringLiteral("Packages"));
        QDir().mkpath(m_job + QStringLiteral("/Images"));
        QDir().mkpath(m_packages);
        // 10 wide and 20 high makes a portrait photo; the second has equal sides, which is the
        // edge case between the two orientations.
        QImage(10, 20, QImage::Format_RGB32).save(m_job + QStringLiteral("/Images/tall.png"));
        QImage(20, 20, QImage::Format_RGB32).save(m_job + QStringLiteral("/Images/square.png"));
    }

    // Builds an entry as a job has it: the PLU, the job's folder and, if given, a photo name under
    // key/image1. Without a photo there is no orientation to go by.
    QVariantMap entry(const QString& plu, const QString& image = {}) const
    {
        QVariantMap made = {{QStringLiteral("plucode"), plu}, {QStringLiteral("job"), m_job}};
        if (!image.isEmpty())
            made.insert(QStringLiteral("key"), QVariantMap{{QStringLiteral("image1"), image}});
        return made;
    }

    // No catalogue function, so a package can come only from the folders.
    QAVO_PackageDocument::Lookup folderOnly() const { return {nullptr, QUrl::fromLocalFile(m_packages)}; }

    QTemporaryDir m_dir;
    QString m_job;
    QString m_packages;
};

} // namespace

TEST_F(PackageLookup, APortraitPhotoFindsThePortraitPackageFirst)
{
    // The plain 4x6 lies at the top and 4x6PRT in a subfolder, so a scan that took the first near
    // match would answer the wrong one. It also shows that subfolders are searched.
    writeFile(m_packages + QStringLiteral("/a.xml"), packageText(QStringLiteral("4x6"), QStringLiteral("Plain")).toUtf8());
    writeFile(m_packages + QStringLiteral("/deeper/b.xml"), packageText(QStringLiteral("4x6PRT"), QStringLiteral("Tall")).toUtf8());
    writeFile(m_packages + QStringLiteral("/notes.txt"), "not a package");

    const auto tall = QAVO_PackageDocument::packageWithDictionary(entry(QStringLiteral("4x6"), QStringLiteral("tall.png")), folderOnly());
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->pluCode(), QStringLiteral("4x6PRT"));
    // The package found is told which job it is for.
    EXPECT_EQ(tall->urlJobContainer(), QUrl::fromLocalFile(m_job));
    // A square photo counts as landscape: there is no 4x6LS, so 4x6 is the fallback.
    const auto square = QAVO_PackageDocument::packageWithDictionary(entry(QStringLiteral("4x6"), QStringLiteral("square.png")), folderOnly());
    ASSERT_TRUE(square);
    EXPECT_EQ(square->pluCode(), QStringLiteral("4x6"));
    // An unknown PLU and an empty entry both give null rather than a default package.
    EXPECT_FALSE(QAVO_PackageDocument::packageWithDictionary(entry(QStringLiteral("8x10")), folderOnly()));
    EXPECT_FALSE(QAVO_PackageDocument::packageWithDictionary({}, folderOnly()));
}

TEST_F(PackageLookup, TheJobBundlesPackagesComeFirst)
{
    // Both folders hold a file of the same name and PLU; the package name is the one thing that
    // tells which was used.
    writeFile(m_packages + QStringLiteral("/a.xml"), packageText(QStringLiteral("5x7"), QStringLiteral("Station")).toUtf8());
    writeFile(m_job + QStringLiteral("/Packages/a.xml"), packageText(QStringLiteral("5x7"), QStringLiteral("Job's own")).toUtf8());
    const auto found = QAVO_PackageDocument::packageWithDictionary(entry(QStringLiteral("5x7")), folderOnly());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name(), QStringLiteral("Job's own"));
}

TEST_F(PackageLookup, ACataloguePackageIsAnsweredAsACopyOfItsOwn)
{
    // The catalogue below knows 4x6PRT but not 4x6, so an answer proves that it is asked for the
    // PLU with the suffix. The folder URL is empty and cannot supply one instead.
    const auto catalogued = QAVO_PackageDocument::withObject(packageText(QStringLiteral("4x6PRT"), QStringLiteral("Tall")));
    catalogued->parseXML({});
    catalogued->setQuantityMultiplier(1);
    // The lambda holds the catalogue package by reference, which is fine as long as lookup does
    // not outlive this test.
    const QAVO_PackageDocument::Lookup lookup = {[&](const QString& plu) -> QAVO_PackagePtr {
                                                     return plu == QLatin1String("4x6PRT") ? catalogued : nullptr;
                                                 },
                                                 {}};
    const auto forJob = QAVO_PackageDocument::packageWithDictionary(entry(QStringLiteral("4x6"), QStringLiteral("tall.png")), lookup);
    ASSERT_TRUE(forJob);
    // A different object must come back, because a job sets its own quantity on the package and
    // the catalogue's would otherwise change for later jobs: 5 on the copy leaves 1 on the
    // original.
    EXPECT_NE(forJob, catalogued);
    forJob->setQuantityMultiplier(5);
    EXPECT_EQ(catalogued->quantityMultiplier(), 1);

}

TEST_F(PackageLookup, AChangedFileIsReadAgainAndLinksOutOfTheFolderAreNotFollowed)
{
    const QString path = m_packages + QStringLiteral("/a.xml");
    // The time is set a minute back so that the second write gets a clearly different one, even
    // where file times are coarse. Both texts have the same length, so the file size would not
    // reveal the change.
    writeFile(path, packageText(QStringLiteral("OLD"), QStringLiteral("A")).toUtf8(), QDateTime::currentDateTime().addSecs(-60));
    // This lookup has to come before the rewrite: it gives the code the chance to remember the old
    // content, which must not be used afterwards.
    EXPECT_TRUE(QAVO_PackageDocument::packageWithDictionary(entry(QStringLiteral("OLD")), folderOnly()));
    writeFile(path, packageText(QStringLiteral("NEW"), QStringLiteral("A")).toUtf8());
    EXPECT_FALSE(QAVO_PackageDocument::packageWithDictionary(entry(QStringLiteral("OLD")), folderOnly()));
    EXPECT_TRUE(QAVO_PackageDocument::packageWithDictionary(entry(QStringLiteral("NEW")), folderOnly()));

    const QString outside = m_dir.filePath(QStringLiteral("outside.xml"));
    writeFile(outside, packageText(QStringLiteral("SECRET"), QStringLiteral("S")).toUtf8());
    ASSERT_TRUE(QFile::link(outside, m_packages + QStringLiteral("/link.xml")));
    // Two ways out of the folder: a link to the file itself, and a link to the parent folder
    // through which the same file could be reached as up/outside.xml. The second would also lead
    // back into Packages.
    ASSERT_TRUE(QFile::link(m_dir.path(), m_packages + QStringLiteral("/up")));
    EXPECT_FALSE(QAVO_PackageDocument::packageWithDictionary(entry(QStringLiteral("SECRET")), folderOnly()));
}
