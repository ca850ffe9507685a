// The default preview template's two pop-ups: lists and indices derived from the stored keys (one
// turn later, never written back), the "Last Used Value" fallbacks, and the choices stored.
#include "QAVO_PreviewTemplateChoice.h"

#include "FileObjectViewController.h"

#include "SpinUntil.h"

#include "Defaults.h"

#include <QComboBox>

#include <gtest/gtest.h>

namespace {

QUrl file(const char* path)
{
    return QUrl::fromLocalFile(QLatin1String(path));
}

} // namespace

class PreviewTemplateChoice : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().removeObjectForKey(FileObjectViewController::kDefaultSubfolderKey);
        Defaults::standard().removeObjectForKey(FileObjectViewController::kDefaultFilenameKey);
        choice.setSubfoldersInTemplatesPreview({file("/t/Weddings/"), file("/t/Sports")});
        choice.setTemplatesPreview({file("/t/Weddings/b10.xml"), file("/t/Weddings/B2.xml"), file("/t/Weddings/old/a.xml"),
                                    file("/t/Sports/b10.xml"), file("/t/Sports/team.xml")});
    }
    bool published()
    {
        spinFor(30);
        return true;
    }
    QAVO_PreviewTemplateChoice choice;
};

TEST_F(PreviewTemplateChoice, WithoutStoredKeysBothFallBackToLastUsedValue)
{
    ASSERT_TRUE(published());
    EXPECT_EQ(choice.valuesPopupTemplateCategories(), QStringList({"Weddings", "Sports", "-", "Last Used Value"}));
    EXPECT_EQ(choice.indexSelectedDefaultPreviewTemplateCategory(), 3);
    // All categories, each name once, numbers by value, case ignored.
    EXPECT_EQ(choice.valuesPopupTemplates(), QStringList({"a.xml", "B2.xml", "b10.xml", "team.xml", "-", "Last Used Value"}));
    EXPECT_EQ(choice.indexSelectedDefaultPreviewTemplate(), 5);
    // Nothing was written back.
    EXPECT_FALSE(Defaults::standard().objectForKey(FileObjectViewController::kDefaultFilenameKey).isValid());
}

TEST_F(PreviewTemplateChoice, ACategoryOffersOnlyItsOwnTemplatesAndChoicesAreStored)
{
    choice.chooseCategory(0);
    ASSERT_TRUE(published());
    EXPECT_EQ(Defaults::standard().urlForKey(FileObjectViewController::kDefaultSubfolderKey), file("/t/Weddings/"));
    EXPECT_EQ(choice.indexSelectedDefaultPreviewTemplateCategory(), 0);
    EXPECT_EQ(choice.valuesPopupTemplates(), QStringList({"B2.xml", "b10.xml", "-", "Last Used Value"}));
    choice.chooseTemplate(1);
    ASSERT_TRUE(published());
    EXPECT_EQ(Defaults::standard().stringForKey(FileObjectViewController::kDefaultFilenameKey), QStringLiteral("b10.xml"));
    EXPECT_EQ(choice.indexSelectedDefaultPreviewTemplate(), 1);

    // "Last Used Value" is stored as text for the file, and removes the category.
    choice.chooseTemplate(3);
    EXPECT_EQ(Defaults::standard().stringForKey(FileObjectViewController::kDefaultFilenameKey), QStringLiteral("Last Used Value"));
    choice.chooseCategory(3);
    EXPECT_FALSE(Defaults::standard().objectForKey(FileObjectViewController::kDefaultSubfolderKey).isValid());

    // A category folder that disappears falls back, while the stored key stays.
    choice.chooseCategory(1);
    choice.setSubfoldersInTemplatesPreview({file("/t/Weddings/")});
    ASSERT_TRUE(published());
    EXPECT_EQ(choice.indexSelectedDefaultPreviewTemplateCategory(), 2);
    EXPECT_EQ(Defaults::standard().urlForKey(FileObjectViewController::kDefaultSubfolderKey), file("/t/Sports"));
}

TEST_F(PreviewTemplateChoice, TwoChoicesFollowEachOtherAndTheirPopupsShowSeparators)
{
    QAVO_PreviewTemplateChoice other;
    other.setSubfoldersInTemplatesPreview(choice.subfoldersInTemplatesPreview());
    other.setTemplatesPreview(choice.templatesPreview());
    QComboBox category;
    QComboBox templates;
    other.attach(&category, &templates);
    choice.chooseCategory(1);
    choice.chooseTemplate(1);
    ASSERT_TRUE(published());
    EXPECT_EQ(other.indexSelectedDefaultPreviewTemplateCategory(), 1);
    EXPECT_EQ(other.valuesPopupTemplates(), QStringList({"b10.xml", "team.xml", "-", "Last Used Value"}));
    EXPECT_EQ(templates.currentIndex(), 1);
    EXPECT_EQ(category.currentText(), QStringLiteral("Sports"));
    EXPECT_EQ(templates.count(), 4);
    // The "-" entry is a separator that cannot be chosen.
    EXPECT_TRUE(templates.itemText(2).isEmpty());
    EXPECT_FALSE(templates.model()->flags(templates.model()->index(2, 0)) & Qt::ItemIsSelectable);
}
