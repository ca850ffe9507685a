// The operations tab: the base-name pop-up, the layout buttons, the alternate preview template and
// the disabled template pickers.
#include "QAVO_prefsOperationsWindow.h"

#include "PrefsTestSupport.h"

#include "ControlSnapshot.h"

#include "PartialPathControl.h"

#include "Defaults.h"

#include <QAbstractButton>
#include <QDir>
#include <QComboBox>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

using prefstest::ShownTab;

TEST(PrefsOperationsWindow, BaseNamePopupFollowsTheStoredModeAndStoresTheChoice)
{
    const struct
    {
        qint64 mode;
        int index;
    } cases[] = {{1, 0}, {3, 1}, {2, 3}, {0, 0}, {7, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(QAVO_prefsOperationsWindow::popupBasenameSelectedIndexForMode(c.mode), c.index) << c.mode;

    Defaults::standard().setInteger(QAVO_prefsOperationsWindow::kBaseNameModeKey, 2);
    ShownTab<QAVO_prefsOperationsWindow> shown;
    QComboBox* popup = shown.tab->popupBasenameForPhotos();
    EXPECT_EQ(popup->currentIndex(), 3);
    EXPECT_EQ(popup->itemData(3).toString(), QStringLiteral("customString"));
    EXPECT_FALSE(popup->model()->flags(popup->model()->index(2, 0)) & Qt::ItemIsSelectable);
    shown.tab->setSelectedMode(1);
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_prefsOperationsWindow::kBaseNameModeKey), 3);
    EXPECT_EQ(popup->currentIndex(), 1);
    shown.tab->setSelectedMode(0);
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_prefsOperationsWindow::kBaseNameModeKey), 1);
    EXPECT_FALSE(saveControlSnapshot(shown.window.get(), QStringLiteral("QAVO_prefsOperationsWindow")).isEmpty());
}

TEST(PrefsOperationsWindow, LayoutButtonsFollowTheSettingHoweverItChanges)
{
    ShownTab<QAVO_prefsOperationsWindow> shown;
    auto* mode0 = shown.tab->findChild<QAbstractButton*>(QStringLiteral("buttonLayoutMode0"));
    auto* mode1 = shown.tab->findChild<QAbstractButton*>(QStringLiteral("buttonLayoutMode1"));
    ASSERT_TRUE(mode0 && mode1);
    Defaults::standard().setInteger(QAVO_prefsOperationsWindow::kLayoutModeKey, 0);
    EXPECT_TRUE(mode0->isChecked());
    EXPECT_FALSE(mode1->isChecked());
    mode1->click();
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_prefsOperationsWindow::kLayoutModeKey), 1);
    EXPECT_FALSE(mode0->isChecked());
    EXPECT_TRUE(mode1->isChecked());
}

TEST(PrefsOperationsWindow, AlternateTemplateTakesOnlyXmlThatLoadsAsATemplate)
{
    Defaults::standard().removeObjectForKey(QAVO_prefsOperationsWindow::kAlternatePreviewTemplateKey);
    ShownTab<QAVO_prefsOperationsWindow> shown;
    EXPECT_EQ(shown.tab->pathControlAlternateTemplate()->placeholderString(), QStringLiteral("None (Double-click to Set)"));
    EXPECT_EQ(shown.tab->pathControlAlternateTemplate()->maxComponentCount(), 3u);
    const auto write = [](const QString& name, const QByteArray& bytes) {
        const QString path = QDir::temp().filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return QUrl::fromLocalFile(path);
    };
    for (const QUrl& refused : {write(QStringLiteral("notes.txt"), "hello"), write(QStringLiteral("broken.xml"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11)),
                                QUrl(QStringLiteral("https://example.com/t.xml"))}) {
        EXPECT_FALSE(shown.tab->acceptAlternatePreviewTemplate(refused)) << refused.toString().toStdString();
        EXPECT_FALSE(Defaults::standard().objectForKey(QAVO_prefsOperationsWindow::kAlternatePreviewTemplateKey).isValid());
    }
    const QUrl good = write(QStringLiteral("alternate.xml"),
                            R"(<?xml version="1.0" encoding="UTF-8"?><data type="QAVO_Template" version="1.0" name="Alt"></data>)");
    EXPECT_TRUE(shown.tab->acceptAlternatePreviewTemplate(good));
    EXPECT_EQ(Defaults::standard().urlForKey(QAVO_prefsOperationsWindow::kAlternatePreviewTemplateKey), good);
    EXPECT_EQ(shown.tab->pathControlAlternateTemplate()->objectValue(), good);

    // The two pickers wait for the template lists, and say so.
    for (const char* name : {"chooseTemplateAlternate", "chooseTemplateSlideshow"}) {
        auto* button = shown.tab->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_TRUE(button) << name;
        EXPECT_FALSE(button->isEnabled());
        EXPECT_FALSE(button->toolTip().isEmpty());
    }
}
