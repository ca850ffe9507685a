#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "Error.h"
#include "QAVO_RegisteredDefaults.h"
#include "StationPhotos.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace StationTest;

namespace {

class RenamingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        m_folder = freshFolder(QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name()));
        m_browser = std::make_unique<ImageBrowserViewControllerQV>();
    }

    QList<QAVO_ImageURLPtr> addPhotos(const QStringList& names)
    {
        QList<QAVO_ImageURLPtr> photos;
        for (const QString& name : names)
            photos.append(itemFor(makePhoto(m_folder, name)));
        m_browser->itemStore()->setCustomerName(QStringLiteral("A1"));
        m_browser->itemStore()->insertItems(photos);
        return photos;
    }

    QStringList files() const
    {
        QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

    QString m_folder;
    std::unique_ptr<ImageBrowserViewControllerQV> m_browser;
};

ImageBrowserItemStore::ItemList raw(const QList<QAVO_ImageURLPtr>& items)
{
    ImageBrowserItemStore::ItemList list;
    for (const QAVO_ImageURLPtr& item : items)
        list.append(item.get());
    return list;
}

} // namespace

TEST_F(RenamingTest, PrefixDropsItsTrailingUnderscores)
{
    EXPECT_EQ(ImageBrowserViewControllerQV::prefixedName(QStringLiteral("PARTY__"), QStringLiteral("A1_0001.jpg")),
              QStringLiteral("PARTY_A1_0001.jpg"));
    EXPECT_EQ(ImageBrowserViewControllerQV::prefixedName(QStringLiteral("PARTY"), QStringLiteral("A1_0001.jpg")),
              QStringLiteral("PARTY_A1_0001.jpg"));
    EXPECT_EQ(ImageBrowserViewControllerQV::prefixedName(QStringLiteral("___"), QStringLiteral("A1_0001.jpg")),
              QStringLiteral("_A1_0001.jpg"));
}

TEST_F(RenamingTest, RenamedItemsAreListedAndWhitelisted)
{
    const auto photos = addPhotos({QStringLiteral("A1_0001.jpg"), QStringLiteral("A1_0002.jpg")});
    photos[0]->setMarked(true);
    Error error;
    const auto renamed = m_browser->renameImages(
        raw(photos), [](const QAVO_ImageURL& item) { return ImageBrowserViewControllerQV::prefixedName(QStringLiteral("PARTY__"), item.URL().fileName()); },
        &error);
    EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
    EXPECT_EQ(files(), QStringList({"PARTY_A1_0001.jpg", "PARTY_A1_0002.jpg"}));
    ASSERT_EQ(renamed.size(), 2);
    EXPECT_TRUE(renamed[0]->marked());   // the new item takes over the old one's marks
    EXPECT_EQ(m_browser->imageItemsRenamed().size(), 2);
    EXPECT_TRUE(m_browser->itemStore()->imagesWhitelist().contains(renamed[1].get()));
}

TEST_F(RenamingTest, UnsafeOrTakenNamesLeaveTheFilesAlone)
{
    const auto photos = addPhotos({QStringLiteral("A1_0001.jpg"), QStringLiteral("A1_0002.jpg")});
    const QByteArray first = QavoTest::fileBytes(photos[0]->URL().toLocalFile());
    const QByteArray second = QavoTest::fileBytes(photos[1]->URL().toLocalFile());
    const QStringList refused = {QStringLiteral(".."), QStringLiteral("."), QStringLiteral(".x"), QStringLiteral("a/b"),
                                 QString(300, u'n'), QStringLiteral("tab\there"), QStringLiteral("A1_0002.jpg")};
    for (const QString& name : refused) {
        SCOPED_TRACE(name.left(20).toStdString());
        Error error;
        const auto renamed =
            m_browser->renameImages({photos[0].get()}, [&](const QAVO_ImageURL&) { return name; }, &error);
        EXPECT_TRUE(renamed.isEmpty());
        EXPECT_FALSE(error.isNull());
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("A1_0001.jpg")));
        EXPECT_EQ(files(), QStringList({"A1_0001.jpg", "A1_0002.jpg"}));
    }
    EXPECT_EQ(QavoTest::fileBytes(photos[0]->URL().toLocalFile()), first);
    EXPECT_EQ(QavoTest::fileBytes(photos[1]->URL().toLocalFile()), second);
    EXPECT_TRUE(m_browser->imageItemsRenamed().isEmpty());
    EXPECT_TRUE(m_browser->itemStore()->imagesWhitelist().isEmpty());
}

TEST_F(RenamingTest, BatchThatFailsPartWayPutsEveryNameBack)
{
    // The first is an extra item: its entry must stay as it was.
    QAVO_ImageURLPtr extra = itemFor(makePhoto(m_folder, QStringLiteral("A1_0001.jpg")));
    m_browser->itemStore()->insertExtraItem(extra);
    auto photos = addPhotos({QStringLiteral("A1_0002.jpg"), QStringLiteral("A1_0003.jpg"), QStringLiteral("A1_0004.jpg"),
                             QStringLiteral("A1_0005.jpg")});
    photos.prepend(extra);
    makeFile(m_folder, QStringLiteral("P_A1_0003.jpg"));   // the third target is taken
    const auto extraBefore = m_browser->imageItemsExtra();
    const QStringList before = files();

    Error error;
    const auto renamed = m_browser->renameImages(
        raw(photos), [](const QAVO_ImageURL& item) -> QString { return QStringLiteral("P_") + item.URL().fileName(); }, &error);
    EXPECT_TRUE(renamed.isEmpty());
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("A1_0003.jpg"))) << error.localizedDescription().toStdString();
    EXPECT_EQ(m_browser->imageItemsExtra().keys(), extraBefore.keys());
    EXPECT_TRUE(m_browser->imageItemsRenamed().isEmpty());
    EXPECT_TRUE(m_browser->itemStore()->imagesWhitelist().isEmpty());
}
