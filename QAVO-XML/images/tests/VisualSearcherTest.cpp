/*
 * Runs VisualSearcher against real photo files in a temporary folder, with a fake browser and a
 * fake date popover around it, and checks loading, sorting, filtering, layout and handing photos
 * to the browser. A test writes its photos first, then builds a searcher, because setting the
 * folder loads the list at once. Creation dates come from a table in the fixture, through a reader
 * installed on VisualSearcher as a whole, so SetUp and TearDown must stay a pair. Reloads, alerts
 * and dialogs come later through the event loop, so the tests spin it until the result shows, or
 * for a fixed time to prove that nothing comes.
 */
#include "VisualSearcher.h"

#include "ControlSnapshot.h"
#include "Defaults.h"
#include "FindCustomerByDate.h"
#include "FakeImageBrowser.h"
#include "MRVKLN_DateSlider.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "SpinUntil.h"
#include "VisibleDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using K = MRVKLN_NSObjectOpenSave;

// The zero point of the test dates. It is fixed and in UTC, so the expected values do not depend
// on the machine's clock or time zone.
const QDateTime kT0(QDate(2026, 6, 1), QTime(10, 0), Qt::UTC);

// The date-range popover as the station makes it: a date slider and two pickers.
class FakeFindCustomerByDate : public FindCustomerByDate
{
    Q_OBJECT
public:
    // Q_INVOKABLE lets the popover be constructed from its meta-object alone, which is how
    // FakeBrowser names it. The slider and pickers are children of the popover and are deleted
    // with it.
    Q_INVOKABLE explicit FakeFindCustomerByDate(QWidget* parent = nullptr)
        : FindCustomerByDate(parent)
        , m_slider(new MRVKLN_DateSlider(this))
        , m_picker1(new QDateTimeEdit(this))
        , m_picker2(new QDateTimeEdit(this))
    {
        // The test does not create the popover itself, so the newest instance leaves its address
        // here. The QPointer turns null when that popover is deleted, so a test must check it
        // before use.
        last = this;
    }
    MRVKLN_DateSlider* dateSlider() const override { return m_slider; }
    QDateTimeEdit* picker1() const override { return m_picker1; }
    QDateTimeEdit* picker2() const override { return m_picker2; }
    // Keeps the callback instead of wiring it to the controls, so a test can move the slider first
    // and then fire the action as often as it wants.
    void setActionBlock(std::function<void()> block) override { action = std::move(block); }

    static inline QPointer<FakeFindCustomerByDate> last;
    std::function<void()> action;

private:
    MRVKLN_DateSlider* m_slider;
    QDateTimeEdit* m_picker1;
    QDateTimeEdit* m_picker2;
};

// A photo of one flat colour with its name written on it, so the grid's picture can be read by eye.
void writePhoto(const QString& path, const QColor& colour)
{
    // The painter must end before the picture is saved, since it works on the same image. The file
    // type follows from the path's extension. A failed save ends just this function and marks the
    // test failed; the caller carries on.
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(colour);
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(28);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, QFileInfo(path).completeBaseName());
    painter.end();
    ASSERT_TRUE(picture.save(path));
}

// A folder of photos whose creation dates the test decides (minutes after kT0 by file name;
// names missing from the table have none).
// The browser of these tests, with the date-range popover above.
class FakeBrowser : public FakeImageBrowser
{
public:
    // Hands over the class rather than an object: the popover is built from this meta-object when
    // the date filter is opened.
    FakeBrowser() { dateRangeScene = &FakeFindCustomerByDate::staticMetaObject; }
};

// Gives a test its own photo folder, a table of creation dates and the helpers to fill both. The
// folder and its files are removed with the fixture.
class VisualSearcherTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // With both keys absent the searcher uses its own 3 rows by 4 columns. A test may leave
        // other values behind, so they are cleared before the test, not after it.
        Defaults::standard().removeObjectForKey(VisualSearcher::kPrefVisualSearchCountRowsKey);
        Defaults::standard().removeObjectForKey(VisualSearcher::kPrefVisualSearchCountColumnsKey);
        // The reader looks dates up by bare file name and returns an invalid QDateTime for a name
        // missing from the table. A table value of 10 becomes kT0 plus 600 seconds. The lambda
        // holds the fixture's address, so it must not outlive the fixture.
        VisualSearcher::setCreationDateReader([this](const QAVO_ImageURL& item) -> QDateTime {
            const auto found = m_minutes.find(item.URL().fileName());
            return found == m_minutes.end() ? QDateTime() : kT0.addSecs(found->second * 60);
        });
    }
    void TearDown() override
    {
        // The reader and the limit are static and would carry over into the next test. An empty
        // reader lets go of this fixture, and 0 brings back the built-in limit.
        VisualSearcher::setCreationDateReader({});
        VisualSearcher::setMaxImageItems(0);
    }

    QUrl folder() const { return QUrl::fromLocalFile(m_dir.path()); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(m_dir.filePath(name)); }
    // Writes the photo and, if minutes are given, its date. The table key drops the subfolder, so
    // "sub/f_1.jpg" is stored as "f_1.jpg"; two dated photos with the same name in different
    // subfolders would share one date. A subfolder must exist before the call.
    void addPhoto(const QString& name, std::optional<int> minutes, const QColor& colour = QColor(60, 90, 140))
    {
        writePhoto(m_dir.filePath(name), colour);
        if (minutes)
            m_minutes[QFileInfo(name).fileName()] = *minutes;
    }
    static QStringList names(const QList<QAVO_ImageURLPtr>& items)
    {
        QStringList names;
        for (const QAVO_ImageURLPtr& item : items)
            names.append(item->URL().fileName());
        return names;
    }
    static QStringList names(const QList<QUrl>& urls)
    {
        QStringList names;
        for (const QUrl& url : urls)
            names.append(url.fileName());
        return names;
    }
    // The searcher as the browser's configure step leaves it (not shown: no folder panel).
    std::unique_ptr<VisualSearcher> makeSearcher(FakeBrowser* browser)
    {
        // The folder is set last, once the view and the browser are in place, because that call
        // fills the list. The browser is passed as a plain pointer, so the tests declare it before
        // the searcher and it is destroyed after it.
        auto searcher = std::make_unique<VisualSearcher>();
        searcher->loadViewIfNeeded();
        searcher->setIbvc(browser);
        searcher->setUrlDirectory(folder());
        return searcher;
    }

    QTemporaryDir m_dir;
    std::map<QString, int> m_minutes;
};

// Returns the first visible message box, so it tells nothing apart if two are open. A test has to
// close its alert before the next one is awaited.
QMessageBox* visibleAlert()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

// The result of the wait is not used: if no alert comes in time, the second look returns null and
// the caller's assertion reports it.
QMessageBox* openAlert()
{
    spinUntil([] { return visibleAlert() != nullptr; });
    return visibleAlert();
}

// No alert comes up (given a moment to come).
bool noAlert()
{
    // The event loop has to run before the check, as an alert that is shown later would otherwise
    // be missed.
    spinFor(100);
    return visibleAlert() == nullptr;
}

} // namespace

// The customer is what stands before the first underscore, hyphen or dot: "Jones-Family_12.jpg"
// gives "Jones" and "Lee.Family_3.jpg" gives "Lee". A name without a separator is taken whole, and
// one that starts with a separator gives an empty customer. Digits count as a name, as in "0042".
TEST(VisualSearcher, CustomerNameComesFromTheFileName)
{
    struct Case
    {
        const char* file;
        const char* customer;
    };
    const Case cases[] = {
        {"Smith_0003.jpg", "Smith"},   {"Jones-Family_12.jpg", "Jones"}, {"0042_7.jpg", "0042"},
        {"_12.jpg", ""},               {"Müller_2.JPG", "Müller"},       {"Lee.Family_3.jpg", "Lee"},
        {"Brown_Session_2.png", "Brown"}, {"Ng_12_a.jpg", "Ng"},         {"Kim", "Kim"},
        {".hidden_4.jpg", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VisualSearcher::customerNameForFileName(QString::fromUtf8(c.file)), QString::fromUtf8(c.customer)) << c.file;
}

TEST(VisualSearcher, ItemSizeSharesTheVisibleFrame)
{
    struct Case
    {
        std::optional<QSizeF> frame;
        double extra;
        qint64 rows, columns;
        QSizeF size;
    };
    // Expected width is (frame width - 40) / columns - 40: 1000 / 4 - 40 = 210. Expected height is
    // (frame height - 30 - extra) / rows - extra: 369 / 3 - 1 = 122, or 349 / 3 - 21 when extra is
    // 21. A missing frame counts as 0 by 0, and the result is then negative rather than clamped,
    // with a width of -40 / 4 - 40 = -50. Negative row counts are treated like 0.
    const Case cases[] = {
        {QSizeF(1040, 400), 1, 3, 4, QSizeF(210, 122)},
        {QSizeF(1040, 400), 1, 0, 0, QSizeF(960, 368)},     // 0 counts as 1
        {QSizeF(1040, 400), 1, -2, 4, QSizeF(210, 368)},
        {QSizeF(1040, 400), 21, 3, 4, QSizeF(210, 349.0 / 3 - 21)},     // an overlay scroller's room
        {std::nullopt, 1, 3, 4, QSizeF(-50, -31.0 / 3 - 1)},
    };
    for (const Case& c : cases) {
        const QSizeF size = VisualSearcher::itemSizeFor(c.frame, c.extra, c.rows, c.columns);
        EXPECT_DOUBLE_EQ(size.width(), c.size.width()) << c.rows << "x" << c.columns;
        EXPECT_DOUBLE_EQ(size.height(), c.size.height()) << c.rows << "x" << c.columns;
    }
}

TEST_F(VisualSearcherTest, GridOfThreeByFourAsksSquareThumbnailsOfTheLargerSide)
{
    for (int i = 1; i <= 20; ++i)
        addPhoto(QStringLiteral("Smith_%1.jpg").arg(i, 2, 10, QLatin1Char('0')), i);
    FakeBrowser browser;
    auto searcher = makeSearcher(&browser);
    EXPECT_EQ(searcher->qavoPreviewerModeCountRows(), 3);
    EXPECT_EQ(searcher->qavoPreviewerModeCountColumns(), 4);
    // The viewport is sized before the reload, since the item size and the number of views both
    // follow from it.
    searcher->collectionView()->viewport()->resize(1040, 400);
    searcher->reloadData();

    EXPECT_EQ(searcher->sizeForItemAtIndex(0), QSizeF(210, 122));
    // Four items a row; the rows in sight (three and a part of the fourth) have views, the rest none.
    const QList<QWidget*> views = searcher->visibleItems();
    // At 122 high, a 400 high viewport holds 3.3 rows. The part row counts, so 4 rows of 4 items
    // make 16 views out of 20 photos.
    ASSERT_EQ(views.size(), 16);
    EXPECT_EQ(views.first()->size(), QSize(210, 122));
    // The room left in a row (1040 - 23 - 4 x 210) goes evenly between its items.
    EXPECT_EQ(views.at(5)->pos(), QPoint(210 + 59, 122));
    // The three gaps are (1040 - 23 - 840) / 3 = 59 wide, so the last item of a row ends flush
    // with the usable width. The further - 1 is there because QRect::right() is the last pixel
    // inside the rectangle.
    EXPECT_EQ(views.at(7)->geometry().right(), 1040 - 23 - 1);
    const QList<QAVO_ImageURLPtr> items = searcher->imageItems();
    for (int i = 0; i < items.size(); ++i)
        EXPECT_EQ(items.at(i)->thumbnailPreferredSize(), i < 16 ? QSizeF(210, 210) : QSizeF(0, 0)) << i;
}

TEST_F(VisualSearcherTest, RowsAndColumnsComeFromTheirDefaultsAndGoBack)
{
    // Stored before the searcher exists, so its starting values must come from the defaults. The 0
    // is reported back unchanged and counts as 1 only when the item size is worked out.
    Defaults::standard().setInteger(VisualSearcher::kPrefVisualSearchCountRowsKey, 0);
    Defaults::standard().setInteger(VisualSearcher::kPrefVisualSearchCountColumnsKey, 2);
    VisualSearcher searcher;
    searcher.loadViewIfNeeded();
    EXPECT_EQ(searcher.qavoPreviewerModeCountRows(), 0);
    EXPECT_EQ(searcher.qavoPreviewerModeCountColumns(), 2);
    searcher.collectionView()->viewport()->resize(1040, 400);
    // The size does not depend on a valid index: -1 gets the common size, (1040 - 40) / 2 - 40 =
    // 460 wide and 400 - 31 - 1 = 368 high.
    EXPECT_EQ(searcher.sizeForItemAtIndex(-1), QSizeF(460, 368));

    searcher.setQavoPreviewerModeCountRows(5);
    searcher.setQavoPreviewerModeCountColumns(6);
    EXPECT_EQ(Defaults::standard().integerForKey(VisualSearcher::kPrefVisualSearchCountRowsKey), 5);
    EXPECT_EQ(Defaults::standard().integerForKey(VisualSearcher::kPrefVisualSearchCountColumnsKey), 6);
    // The controls of the scene follow, and write through the same setters.
    auto* columns = searcher.findChild<QSpinBox*>(QStringLiteral("columns"));
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(columns->value(), 6);
    // Changing the spin box from code emits the same signal as a user's change, so this covers the
    // way from the control to the stored default.
    columns->setValue(3);
    EXPECT_EQ(Defaults::standard().integerForKey(VisualSearcher::kPrefVisualSearchCountColumnsKey), 3);
}

TEST_F(VisualSearcherTest, PhotosLoadOldestFirstAndTheLaterFoundFirstAmongEquals)
{
    addPhoto(QStringLiteral("a_1.jpg"), 30);
    addPhoto(QStringLiteral("b_1.jpg"), 10);
    addPhoto(QStringLiteral("c_1.jpg"), 20);
    addPhoto(QStringLiteral("d_1.jpg"), 10);   // found after b, same date: stands in front of it
    // Its date is earlier than the others, so if hidden files were let in, both the order and
    // dateRangeMin below would change.
    addPhoto(QStringLiteral(".e_1.jpg"), 5);   // hidden
    QFile notes(m_dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a photo");
    notes.close();
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("sub")));
    addPhoto(QStringLiteral("sub/f_1.jpg"), 25);

    FakeBrowser browser;
    auto searcher = makeSearcher(&browser);
    // By minutes the order is 10, 10, 20, 25, 30. The photo in the subfolder takes its place by
    // date among the others, and the text file is left out.
    EXPECT_EQ(names(searcher->imageItems()), (QStringList{"d_1.jpg", "b_1.jpg", "c_1.jpg", "f_1.jpg", "a_1.jpg"}));
    EXPECT_EQ(searcher->countOfImageItems(), 5u);
    // The range spans the loaded photos, from minute 10 (600 seconds) to minute 30 (1800 seconds).
    // The chosen start and end begin at these limits, so nothing is filtered and the title gives a
    // plain count.
    EXPECT_EQ(searcher->dateRangeMin(), kT0.addSecs(600));
    EXPECT_EQ(searcher->dateRangeMax(), kT0.addSecs(1800));
    EXPECT_EQ(searcher->dateRangeStart(), searcher->dateRangeMin());
    EXPECT_EQ(searcher->dateRangeEnd(), searcher->dateRangeMax());
    EXPECT_EQ(searcher->titleOfWindow(), QStringLiteral("5 images"));
}

TEST_F(VisualSearcherTest, AFolderWithoutPhotosSwitchesTheDateFilterOff)
{
    FakeBrowser browser;
    auto searcher = makeSearcher(&browser);
    EXPECT_TRUE(searcher->imageItems().isEmpty());
    // With no photo to take dates from, start and end are invalid and there is no date predicate
    // at all. The minimum still holds a valid date, the slider's reference date.
    EXPECT_FALSE(searcher->dateRangeStart().isValid());
    EXPECT_FALSE(searcher->dateRangeEnd().isValid());
    EXPECT_FALSE(searcher->predicateDateRange());
    EXPECT_EQ(searcher->dateRangeMin(), MRVKLN_DateSlider::referenceDate());
    EXPECT_EQ(searcher->titleOfWindow(), QStringLiteral("0 images"));
}

TEST_F(VisualSearcherTest, DateFilterIncludesItsBounds)
{
    addPhoto(QStringLiteral("a_1.jpg"), 0);
    addPhoto(QStringLiteral("b_1.jpg"), 10);
    addPhoto(QStringLiteral("c_1.jpg"), 20);
    addPhoto(QStringLiteral("d_1.jpg"), 30);
    addPhoto(QStringLiteral("e_1.jpg"), std::nullopt);   // no creation date: always shown
    FakeBrowser browser;
    auto searcher = makeSearcher(&browser);

    // The bounds fall exactly on the dates of b (minute 10) and c (minute 20), so an exclusive
    // comparison on either side would lose one of them.
    searcher->setDateRangeStart(kT0.addSecs(600));
    searcher->setDateRangeEnd(kT0.addSecs(1200));
    QStringList shown = names(searcher->arrangedObjects());
    // Sorted by name because this test is about which photos pass, not where the undated one
    // stands in the list.
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"b_1.jpg", "c_1.jpg", "e_1.jpg"}));
    EXPECT_EQ(searcher->titleOfWindow(), QStringLiteral("Showing 3 (of 5 total) images"));

    // The custom filter narrows further; no date range leaves it alone.
    searcher->setPredicateCustom([](const QAVO_ImageURL* item) { return item->URL().fileName() != QLatin1String("c_1.jpg"); });
    shown = names(searcher->arrangedObjects());
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"b_1.jpg", "e_1.jpg"}));
    // An invalid start switches off the whole date filter, although the end is still set. The
    // custom filter stays, so four of the five photos show: all but c.
    searcher->setDateRangeStart({});
    EXPECT_EQ(searcher->arrangedObjects().size(), 4);
    // The custom filter above dereferences its argument, so the combined predicate has to turn
    // null away before calling it.
    EXPECT_FALSE(searcher->filterPredicate()(nullptr));
}

TEST_F(VisualSearcherTest, DateRangePopoverStartsFromTheRangeAndNarrowsIt)
{
    addPhoto(QStringLiteral("a_1.jpg"), 0);
    addPhoto(QStringLiteral("b_1.jpg"), 10);
    addPhoto(QStringLiteral("c_1.jpg"), 20);
    FakeBrowser browser;
    auto searcher = makeSearcher(&browser);
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Dates"), &window);
    window.show();

    searcher->filterImagesByDateCreated(button);
    ASSERT_TRUE(FakeFindCustomerByDate::last);
    FakeFindCustomerByDate* popover = FakeFindCustomerByDate::last;
    EXPECT_EQ(popover->host(), button);
    MRVKLN_DateSlider* slider = popover->dateSlider();
    // The slider's limits come from the loaded photos and its handles from the current range. Both
    // are the same here, as nothing has been narrowed yet. The second picker is held to the same
    // limits.
    EXPECT_EQ(slider->dateMin(), kT0);
    EXPECT_EQ(slider->dateMax(), kT0.addSecs(1200));
    EXPECT_EQ(slider->dateBegin(), kT0);
    EXPECT_EQ(slider->dateEnd(), kT0.addSecs(1200));
    EXPECT_EQ(popover->picker2()->minimumDateTime(), kT0);
    EXPECT_EQ(popover->picker2()->maximumDateTime(), kT0.addSecs(1200));
    ASSERT_TRUE(popover->action);

    // Moving the handle alone is not what this test relies on; the stored action passes the
    // slider's dates on. It is fired five times in a row, as dragging would do, and the new start
    // is awaited because it may arrive later.
    slider->setDateBegin(kT0.addSecs(600));
    for (int i = 0; i < 5; ++i)
        popover->action();
    ASSERT_TRUE(spinUntil([&] { return searcher->dateRangeStart() == kT0.addSecs(600); }));
    EXPECT_EQ(searcher->dateRangeEnd(), kT0.addSecs(1200));
    // The start at minute 10 drops a (minute 0) and keeps b and c (minutes 10 and 20).
    EXPECT_EQ(searcher->titleOfWindow(), QStringLiteral("Showing 2 (of 3 total) images"));
    popover->closePopover();
}

TEST_F(VisualSearcherTest, ReloadsComeOncePerBurst)
{
    addPhoto(QStringLiteral("a_1.jpg"), 0);
    addPhoto(QStringLiteral("b_1.jpg"), 1);
    FakeBrowser browser;
    auto searcher = makeSearcher(&browser);
    searcher->collectionView()->viewport()->resize(1040, 400);
    int made = 0;
    QList<qint64> indexes;
    // The maker replaces the real grid items with plain widgets and counts them, so the number of
    // calls shows how many reloads took place.
    searcher->setItemMaker([&](QWidget* parent, const QAVO_ImageURLPtr&, qint64 index, std::function<void()>) {
        ++made;
        indexes.append(index);
        return new QWidget(parent);
    });
    // Loading the folder schedules a reload too. It has to run out before the counters are
    // cleared, or its items would be counted with the burst.
    spinFor(200);   // the load's own reload
    made = 0;
    indexes.clear();

    for (int i = 0; i < 10; ++i)
        searcher->reloadCollectionViewImages();
    ASSERT_TRUE(spinUntil([&] { return made > 0; }));
    // Keeps the loop running after the first item, so that a second reload would show up. Ten
    // separate reloads of two photos would make 20 items; one makes 2.
    spinFor(200);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(indexes, (QList<qint64>{1, 2}));   // grid items count from 1
}

TEST_F(VisualSearcherTest, AddingFromTheBrowsersOwnFolderTakesThePhotoAlone)
{
    addPhoto(QStringLiteral("Smith_01.jpg"), 0);
    addPhoto(QStringLiteral("Smith_02.jpg"), 1);
    addPhoto(QStringLiteral("Jones_01.jpg"), 2);
    FakeBrowser browser;
    // The trailing slash makes this URL differ as text from the searcher's folder, so the two must
    // be compared as folders, not as strings.
    browser.folder = QUrl::fromLocalFile(m_dir.path() + QStringLiteral("/"));   // the same folder, written with a slash
    auto searcher = makeSearcher(&browser);
    searcher->collectionView()->viewport()->resize(1040, 400);
    QList<std::function<void()>> adds;
    // Collects the add callback that each grid item receives, in grid order. The order is oldest
    // first, so position 1 belongs to Smith_02.jpg.
    searcher->setItemMaker([&](QWidget* parent, const QAVO_ImageURLPtr&, qint64, std::function<void()> add) {
        adds.append(add);
        return new QWidget(parent);
    });
    searcher->reloadData();
    ASSERT_EQ(adds.size(), 3);

    adds.at(1)();   // the grid item of Smith_02.jpg asks
    ASSERT_EQ(browser.previewed.size(), 1);
    EXPECT_EQ(names(browser.previewed.first()), QStringList{"Smith_02.jpg"});
    // Just Smith_02.jpg went to the browser, yet Smith_01.jpg has left the list too: adding takes
    // the customer's photos out of the searcher, not merely the one handed over.
    EXPECT_EQ(names(searcher->imageItems()), QStringList{"Jones_01.jpg"});
    EXPECT_TRUE(noAlert());
}

TEST_F(VisualSearcherTest, AddingFromAnotherFolderAsksAllOrJustThisImage)
{
    addPhoto(QStringLiteral("Smith_01.jpg"), 0);
    addPhoto(QStringLiteral("smith_02.jpg"), 1);
    addPhoto(QStringLiteral("Smithers_01.jpg"), 2);
    addPhoto(QStringLiteral("Smith_03.jpg"), 60);   // outside the date range: not the customer's here
    addPhoto(QStringLiteral("_12.jpg"), 3);
    FakeBrowser browser;
    browser.folder = QUrl::fromLocalFile(QDir::tempPath());
    auto searcher = makeSearcher(&browser);
    // The end at minute 30 hides Smith_03.jpg (minute 60) from the grid, but it stays in
    // imageItems. The helper below searches that full list and can still find it; for an unknown
    // name it returns null.
    searcher->setDateRangeEnd(kT0.addSecs(30 * 60));
    const auto item = [&](const QString& name) {
        for (const QAVO_ImageURLPtr& i : searcher->imageItems())
            if (i->URL().fileName() == name)
                return i;
        return QAVO_ImageURLPtr();
    };

    // A photo without a customer name asks nothing and adds nothing.
    searcher->addImage(item(QStringLiteral("_12.jpg")));
    EXPECT_TRUE(noAlert());
    EXPECT_TRUE(browser.previewed.isEmpty());

    struct Case
    {
        QString asking;
        QString button;
        QStringList previewed;
        QStringList left;
    };
    // "smith_02.jpg" asks for "smith": both Smith photos of the range, not Smithers nor Smith_03.
    const Case cases[] = {
        {QStringLiteral("smith_02.jpg"), QStringLiteral("Cancel"), {},
         {"Smith_01.jpg", "smith_02.jpg", "Smithers_01.jpg", "_12.jpg", "Smith_03.jpg"}},
        {QStringLiteral("smith_02.jpg"), QStringLiteral("All"), {"Smith_01.jpg", "smith_02.jpg"},
         {"Smithers_01.jpg", "_12.jpg", "Smith_03.jpg"}},
        {QStringLiteral("Smith_03.jpg"), QStringLiteral("Just this image"), {"Smith_03.jpg"}, {"Smithers_01.jpg", "_12.jpg"}},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that one entry afterwards means one handover by this case.
        browser.previewed.clear();
        const QString asking = c.asking;
        searcher->addImage(item(asking));
        QMessageBox* alert = openAlert();
        ASSERT_NE(alert, nullptr) << c.button.toStdString();
        EXPECT_EQ(alert->text(), QStringLiteral("Add all images for this customer?"));
        EXPECT_EQ(alert->icon(), QMessageBox::Critical);
        QStringList titles;
        for (QAbstractButton* button : K::alertButtons(alert))
            titles.append(button->text());
        EXPECT_EQ(titles, (QStringList{"All", "Cancel", "Just this image"}));
        const QString customer = VisualSearcher::customerNameForFileName(asking);
        EXPECT_EQ(alert->informativeText(), QStringLiteral("Add all images from this folder for '%1'").arg(customer));
        // The button is found by its title and pressed by its position, which works because titles
        // was filled in the order of alertButtons.
        K::alertButtons(alert).at(int(titles.indexOf(c.button)))->click();
        ASSERT_TRUE(spinUntil([&] { return !alert->isVisible(); }));
        // The answer may be dealt with after the alert has closed. The pause gives that time to
        // happen, and for Cancel it gives an unwanted handover time to show.
        spinFor(50);
        if (c.previewed.isEmpty()) {
            EXPECT_TRUE(browser.previewed.isEmpty()) << c.button.toStdString();
        } else {
            ASSERT_EQ(browser.previewed.size(), 1) << c.button.toStdString();
            EXPECT_EQ(names(browser.previewed.first()), c.previewed) << c.button.toStdString();
        }
        EXPECT_EQ(names(searcher->imageItems()), c.left) << c.button.toStdString();
    }
}

TEST_F(VisualSearcherTest, OpeningOnAFolderWithoutPhotosAsksForAnother)
{
    QTemporaryDir empty;
    addPhoto(QStringLiteral("Smith_1.jpg"), 0);
    VisualSearcher searcher;
    searcher.loadViewIfNeeded();
    searcher.setUrlDirectory(QUrl::fromLocalFile(empty.path()));
    // Showing the searcher on an empty folder is what brings up the folder panel; setting the
    // folder alone does not open it in the other tests.
    searcher.show();
    QFileDialog* panel = QavoTest::waitForFileDialog();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    // Canonical paths are compared because a temporary folder may be reached through a symbolic
    // link and then have two spellings.
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(empty.path()).canonicalPath());
    panel->setDirectory(m_dir.path());   // the folder shown is the one chosen
    // QFileDialog declares accept() protected, while QDialog has it public. The cast makes the
    // call possible, and being virtual it still runs the file dialog's version.
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(spinUntil([&] { return searcher.countOfImageItems() == 1; }));
    EXPECT_EQ(QDir(searcher.urlDirectory().toLocalFile()).canonicalPath(), QDir(m_dir.path()).canonicalPath());
}

TEST_F(VisualSearcherTest, OpensBesideTheButtonOverMostOfTheScreen)
{
    addPhoto(QStringLiteral("Smith_1.jpg"), 0);
    addPhoto(QStringLiteral("Smith_2.jpg"), 1);
    FakeBrowser browser;
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Visual Search"), &window);
    window.show();

    VisualSearcher::showForBrowser(button, &browser, folder());
    VisualSearcher* searcher = nullptr;
    // showForBrowser is not asked for the searcher it makes, so the test looks for it among all
    // widgets. Having a popover marks it out from a searcher that was created directly.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* found = qobject_cast<VisualSearcher*>(widget); found && found->popover())
            searcher = found;
    ASSERT_NE(searcher, nullptr);
    EXPECT_EQ(searcher->ibvc(), &browser);
    EXPECT_EQ(searcher->urlDirectory(), folder());
    EXPECT_EQ(searcher->countOfImageItems(), 2u);
    ASSERT_TRUE(spinUntil([&] { return searcher->popover()->isVisible(); }));
    const QRect visible = button->screen()->availableGeometry();
    // Both sides are 95 percent of the free screen area with the fraction cut off: a width of 1366
    // gives 1297, not 1298. The popover's frame must also fit into that area.
    EXPECT_EQ(searcher->size(), QSize(int(visible.width() * 0.95), int(visible.height() * 0.95)));
    EXPECT_TRUE(visible.contains(searcher->popover()->frameGeometry()));
    searcher->closePopover();
    EXPECT_TRUE(noAlert());
}

TEST_F(VisualSearcherTest, AFolderOfTooManyPhotosIsCutAtTheLimit)
{
    // A smaller limit than the station's keeps the test short; the cut is the same.
    VisualSearcher::setMaxImageItems(40);
    for (int i = 0; i < 3; ++i) {
        const QString sub = QStringLiteral("day%1").arg(i);
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(sub));
        for (int j = 0; j < 20; ++j) {
            // Opening for writing is enough to create an empty file, so the test need not draw 60
            // pictures. The names repeat from one subfolder to the next, and the files still count
            // one by one.
            QFile file(m_dir.filePath(QStringLiteral("%1/Crowd_%2.jpg").arg(sub).arg(j)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    FakeBrowser browser;
    auto searcher = makeSearcher(&browser);
    // Back to the built-in limit before the checks. The list keeps its 40 of 60 photos, so raising
    // the limit does not load the rest.
    VisualSearcher::setMaxImageItems(0);
    EXPECT_EQ(searcher->countOfImageItems(), 40u);
    EXPECT_EQ(VisualSearcher::maxImageItems(), VisualSearcher::kMaxImageItems);
}

TEST_F(VisualSearcherTest, ScreenshotOfTheGrid)
{
    const QColor colours[] = {QColor(170, 60, 60), QColor(60, 140, 80), QColor(60, 90, 170), QColor(160, 120, 40)};
    // The first seven photos are Smith_1 to Smith_7 and the others Jones_8 to Jones_14, one minute
    // apart, so the grid shows them in number order with the four colours taking turns.
    for (int i = 0; i < 14; ++i)
        addPhoto(QStringLiteral("%1_%2.jpg").arg(i < 7 ? QStringLiteral("Smith") : QStringLiteral("Jones")).arg(i + 1),
                 i, colours[i % 4]);
    FakeBrowser browser;
    auto searcher = makeSearcher(&browser);
    searcher->resize(1100, 520);
    searcher->show();
    // Twelve is one full grid of 3 rows by 4 columns, the share of the 14 photos that the picture
    // needs.
    ASSERT_TRUE(spinUntil([&] { return searcher->visibleItems().size() >= 12; }));
    // Thumbnails render on their own queues.
    spinUntil([&] {
        for (const QAVO_ImageURLPtr& item : searcher->imageItems().mid(0, 12))
            if (item->thumbnail().isNull())
                return false;
        return true;
    }, 10000);
    spinFor(100);
    EXPECT_EQ(searcher->findChild<QLabel*>(QStringLiteral("titleOfWindow"))->text(), QStringLiteral("14 images"));
    EXPECT_FALSE(saveControlSnapshot(searcher.get(), QStringLiteral("VisualSearcher")).isEmpty());
}

#include "VisualSearcherTest.moc"
