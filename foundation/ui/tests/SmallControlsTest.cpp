// The small controls: text check button, self-collapsing button, partial path control and the
// network-status popover.
#include "PartialPathControl.h"
#include "QAVOTextCheckButton.h"
#include "SelfCollapsingButton.h"
#include "ShowNetworkStatus.h"

#include "ControlSnapshot.h"
#include "UiSpin.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The button drawn on a dark backdrop, as the kiosk screens show it.
QImage renderOnDark(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 40, 40));
    // DrawChildren without DrawWindowBackground keeps the widget's own background from being
    // painted over the dark fill.
    widget->render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Counts the pixels of an area that pass a test. QRect's right() and bottom() are the last pixels
// inside, hence the inclusive loops: a 15 by 15 area gives 225 tests. The area has to lie within
// the image.
int countPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += test(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

} // namespace

TEST(QAVOTextCheckButton, PressTogglesAndSendsTheActionDisabledIgnoresIt)
{
    QAVOTextCheckButton button(QStringLiteral("Print"));
    button.resize(button.sizeHint());
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    // The press alone toggles; the release adds nothing.
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(clicked.count(), 1);
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);

    // The temporary touch sequence sends its event when it is destroyed at the end of the
    // statement, so press and release arrive as two separate events.
    QTest::touchEvent(&button, touchScreen()).press(0, QPoint(5, 5), &button);
    QTest::touchEvent(&button, touchScreen()).release(0, QPoint(5, 5), &button);
    // The touch switches the button off again and counts as the second action.
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(clicked.count(), 2);

    button.setEnabled(false);
    // Disabled, the button keeps its state and sends nothing, so both values stay as the touch
    // left them.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(clicked.count(), 2);
}

TEST(QAVOTextCheckButton, SizeAndPlacementFollowTheCheckPosition)
{
    QAVOTextCheckButton button(QStringLiteral("Email copy"));
    // The title is measured by the button itself, so the expected sizes follow whatever font the
    // machine has.
    const QSizeF title = button.titleSize();
    struct Case { qint64 position; QSizeF size; };
    // The check is 15 square with a gap of 4 to the title, and the margins add 12 across and 18
    // down. A title of 60 by 14 gives 91 by 33 for position 0, and 72 by 51 for positions 1 and 2,
    // which differ only in what is on top.
    for (const Case& c : {Case{0, {title.width() + 4 + 15 + 12, qMax(15.0, title.height()) + 18}},
                          Case{1, {qMax(15.0, title.width()) + 12, title.height() + 4 + 15 + 18}},
                          Case{2, {qMax(15.0, title.width()) + 12, title.height() + 4 + 15 + 18}}}) {
        button.setCheckPosition(c.position);
        EXPECT_EQ(button.sizeHint(), c.size.toSize()) << c.position;
        // Larger than the size hint, so that centring can be told from simply starting at the
        // margin: the middle is at 100 across and 40 down.
        button.resize(200, 80);
        const QRectF check = button.checkRect();
        const QRectF text = button.titleRect();
        EXPECT_EQ(check.size(), QSizeF(15, 15));
        if (c.position == 0) {
            // 19 is the check's width of 15 plus the gap of 4.
            EXPECT_DOUBLE_EQ(text.left(), check.left() + 19);
            EXPECT_DOUBLE_EQ(check.center().y(), 40);
            EXPECT_DOUBLE_EQ((check.left() + text.right()) / 2, 100);   // the row is centred
        } else if (c.position == 1) {
            // Position 1 puts the check above the title, and position 2 below it.
            EXPECT_DOUBLE_EQ(text.top(), check.bottom() + 4);
        } else {
            EXPECT_DOUBLE_EQ(check.top(), text.bottom() + 4);
        }
    }
}

TEST(QAVOTextCheckButton, DrawsTheMarkOnlyWhenOnAndFadesWhenDisabled)
{
    QAVOTextCheckButton button(QStringLiteral("Upload"));
    button.setCheckColor(QColor(0, 255, 0));
    button.resize(160, 50);
    // Rounding outwards keeps pixels that the check covers only in part.
    const QRect check = button.checkRect().toAlignedRect();
    // Low red is asked for as well, so white pixels do not pass for the green mark, and the
    // backdrop at 40 is too dark to pass.
    auto green = [](QColor c) { return c.green() > 150 && c.red() < 100; };

    QImage off = renderOnDark(&button);
    EXPECT_EQ(countPixels(off, check, green), 0);
    // Light pixels in the title area show that the text was drawn, so the missing mark is not just
    // an empty picture.
    EXPECT_GT(countPixels(off, button.titleRect().toAlignedRect(), [](QColor c) { return c.lightness() > 200; }), 0);

    button.setChecked(true);
    QImage on = renderOnDark(&button);
    EXPECT_GT(countPixels(on, check, green), 10);
    EXPECT_FALSE(saveControlSnapshot(on, QStringLiteral("QAVOTextCheckButton-on")).isEmpty());

    button.setEnabled(false);
    QImage disabled = renderOnDark(&button);
    // Fading is tested from both sides: nothing stays above 200, yet something is brighter than
    // 80, twice the backdrop's 40. Full green at half opacity, for instance, would come out near
    // 148.
    EXPECT_EQ(countPixels(disabled, check, [](QColor c) { return c.green() > 200; }), 0);
    EXPECT_GT(countPixels(disabled, check, [](QColor c) { return c.green() > 80; }), 5);

    QWidget backdrop;
    backdrop.setAutoFillBackground(true);
    backdrop.setPalette(QPalette(QColor(40, 40, 40)));
    // The backdrop owns this button and deletes it. It also gives the snapshot a dark ground,
    // since here the widget is captured and not an image filled beforehand.
    auto* above = new QAVOTextCheckButton(QStringLiteral("Above"), &backdrop);
    above->setChecked(true);
    above->setCheckPosition(QAVOTextCheckButton::CheckAbove);
    above->setDebugBorderColor(Qt::red);
    above->resize(above->sizeHint());
    backdrop.resize(above->size());
    EXPECT_FALSE(saveControlSnapshot(&backdrop, QStringLiteral("QAVOTextCheckButton-above")).isEmpty());
}

TEST(QAVOTextCheckButton, NullTextColourIsWhite)
{
    QAVOTextCheckButton button;
    // Blue goes first, so that white at the end must come from the null colour and not from an
    // untouched default.
    button.setTextColor(Qt::blue);
    button.setTextColor(QColor());
    EXPECT_EQ(button.textColor(), QColor(Qt::white));
}

TEST(SelfCollapsingButton, HidingCollapsesShowingRestoresTheSavedWidth)
{
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* button = new SelfCollapsingButton(QStringLiteral("Retake"), &row);
    // The width acts as a constraint on the button within the row, so the layout has to give it
    // exactly 120.
    button->setCollapsingWidth(120);
    layout->addWidget(button);
    layout->addWidget(new QPushButton(QStringLiteral("Next"), &row));
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_EQ(button->width(), 120);
    // Only the width is constrained; the height stays with the layout.
    EXPECT_NE(button->height(), 120);
    saveControlSnapshot(&row, QStringLiteral("SelfCollapsingButton"));

    // Hiding puts the 120 aside and sets the constraint to 0. If the second call saved again, it
    // would save that 0 and the button would come back with no width.
    button->setHidden(true);
    EXPECT_EQ(button->collapsingWidth(), 0);
    button->setHidden(true);   // twice must not forget the width
    button->setHidden(false);
    EXPECT_EQ(button->collapsingWidth(), 120);
    // The constraint is back at once, but the layout applies it only when events run, so the real
    // width is awaited.
    EXPECT_TRUE(spinUntil([&] { return button->width() == 120; }));

    SelfCollapsingButton plain(QStringLiteral("No constraint"));
    plain.setHidden(true);
    plain.setHidden(false);
    // A width of -1 means that no constraint was ever set, and hiding and showing must not invent
    // one.
    EXPECT_EQ(plain.collapsingWidth(), -1);
}

TEST(PartialPathControl, ShowsOnlyTheLastComponents)
{
    PartialPathControl control;
    control.setMaxComponentCount(2);
    // Five components with a limit of 2 leave the last two.
    control.setObjectValue(QUrl::fromLocalFile(QStringLiteral("/srv/Shared/Vantorel/QAVO/Templates")));
    const auto items = control.pathItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].title, QStringLiteral("QAVO"));
    // Each item carries the whole path down to its own component, so the first item's address
    // stops before Templates.
    EXPECT_EQ(items[0].url, QUrl::fromLocalFile(QStringLiteral("/srv/Shared/Vantorel/QAVO")));
    EXPECT_EQ(items[1].title, QStringLiteral("Templates"));
    control.resize(control.sizeHint());
    EXPECT_FALSE(saveControlSnapshot(&control, QStringLiteral("PartialPathControl")).isEmpty());

    // Paths no longer than the limit are shown whole. Every name has one slash before it, so the
    // slashes give the expected count, 1 and 2, and the root is no item of its own.
    for (const QString& path : {QStringLiteral("/srv"), QStringLiteral("/srv/Shared")}) {
        control.setObjectValue(QUrl::fromLocalFile(path));
        EXPECT_EQ(control.pathItems().size(), path.count(QLatin1Char('/'))) << path.toStdString();
    }

    // A limit of 0 shows nothing; it does not mean unlimited.
    control.setMaxComponentCount(0);
    control.setObjectValue(QUrl::fromLocalFile(QStringLiteral("/srv/Shared")));
    EXPECT_TRUE(control.pathItems().isEmpty());
}

TEST(PartialPathControl, ClicksTellTheItemAndTheirModifiers)
{
    PartialPathControl control;
    // With four components and a limit of 3, srv is cut off and Shared becomes the first item.
    control.setMaxComponentCount(3);
    control.setObjectValue(QUrl::fromLocalFile(QStringLiteral("/srv/Shared/Vantorel/QAVO")));
    control.resize(control.sizeHint());
    control.show();
    QSignalSpy clicks(&control, &PartialPathControl::clicked);
    QSignalSpy doubleClicks(&control, &PartialPathControl::doubleClicked);
    const QPoint onFirst(8, control.height() / 2);
    QTest::mouseClick(&control, Qt::LeftButton, Qt::ControlModifier, onFirst);
    EXPECT_EQ(clicks.size(), 1);
    EXPECT_EQ(control.clickedPathItem().title, QStringLiteral("Shared"));
    EXPECT_TRUE(control.clickModifiers() & Qt::ControlModifier);
    // At its size hint the control has no spare room on the right, so 8 pixels from the edge is
    // still in the last item.
    QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, QPoint(control.width() - 8, control.height() / 2));
    EXPECT_EQ(clicks.size(), 2);
    EXPECT_EQ(control.clickedPathItem().title, QStringLiteral("QAVO"));
    // Only the double click signal is counted here, because QTest also sends ordinary presses as
    // part of a double click.
    QTest::mouseDClick(&control, Qt::LeftButton, Qt::NoModifier, onFirst);
    EXPECT_EQ(doubleClicks.size(), 1);
    // Past the items nothing is hit.
    control.resize(control.width() + 200, control.height());
    EXPECT_TRUE(control.pathItemAt(QPoint(control.width() - 5, control.height() / 2)).title.isEmpty());
}

TEST(PartialPathControl, DropTakesOnlyOneExistingLocalFolder)
{
    const QString folder = QDir::temp().filePath(QStringLiteral("dropped-folder"));
    const QString other = QDir::temp().filePath(QStringLiteral("other-folder"));
    // mkpath also succeeds when the folder is already there, so folders left by an earlier run do
    // no harm.
    QDir().mkpath(folder);
    QDir().mkpath(other);
    const QString file = QDir::temp().filePath(QStringLiteral("dropped.jpg"));
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement. It exists and is local, so it can be refused only for not being a folder.
    QFile(file).open(QIODevice::WriteOnly);
    const struct
    {
        QList<QUrl> urls;
        bool taken;
    } cases[] = {
        {{QUrl::fromLocalFile(folder)}, true},
        {{QUrl::fromLocalFile(file)}, false},
        {{QUrl(QStringLiteral("https://example.com/folder/"))}, false},
        {{QUrl::fromLocalFile(folder), QUrl::fromLocalFile(other)}, false},
        {{QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("missing")))}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        // A fresh control for each case, so a folder taken in one cannot show up in the next.
        PartialPathControl control;
        control.setMaxComponentCount(4);
        control.setAcceptsDroppedFolders(true);
        // Starting from the other folder makes both outcomes visible: a taken drop changes the
        // value, a refused one leaves it.
        control.setObjectValue(QUrl::fromLocalFile(other));
        QSignalSpy dropped(&control, &PartialPathControl::folderDropped);
        // The events keep only a pointer to the data, so it is declared before them and outlives
        // both.
        QMimeData data;
        data.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&control, &enter);
        EXPECT_EQ(enter.isAccepted(), c.taken) << c.urls.size();
        // The drop is sent even when the enter was refused, and must then neither emit the signal
        // nor change the path.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&control, &drop);
        EXPECT_EQ(dropped.size(), c.taken ? 1 : 0);
        EXPECT_EQ(control.objectValue().toLocalFile(), c.taken ? folder : other);
    }
    PartialPathControl closed;
    // Dropping is off until it is asked for.
    EXPECT_FALSE(closed.acceptDrops());
}

namespace {
// A folder set that is unreachable until it is probed. The probe itself flips the state, so the
// popover can show "Reachable" only after it has called isWriteableDestination.
class FakeFolderSet : public NetworkStatusFolderSet
{
public:
    QString name() const override { return QStringLiteral("Lab printer share"); }
    QString path() const override { return QStringLiteral("/mnt/lab/Jobs"); }
    QString destinationType() const override { return QStringLiteral("public.folder"); }
    bool isWriteableDestination() override
    {
        ++probes;
        reachable = true;
        return true;
    }
    bool isReachable() const override { return reachable; }
    // Before the probe there is no date to give, and an invalid QDateTime says so.
    QDateTime dateReachable() const override { return reachable ? QDateTime(QDate(2026, 1, 2), QTime(3, 4)) : QDateTime(); }
    QDateTime dateUnreachable() const override { return QDateTime(QDate(2026, 1, 1), QTime(12, 0)); }
    int probes = 0;
    bool reachable = false;
};
} // namespace

TEST(ShowNetworkStatus, UpdateProbesTheFolderSetAndCloseEndsThePopover)
{
    QWidget window;
    auto* host = new QPushButton(QStringLiteral("Status"), &window);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The test keeps its own share of the pointer, so it can read the probe count while the
    // popover uses the set.
    auto folderSet = std::make_shared<FakeFolderSet>();
    ShowNetworkStatus* shown = nullptr;
    int closed = 0;
    // The first block sets up the controller and runs before this call returns, which is why shown
    // is checked without waiting. The second runs when the popover closes.
    PopoverHostedViewController::showPopoverForHostingView<ShowNetworkStatus>(
        host,
        [&](ShowNetworkStatus* c) {
            shown = c;
            c->setFolderSet(folderSet);
            c->setHostName(QStringLiteral("lab-server"));
        },
        [&](ShowNetworkStatus*) { ++closed; });
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->statusText(), QStringLiteral("Not reachable"));
    EXPECT_FALSE(shown->icon().isNull());
    QTest::mouseClick(shown->updateButton(), Qt::LeftButton);
    // Exactly one probe also shows that opening the popover did not probe by itself.
    EXPECT_EQ(folderSet->probes, 1);
    EXPECT_EQ(shown->statusText(), QStringLiteral("Reachable"));
    EXPECT_FALSE(saveControlSnapshot(shown->popover(), QStringLiteral("ShowNetworkStatus")).isEmpty());
    // The pointer is not used after this click, since closing ends the popover; only the count is
    // read.
    QTest::mouseClick(shown->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
}
