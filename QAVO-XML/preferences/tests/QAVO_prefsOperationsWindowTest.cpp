// The operations tab: the base-name pop-up, the layout buttons, the alternate preview template and
// the template pickers.
#include "QAVO_prefsOperationsWindow.h"

#include "PrefsTestSupport.h"

#include "ControlSnapshot.h"

#include "PartialPathControl.h"
#include "PreviewTemplatesList.h"
#include "QAVO.h"
#include "QAVO_DocumentListModel.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateCategories.h"
#include "SpinUntil.h"

#include "Defaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTableView>
#include <QPointer>
#include <QTest>
#include <QDir>
#include <QComboBox>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

using prefstest::ShownTab;

// The mapping from stored mode to pop-up row is checked first as a plain static function, then
// through a shown tab in both directions: a stored mode selects a row, and a chosen row stores its
// mode.
TEST(PrefsOperationsWindow, BaseNamePopupFollowsTheStoredModeAndStoresTheChoice)
{
    // Modes and rows are numbered differently: mode 3 is row 1 and mode 2 is row 3. Mode 0 lands
    // on row 0 just as mode 1 does, and 7, which has no special case, comes back as 7. Modes
    // already stored depend on this table.
    const struct
    {
        qint64 mode;
        int index;
    } cases[] = {{1, 0}, {3, 1}, {2, 3}, {0, 0}, {7, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(QAVO_prefsOperationsWindow::popupBasenameSelectedIndexForMode(c.mode), c.index) << c.mode;

    // Stored before the tab is made, so the row checked below comes from loading the setting and
    // not from reacting to a change.
    Defaults::standard().setInteger(QAVO_prefsOperationsWindow::kBaseNameModeKey, 2);
    ShownTab<QAVO_prefsOperationsWindow> shown;
    QComboBox* popup = shown.tab->popupBasenameForPhotos();
    EXPECT_EQ(popup->currentIndex(), 3);
    EXPECT_EQ(popup->itemData(3).toString(), QStringLiteral("customString"));
    // Row 2 cannot be selected, and no mode in the table above leads to it.
    EXPECT_FALSE(popup->model()->flags(popup->model()->index(2, 0)) & Qt::ItemIsSelectable);
    // The argument is a row, not a stored mode: row 1 stores mode 3, and row 0 further down stores
    // mode 1.
    shown.tab->setSelectedMode(1);
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_prefsOperationsWindow::kBaseNameModeKey), 3);
    EXPECT_EQ(popup->currentIndex(), 1);
    shown.tab->setSelectedMode(0);
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_prefsOperationsWindow::kBaseNameModeKey), 1);
    EXPECT_FALSE(saveControlSnapshot(shown.window.get(), QStringLiteral("QAVO_prefsOperationsWindow")).isEmpty());
}

// Covers both ways the setting can change while the tab is open: written directly to the defaults,
// and through a click on a button.
TEST(PrefsOperationsWindow, LayoutButtonsFollowTheSettingHoweverItChanges)
{
    ShownTab<QAVO_prefsOperationsWindow> shown;
    auto* mode0 = shown.tab->findChild<QAbstractButton*>(QStringLiteral("buttonLayoutMode0"));
    auto* mode1 = shown.tab->findChild<QAbstractButton*>(QStringLiteral("buttonLayoutMode1"));
    ASSERT_TRUE(mode0 && mode1);
    // No events are processed between this write and the checks, so the buttons have to follow the
    // change at once, not on a later turn of the event loop.
    Defaults::standard().setInteger(QAVO_prefsOperationsWindow::kLayoutModeKey, 0);
    EXPECT_TRUE(mode0->isChecked());
    EXPECT_FALSE(mode1->isChecked());
    // The click has to store the mode as well as move the check mark, and the other button must
    // give its mark up.
    mode1->click();
    EXPECT_EQ(Defaults::standard().integerForKey(QAVO_prefsOperationsWindow::kLayoutModeKey), 1);
    EXPECT_FALSE(mode0->isChecked());
    EXPECT_TRUE(mode1->isChecked());
}

// The refused URLs come before the good one, while the key is still absent, so a refusal that
// stored something anyway would show up as a valid value.
TEST(PrefsOperationsWindow, AlternateTemplateTakesOnlyXmlThatLoadsAsATemplate)
{
    // A value left from an earlier run would hide the placeholder and make the checks for an
    // absent key fail.
    Defaults::standard().removeObjectForKey(QAVO_prefsOperationsWindow::kAlternatePreviewTemplateKey);
    ShownTab<QAVO_prefsOperationsWindow> shown;
    EXPECT_EQ(shown.tab->pathControlAlternateTemplate()->placeholderString(), QStringLiteral("None (Double-click to Set)"));
    EXPECT_EQ(shown.tab->pathControlAlternateTemplate()->maxComponentCount(), 3u);
    // Writes a file into the temporary folder, replacing one left from an earlier run, and returns
    // its URL. The QFile closes when the lambda returns, so the bytes are on disk before the tab
    // reads them.
    const auto write = [](const QString& name, const QByteArray& bytes) {
        const QString path = QDir::temp().filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return QUrl::fromLocalFile(path);
    };
    // Three reasons to refuse: a file that is not XML by name, one named .xml whose bytes are not
    // XML, and a URL that is not a local file. The explicit length 11 keeps the three zero bytes
    // at the end; without it the array would stop at the first of them, after 8 bytes.
    for (const QUrl& refused : {write(QStringLiteral("notes.txt"), "hello"), write(QStringLiteral("broken.xml"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11)),
                                QUrl(QStringLiteral("https://example.com/t.xml"))}) {
        EXPECT_FALSE(shown.tab->acceptAlternatePreviewTemplate(refused)) << refused.toString().toStdString();
        EXPECT_FALSE(Defaults::standard().objectForKey(QAVO_prefsOperationsWindow::kAlternatePreviewTemplateKey).isValid());
    }
    const QUrl good = write(QStringLiteral("alternate.xml"),
                            R"(<?xml version="1.0" encoding="UTF-8"?><data type="QAVO_Template" version="1.0" name="Alt"></data>)");
    // Acceptance has two effects, both checked: the URL is stored under the key, and the path
    // control shows the same URL.
    EXPECT_TRUE(shown.tab->acceptAlternatePreviewTemplate(good));
    EXPECT_EQ(Defaults::standard().urlForKey(QAVO_prefsOperationsWindow::kAlternatePreviewTemplateKey), good);
    EXPECT_EQ(shown.tab->pathControlAlternateTemplate()->objectValue(), good);
}

// Both pickers run through the same three openings of the list: choose a template with Return,
// press Return with nothing selected, and press Delete. Each opening relies on the setting the one
// before it left behind.
TEST(PrefsOperationsWindow, TemplatePickersChooseFromThePreviewTemplatesListAndDeleteChoosesNone)
{
    // The template catalogue makes templates as the running station does.
    QAVO_XML_object::setTemplateMaker([](const QUrl& url) -> QAVO_XML_objectPtr { return QAVO_Template::instanceWithXMLObject(url); });
    // A subfolder of its own keeps other templates out, so the list can be narrowed to exactly one
    // row. cleanPath drops a trailing slash before the name is appended.
    const QString folder = QDir::cleanPath(QAVO::qavoDirectoryTemplatesPreviewTemplates().toLocalFile()) + QStringLiteral("/Pickers");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/chosen.xml");
    {
        // The inner block closes the file, and so flushes it, before the list looks for templates.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"(<?xml version="1.0" encoding="UTF-8"?><data type="QAVO_Template" version="1.0"><layout size="{600, 400}"/></data>)");
    }
    const QUrl chosen = QUrl::fromLocalFile(path);
    // Ties a button's object name to the defaults key its choice is stored under.
    struct Case
    {
        const char* button;
        QString key;
    };
    for (const Case& c : {Case{"chooseTemplateAlternate", QAVO_prefsOperationsWindow::kAlternatePreviewTemplateKey},
                          Case{"chooseTemplateSlideshow", QAVO_prefsOperationsWindow::kTemplateSlideshowKey}}) {
        // Starting without a value means the later wait for the chosen URL can only be met by this
        // pass's own choice.
        Defaults::standard().removeObjectForKey(c.key);
        ShownTab<QAVO_prefsOperationsWindow> shown;
        auto* button = shown.tab->findChild<QPushButton*>(QLatin1String(c.button));
        ASSERT_TRUE(button) << c.button;
        EXPECT_TRUE(button->isEnabled());

        // The list the click opens: visible, and none of those made before (a closed one may linger
        // until it is deleted).
        QList<QPointer<PreviewTemplatesList>> opened;
        // Clicks the button and returns the list that appears, or null if none does in time, so
        // callers assert the result. Each list is remembered and skipped next time. Remembering
        // them as QPointers matters: a deleted list's entry becomes null, so a new list made at
        // the same address is not mistaken for the old one.
        const auto openList = [&] {
            button->click();
            PreviewTemplatesList* list = nullptr;
            spinUntil([&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    for (PreviewTemplatesList* found : top->findChildren<PreviewTemplatesList*>())
                        if (found->isVisible() && !opened.contains(QPointer<PreviewTemplatesList>(found)))
                            list = found;
                return list != nullptr;
            });
            opened.append(list);
            return list;
        };
        PreviewTemplatesList* list = openList();
        ASSERT_TRUE(list) << c.button;
        list->categories()->setIndexPopupTemplateCategory(QAVO_TemplateCategories::CategoryPreview);
        // Retried until it succeeds, since the folder may not be known to the categories yet when
        // the list has just opened.
        ASSERT_TRUE(spinUntil([&] { return list->categories()->chooseSubfolder(QUrl::fromLocalFile(folder)); }));
        // Waiting for exactly one row guarantees that row 0, selected below, is chosen.xml. On
        // failure the message gives the number of templates found, the rows before filtering and
        // the current folder, which tells a missing template from a wrong filter.
        ASSERT_TRUE(spinUntil([&] { return list->controller()->rowCount() == 1; }))
            << QAVO::allTemplatesInQavoDirectory().size() << " " << list->controller()->sourceModel()->rowCount() << " "
            << qPrintable(list->categories()->templateFolderCurrent().toLocalFile());
        if (std::string(c.button) == "chooseTemplateAlternate")
            EXPECT_FALSE(saveControlSnapshot(list->window(), QStringLiteral("PreviewTemplatesList")).isEmpty());
        list->tableView()->selectRow(0);
        // Return goes to the list widget itself, not to the table, and takes the selected row as
        // the choice.
        QTest::keyClick(list, Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return Defaults::standard().urlForKey(c.key) == chosen; })) << c.button;

        // Reopened, Return with no row selected closes the list without a template: the setting
        // stays as it was.
        const QPointer<PreviewTemplatesList> reopened(openList());
        ASSERT_TRUE(reopened);
        // The list may open with the template in use already selected; Return would then choose it
        // again and the case of no selection would go untested.
        reopened->tableView()->clearSelection();
        QTest::keyClick(reopened, Qt::Key_Return);
        // The closed list may be deleted or only hidden, so both count as closed. The QPointer
        // makes the first case readable without touching a dead object.
        ASSERT_TRUE(spinUntil([&] { return !reopened || !reopened->isVisible(); }));
        // Leaves time for a late write to arrive; checked at once, the setting would look
        // unchanged even if it were cleared a moment later.
        spinFor(100);
        EXPECT_EQ(Defaults::standard().urlForKey(c.key), chosen) << c.button;

        // Reopened on the template in use, Delete chooses none.
        list = openList();
        ASSERT_TRUE(list);
        // The reopened list must already know the stored template, with no row selected by the
        // test, before Delete is tried.
        ASSERT_TRUE(list->templateObject());
        EXPECT_EQ(list->templateObject()->documentURL(), chosen);
        QTest::keyClick(list, Qt::Key_Delete);
        // Choosing none removes the value altogether: the key has no valid object left, rather
        // than an empty URL.
        EXPECT_TRUE(spinUntil([&] { return !Defaults::standard().objectForKey(c.key).isValid(); })) << c.button;
    }
}
