/*
 * Searches a folder tree for photos and shows them by date in a scrolling grid, from which the
 * operator adds photos to the image browser. A chosen folder becomes m_imageItems; arrangedObjects
 * filters that list, reloadData keeps the result in m_shown, and layoutGrid makes and places views
 * for the rows in sight. Changes of folder, size or row and column counts ask for a coalesced
 * reload, while the date popover and addImage end in reloadData directly. Views are keyed by their
 * index in m_shown, so the two must be replaced together. Callbacks that may run later hold weak
 * pointers and check them first.
 */
#include "VisualSearcher.h"

#include "DispatchQueue.h"
#include "FindCustomerByDate.h"
#include "ImageBrowserViewController.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_DateSlider.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "QAVO_VisualSearchItem.h"
#include "Defaults.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

const QString VisualSearcher::kPrefVisualSearchCountRowsKey = QStringLiteral("prefVisualSearchCountRows");
const QString VisualSearcher::kPrefVisualSearchCountColumnsKey = QStringLiteral("prefVisualSearchCountColumns");

namespace {

constexpr double kReloadWait = 0.05;
// Seconds between a coalesced reload and the second layout pass that follows it.
constexpr double kInvalidateLayoutWait = 0.1;
constexpr double kDateSliderWait = 0.02;
constexpr double kShareOfScreen = 0.95;
// Room the item size keeps beside and below each item, and above the grid's rows.
constexpr double kItemMargin = 40;
constexpr double kGridBottomRoom = 30;

// One reader for the whole process, made on first use and handed out by reference so that
// setCreationDateReader can replace it. While it is empty, creationDateOf asks the item itself.
VisualSearcher::CreationDateReader& creationDateReader()
{
    static VisualSearcher::CreationDateReader reader;
    return reader;
}

int& imageItemsLimit()
{
    static int limit = VisualSearcher::kMaxImageItems;
    return limit;
}

// Counts come unchecked from the user defaults and may be 0 or negative; as divisors they must be
// at least 1.
qint64 atLeastOne(qint64 count)
{
    return std::max<qint64>(count, 1);
}

// The fallback applies only when the key has no value at all: a stored 0 comes back as 0 and is
// raised to 1 where it is used.
qint64 storedCount(const QString& key, qint64 fallback)
{
    const QVariant stored = Defaults::standard().objectForKey(key);
    return stored.isValid() ? Defaults::standard().integerForKey(key) : fallback;
}

} // namespace

// The grid's document view: as large as all its rows; the searcher places the visible items.
class VisualSearcher::Grid : public QWidget
{
public:
    using QWidget::QWidget;
};

VisualSearcher::VisualSearcher(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("titleOfWindow"));
    bar->addWidget(m_titleLabel, 1);

    m_rowsBox = new QSpinBox(this);
    m_rowsBox->setObjectName(QStringLiteral("rows"));
    // The range limits what the box can show, not what can be stored: storeCount keeps a count
    // outside it and clamps only the displayed value.
    m_rowsBox->setRange(1, 20);
    m_rowsBox->setPrefix(QStringLiteral("Rows: "));
    m_columnsBox = new QSpinBox(this);
    m_columnsBox->setObjectName(QStringLiteral("columns"));
    m_columnsBox->setRange(1, 20);
    m_columnsBox->setPrefix(QStringLiteral("Columns: "));
    bar->addWidget(m_rowsBox);
    bar->addWidget(m_columnsBox);

    const auto addButton = [&](const QString& title, const QString& action, auto slot) {
        auto* button = new QPushButton(title, this);
        button->setObjectName(action);
        button->setProperty("action", action);
        // The button passes itself as the sender, which lets filterImagesByDateCreated open its
        // popover on the button that was clicked.
        connect(button, &QPushButton::clicked, this, [this, button, slot] { (this->*slot)(button); });
        bar->addWidget(button);
    };
    addButton(QStringLiteral("Choose Folder…"), QStringLiteral("chooseSearchDirectory:"), &VisualSearcher::chooseSearchDirectory);
    addButton(QStringLiteral("Dates…"), QStringLiteral("filterImagesByDateCreated:"),
              &VisualSearcher::filterImagesByDateCreated);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancel:"));
    connect(cancelButton, &QPushButton::clicked, this, &PopoverHostedViewController::cancel);
    bar->addWidget(cancelButton);
    layout->addLayout(bar);

    m_collectionView = new QScrollArea(this);
    m_collectionView->setObjectName(QStringLiteral("collectionView"));
    m_collectionView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // layoutGrid sizes the grid itself; a resizable widget would be fitted to the viewport by the
    // scroll area instead.
    m_collectionView->setWidgetResizable(false);
    // Made without a parent because setWidget takes ownership of it.
    m_grid = new Grid;
    m_collectionView->setWidget(m_grid);
    layout->addWidget(m_collectionView, 1);
    // Each scroll step lays out again, which makes views for rows coming into sight and deletes
    // those of rows that left it.
    connect(m_collectionView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutGrid(); });

    // Connected after setRange, which moves the box from 0 to 1 and would otherwise store 1 as the
    // count. The comparison uses the count as displayed, so a stored 0, shown as 1, is not
    // overwritten by a 1 from the box.
    connect(m_rowsBox, &QSpinBox::valueChanged, this, [this](int rows) {
        if (rows != atLeastOne(m_countRows))
            setQavoPreviewerModeCountRows(rows);
    });
    connect(m_columnsBox, &QSpinBox::valueChanged, this, [this](int columns) {
        if (columns != atLeastOne(m_countColumns))
            setQavoPreviewerModeCountColumns(columns);
    });
    updateTitle();
}

VisualSearcher::~VisualSearcher() = default;

void VisualSearcher::showForBrowser(QWidget* host, ImageBrowserViewController* browser, const QUrl& folder)
{
    // Held weakly, since the browser may be gone by the time the searcher is configured.
    const QPointer<ImageBrowserViewController> receiver(browser);
    showPopoverForHostingView<VisualSearcher>(
        host,
        [receiver, folder](VisualSearcher* searcher) {
            searcher->setIbvc(receiver);
            searcher->setUrlDirectory(folder);
        },
        {});
}

// ---- Class answers --------------------------------------------------------------------------------

QString VisualSearcher::customerNameForFileName(const QString& fileName)
{
    // Worked through: "Smith_Anna_12.jpg" loses its extension, then "_12", and the scan stops at
    // the next underscore, giving "Smith". "_12.jpg" leaves nothing, so the name is empty and
    // addImage does nothing with it.
    static const QRegularExpression trailingIndex(QStringLiteral("_[0-9]+$"));
    // Only the last extension goes ("Smith.Family_3.jpg" keeps "Smith.Family_3").
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // A dot in first place starts a hidden file's name, not an extension, so the name stays whole.
    QString stem = dot > 0 ? fileName.left(dot) : fileName;
    stem.remove(trailingIndex);
    qsizetype end = 0;
    while (end < stem.size() && stem.at(end).isLetterOrNumber())
        ++end;
    return stem.left(end);
}

// The row count divides the height and the column count the width. A frame of 1000 by 700 with
// extra 1, 3 rows and 4 columns gives (1000 - 40) / 4 - 40 = 200 wide and (700 - 1 - 30) / 3 - 1 =
// 222 high. A small or missing frame gives negative sizes, which layoutGrid raises to 1.
QSizeF VisualSearcher::itemSizeFor(const std::optional<QSizeF>& frame, double extra, qint64 rows, qint64 columns)
{
    const double width = frame ? frame->width() - kItemMargin : -kItemMargin;
    const double height = frame ? frame->height() : 0;
    return {width / double(atLeastOne(columns)) - kItemMargin,
            (height - extra - kGridBottomRoom) / double(atLeastOne(rows)) - extra};
}

QDateTime VisualSearcher::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QDateTime VisualSearcher::distantFuture()
{
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}

void VisualSearcher::setCreationDateReader(CreationDateReader reader)
{
    creationDateReader() = std::move(reader);
}

int VisualSearcher::maxImageItems()
{
    return imageItemsLimit();
}

void VisualSearcher::setMaxImageItems(int count)
{
    imageItemsLimit() = count > 0 ? count : kMaxImageItems;
}

QDateTime VisualSearcher::creationDateOf(const QAVO_ImageURL& item)
{
    if (const CreationDateReader& reader = creationDateReader())
        return reader(item);
    return item.dateCreated();
}

// ---- Loading --------------------------------------------------------------------------------------

void VisualSearcher::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    // A wide open range until a folder is loaded; setUrlDirectory then replaces both ends with the
    // dates it finds.
    m_dateRangeStart = distantPast();
    m_dateRangeEnd = distantFuture();
    // The setter writes the count back, so the first run leaves the fallback stored in the user
    // defaults. It also sets the spin box and asks for a reload.
    setQavoPreviewerModeCountRows(storedCount(kPrefVisualSearchCountRowsKey, kDefaultCountRows));
    setQavoPreviewerModeCountColumns(storedCount(kPrefVisualSearchCountColumnsKey, kDefaultCountColumns));
    m_itemSize = QSizeF(kInitialItemEdge, kInitialItemEdge);
}

QSize VisualSearcher::sizeHint() const
{
    // The popover takes most of the screen it opens on.
    QScreen* screen = host() ? host()->screen() : this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return PopoverHostedViewController::sizeHint();
    const QRect visible = screen->availableGeometry();
    // Rounded down to whole pixels: an available area of 1366 by 768 gives 1297 by 729.
    return {int(std::floor(visible.width() * kShareOfScreen)), int(std::floor(visible.height() * kShareOfScreen))};
}

void VisualSearcher::showEvent(QShowEvent* event)
{
    PopoverHostedViewController::showEvent(event);
    // A window's own fitting stops at two thirds of the screen: the popover is sized here, and
    // kept on its screen.
    if (QWidget* window = popover(); window && window == this->window()) {
        const QSize wanted = sizeHint();
        // Grows the window by what this view lacks, keeping the room the window has around it: a
        // 620 by 440 window holding a 600 by 400 view that wants 1297 by 729 becomes 1317 by 769.
        window->resize(window->size() + (wanted - size()));
        if (QScreen* screen = window->screen()) {
            const QRect visible = screen->availableGeometry();
            QRect frame = window->frameGeometry();
            // QRect::right() is the last column inside, hence the + 1. The inner max keeps the
            // upper bound from falling below the lower one, which std::clamp requires; a window
            // wider than the screen is thus held at the left edge.
            frame.moveLeft(std::clamp(frame.left(), visible.left(), std::max(visible.left(), visible.right() + 1 - frame.width())));
            frame.moveTop(std::clamp(frame.top(), visible.top(), std::max(visible.top(), visible.bottom() + 1 - frame.height())));
            window->move(frame.topLeft());
        }
    }
    // Without photos the searcher starts by asking for a folder. The question is queued so that
    // this show event finishes before the panel opens.
    if (m_imageItems.isEmpty())
        DispatchQueue::main().async([self = QPointer(this)] {
            if (self)
                self->chooseSearchDirectory(nullptr);
        });
}

void VisualSearcher::resizeEvent(QResizeEvent* event)
{
    PopoverHostedViewController::resizeEvent(event);
    // A new size changes the item size, so the grid must be laid out again; the coalescing spares
    // a rebuild at every step of a window drag.
    setContentSize(QSizeF(size()));
}

// Runs the whole scan before it returns, then replaces the items and the date range together. A
// custom predicate stays in force for the new folder.
void VisualSearcher::setUrlDirectory(const QUrl& folder)
{
    m_urlDirectory = folder;
    QList<QAVO_ImageURLPtr> items;
    QList<QDateTime> dates;   // beside `items`, the date each was sorted by
    QDateTime earliest, latest;
    bool tooMany = false;
    const int limit = maxImageItems();
    MRVKLN_Extras_NSURL::enumerateContentImageItems(folder, [&](const QUrl& url) {
        // The limit keeps the photos the enumeration reports first, which need not be the oldest.
        // Files that gave no item do not count towards it.
        if (items.size() >= limit) {
            tooMany = true;
            return;
        }
        QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(url);
        if (!item)
            return;
        // The sort date falls back to the modification date and then to now, so an item with no
        // date at all sorts last. The fallbacks serve the order and the bounds only:
        // predicateDateRange looks at the creation date alone.
        QDateTime date = creationDateOf(*item);
        if (!date.isValid())
            date = item->dateModified();
        if (!date.isValid())
            date = QDateTime::currentDateTimeUtc();
        // In front of items of the same date: a photo found later stands first among equals.
        const auto at = std::lower_bound(dates.cbegin(), dates.cend(), date);
        const qsizetype index = at - dates.cbegin();
        // Both lists insert at the same index, which keeps dates[i] the date of items[i] and dates
        // ascending, as the binary search needs. With 1 May, 3 May and 3 May present, another 3
        // May goes in at index 1.
        dates.insert(index, date);
        items.insert(index, item);
        if (!earliest.isValid() || date < earliest)
            earliest = date;
        if (!latest.isValid() || date > latest)
            latest = date;
    });
    if (tooMany)
        Logger::error(QStringLiteral("-[VisualSearcher setUrlDirectory:] %1 holds more than %2 photos; the rest are left out")
                          .arg(Logger::escaped(folder.toLocalFile()))
                          .arg(limit));
    m_imageItems = items;
    // With no photos the bounds still get usable values for the slider, while the range below
    // stays invalid and so filters nothing.
    m_dateRangeMin = earliest.isValid() ? earliest : MRVKLN_DateSlider::referenceDate();
    m_dateRangeMax = latest.isValid() ? latest : QDateTime::currentDateTimeUtc();
    m_dateRangeStart = earliest;
    m_dateRangeEnd = latest;
    Q_EMIT imageItemsChanged();
    // The grid shows the former photos until this reload runs; m_shown shares their ownership, so
    // replacing m_imageItems does not destroy them.
    reloadCollectionViewImages();
    updateTitle();
}

// ---- Filters --------------------------------------------------------------------------------------

void VisualSearcher::setDateRangeStart(const QDateTime& date)
{
    // The count and the title follow at once; the grid keeps its photos until the next reload.
    m_dateRangeStart = date;
    updateTitle();
}

void VisualSearcher::setDateRangeEnd(const QDateTime& date)
{
    m_dateRangeEnd = date;
    updateTitle();
}

void VisualSearcher::setPredicateCustom(Predicate predicate)
{
    // An empty predicate takes the custom filter away.
    m_predicateCustom = std::move(predicate);
    updateTitle();
}

VisualSearcher::Predicate VisualSearcher::predicateDateRange() const
{
    if (!m_dateRangeStart.isValid() || !m_dateRangeEnd.isValid())
        return {};
    // The dates are captured by value, so a predicate already handed out keeps its range when the
    // searcher's range changes.
    return [start = m_dateRangeStart, end = m_dateRangeEnd](const QAVO_ImageURL* item) {
        if (!item)
            return false;
        const QDateTime created = creationDateOf(*item);
        return !created.isValid() || (created >= start && created <= end);
    };
}

VisualSearcher::Predicate VisualSearcher::filterPredicate() const
{
    Predicate dates = predicateDateRange();
    Predicate custom = m_predicateCustom;
    // An empty function stands for no filter, which lets arrangedObjects take the list as it is.
    if (!dates && !custom)
        return {};
    return [dates, custom](const QAVO_ImageURL* item) {
        return item && (!dates || dates(item)) && (!custom || custom(item));
    };
}

QList<QAVO_ImageURLPtr> VisualSearcher::arrangedObjects()
{
    QList<QAVO_ImageURLPtr> arranged;
    if (const Predicate filter = filterPredicate()) {
        for (const QAVO_ImageURLPtr& item : std::as_const(m_imageItems))
            if (filter(item.get()))
                arranged.append(item);
    } else {
        arranged = m_imageItems;
    }
    // titleOfWindow relies on this count, so it must be refreshed whenever the items or the
    // filters change.
    m_countOfArrangedObjects = quint64(arranged.size());
    return arranged;
}

QString VisualSearcher::titleOfWindow() const
{
    // Uses the count of the last arrangedObjects call, which is why updateTitle makes that call
    // first.
    if (m_countOfArrangedObjects < countOfImageItems())
        return QStringLiteral("Showing %1 (of %2 total) images").arg(m_countOfArrangedObjects).arg(countOfImageItems());
    return QStringLiteral("%1 images").arg(countOfImageItems());
}

void VisualSearcher::updateTitle()
{
    arrangedObjects();
    const QString title = titleOfWindow();
    if (title == m_title)
        return;
    m_title = title;
    m_titleLabel->setText(title);
    Q_EMIT titleOfWindowChanged(title);
}

// ---- The grid -------------------------------------------------------------------------------------

void VisualSearcher::setQavoPreviewerModeCountRows(qint64 rows)
{
    storeCount(m_countRows, kPrefVisualSearchCountRowsKey, m_rowsBox, rows);
}

void VisualSearcher::setQavoPreviewerModeCountColumns(qint64 columns)
{
    storeCount(m_countColumns, kPrefVisualSearchCountColumnsKey, m_columnsBox, columns);
}

// The count is kept and stored as given, while the box shows it clamped. For 25 the box shows 20,
// and without the signal blocker its valueChanged would come back and store 20 over the 25.
void VisualSearcher::storeCount(qint64& field, const QString& key, QSpinBox* control, qint64 count)
{
    field = count;
    Defaults::standard().setInteger(key, count);
    const QSignalBlocker quiet(control);
    control->setValue(int(std::clamp<qint64>(count, 1, control->maximum())));
    reloadCollectionViewImages();
}

void VisualSearcher::setContentSize(const QSizeF& size)
{
    m_contentSize = size;
    reloadCollectionViewImages();
}

QSizeF VisualSearcher::sizeForItemAtIndex(qint64 index)
{
    // The grid scrolls only up and down: no horizontal scroller takes room below the rows.
    constexpr double kExtra = 0 + 0 + 1 + 0;
    const QWidget* superview = m_collectionView->viewport();
    const QSizeF size = itemSizeFor(superview ? std::optional<QSizeF>(QSizeF(superview->size())) : std::nullopt, kExtra,
                                    m_countRows, m_countColumns);
    // Index -1 asks for the size alone. For an index in m_shown the photo is also told its
    // thumbnail size: an item of 200 by 222 asks for 222 by 222.
    if (index >= 0 && index < m_shown.size()) {
        const double edge = std::max(size.width(), size.height());
        m_shown.at(index)->setThumbnailPreferredSize(QSizeF(edge, edge));
    }
    return size;
}

void VisualSearcher::reloadCollectionViewImages()
{
    // Keyed per searcher: a burst of one searcher must not swallow the reload of another.
    const QString key = QStringLiteral("reloadCollectionViewImages:%1").arg(quintptr(this), 0, 16);
    // The searcher may be closed during either wait, so both steps test the pointer. The later
    // layout works from the viewport size and scroll position of that moment.
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(key, DispatchQueue::main(), kReloadWait, [self = QPointer(this)] {
        if (!self)
            return;
        self->reloadData();
        DispatchQueue::main().after(kInvalidateLayoutWait, [self] {
            if (self)
                self->layoutGrid();
        });
    });
}

void VisualSearcher::reloadData()
{
    // The views go before m_shown changes, since their keys would then stand for other photos.
    for (auto& [index, view] : m_itemViews)
        delete view;
    m_itemViews.clear();
    m_shown = arrangedObjects();
    updateTitle();
    layoutGrid();
}

QWidget* VisualSearcher::makeItem(QWidget* parent, int index, const QAVO_ImageURLPtr& item)
{
    // The view holds neither the photo nor the searcher alive; a request that comes after either
    // is gone does nothing.
    std::function<void()> add = [self = QPointer(this), weak = std::weak_ptr<QAVO_ImageURL>(item)] {
        if (QAVO_ImageURLPtr photo = weak.lock(); photo && self)
            self->addImage(photo);
    };
    // A replacement maker must return a widget that is not null and is a child of the given
    // parent, because layoutGrid places it at once in grid coordinates. The searcher deletes it on
    // reload or when its row leaves sight.
    if (m_itemMaker)
        return m_itemMaker(parent, item, index + 1, std::move(add));
    auto* cell = new QAVO_VisualSearchItem(parent);
    cell->setImageItem(item);
    cell->setIndex(index + 1);
    cell->setOnDoubleClick(std::move(add));
    return cell;
}

void VisualSearcher::layoutGrid()
{
    if (!m_collectionView)
        return;
    const QSizeF itemSize = sizeForItemAtIndex(-1);
    // At least one pixel each way, since both sizes are divisors below and a small viewport can
    // make them negative.
    const int itemWidth = std::max(1, int(std::floor(itemSize.width())));
    const int itemHeight = std::max(1, int(std::floor(itemSize.height())));
    m_itemSize = QSizeF(itemWidth, itemHeight);
    const int viewportWidth = m_collectionView->viewport()->width();
    // Follows from the item width. A viewport of 1000 and items of 200 give 977 / 200 = 4 per row
    // and a spacing of (977 - 800) / 3 = 59, so the items start at 0, 259, 518 and 777 and the
    // last ends at 977.
    const int perRow = std::max(1, (viewportWidth - kSectionInsetRight) / itemWidth);
    // As a flow layout does, the room left in a row goes evenly between its items.
    const int spacing = perRow > 1 ? std::max(0, (viewportWidth - kSectionInsetRight - perRow * itemWidth) / (perRow - 1)) : 0;
    const int count = int(m_shown.size());
    // Rounds up, so a partly filled last row counts: 10 photos at 4 per row make 3 rows.
    const int rows = (count + perRow - 1) / perRow;
    // The height sets how far the view scrolls. It comes before the scroll position is read,
    // because a shorter grid can move that position.
    m_grid->resize(std::max(viewportWidth, perRow * itemWidth + kSectionInsetRight), rows * itemHeight);

    // Only the rows in sight have views.
    const int top = m_collectionView->verticalScrollBar()->value();
    const int bottom = top + m_collectionView->viewport()->height();
    // Indexes run from first up to but not including last, in whole rows. With items 222 high, 4
    // per row and a viewport of 700 scrolled to 300, rows 1 to 4 are in sight: first is 4 and last
    // is 20, or the photo count if that is less.
    const int first = std::clamp(top / itemHeight, 0, rows) * perRow;
    const int last = std::min(count, (bottom / itemHeight + 1) * perRow);
    for (auto it = m_itemViews.begin(); it != m_itemViews.end();) {
        if (it->first < first || it->first >= last) {
            delete it->second;
            it = m_itemViews.erase(it);
        } else {
            ++it;
        }
    }
    for (int index = first; index < last; ++index) {
        // A new index gets a null entry here, which the reference then fills. Views already in
        // sight are kept and merely moved.
        QWidget*& view = m_itemViews[index];
        if (!view) {
            // Called for its effect on the photo: the thumbnail size is set before a view is made
            // for it.
            sizeForItemAtIndex(index);
            view = makeItem(m_grid, index, m_shown.at(index));
        }
        // Rows follow each other without a gap. The show call is needed because a child added to a
        // visible parent stays hidden until shown.
        view->setGeometry((index % perRow) * (itemWidth + spacing), (index / perRow) * itemHeight, itemWidth, itemHeight);
        view->show();
    }
}

QList<QWidget*> VisualSearcher::visibleItems() const
{
    // The map iterates by ascending index, so the views come in grid order.
    QList<QWidget*> views;
    for (const auto& [index, view] : m_itemViews)
        views.append(view);
    return views;
}

// ---- Actions --------------------------------------------------------------------------------------

void VisualSearcher::chooseSearchDirectory(QObject*)
{
    using K = MRVKLN_NSObjectOpenSave;
    QVariantMap options{{K::kMessageKey, QStringLiteral("Please Choose the Folder to search")},
                        {K::kCanSelectHiddenExtensionKey, true},
                        {K::kCanChooseFilesKey, false},
                        {K::kAllowsMultipleSelectionKey, false},
                        {K::kCanChooseDirectoriesKey, true},
                        {K::kCanCreateDirectoriesKey, false}};
    if (!m_urlDirectory.isEmpty())
        options.insert(K::kDirectoryURLKey, m_urlDirectory);
    if (popover())
        options.insert(K::kWindowKey, QVariant::fromValue<QWidget*>(popover()));
    // The answer arrives in the callback; anything but OK with a chosen folder leaves the present
    // folder and its photos as they are.
    K::openPanelWithOptions(this, options, [self = QPointer(this)](QFileDialog* panel, qint64 response) {
        if (!self || response != K::kModalResponseOK || !panel)
            return;
        const QList<QUrl> chosen = panel->selectedUrls();
        if (chosen.isEmpty())
            return;
        Logger::error(QStringLiteral("got a YES! to visually search directory at %1").arg(Logger::escaped(chosen.first().toLocalFile())));
        self->setUrlDirectory(chosen.first());
    });
}

void VisualSearcher::filterImagesByDateCreated(QObject* sender)
{
    // The popover's class comes from the browser, so without a browser there is no date filter to
    // open.
    const QMetaObject* scene = m_ibvc ? m_ibvc->storyboardScene(FindCustomerByDate::kSceneIdentifier) : nullptr;
    if (!scene) {
        Logger::error(QStringLiteral("-[VisualSearcher filterImagesByDateCreated:] the image browser has no date-range popover"));
        return;
    }
    auto* hostView = qobject_cast<QWidget*>(sender);
    QWidget* host = hostView ? hostView : this;
    PopoverHostedViewController::showPopoverForClass(
        scene, host,
        [self = QPointer(this)](PopoverHostedViewController* controller) {
            auto* popover = qobject_cast<FindCustomerByDate*>(controller);
            if (!popover || !self)
                return;
            MRVKLN_DateSlider* slider = popover->dateSlider();
            const QDateTime now = QDateTime::currentDateTimeUtc();
            if (slider) {
                slider->setDateMin(self->m_dateRangeMin.isValid() ? self->m_dateRangeMin : MRVKLN_DateSlider::referenceDate());
                slider->setDateMax(self->m_dateRangeMax.isValid() ? self->m_dateRangeMax : now);
                for (QDateTimeEdit* picker : {popover->picker1(), popover->picker2()})
                    if (picker) {
                        // The pickers take their limits from the slider, which must therefore have
                        // its own bounds first.
                        picker->setMinimumDateTime(slider->dateMin());
                        picker->setMaximumDateTime(slider->dateMax());
                    }
                // Without a valid range, as after loading an empty folder, the slider starts on
                // the last hour.
                slider->setDateBegin(self->m_dateRangeStart.isValid() ? self->m_dateRangeStart : now.addSecs(-3600));
                slider->setDateEnd(self->m_dateRangeEnd.isValid() ? self->m_dateRangeEnd : now);
            }
            const QPointer<FindCustomerByDate> weakPopover(popover);
            popover->setActionBlock([self, weakPopover] {
                if (!self)
                    return;
                const QString key = QStringLiteral("filterImagesByDateCreated:%1").arg(quintptr(self.data()), 0, 16);
                // Dragging the slider can call the block many times; the key is per searcher, and
                // the dates are read when the wait ends, so the final position counts.
                MRVKLN_Coalesce::runOnceForKeyAfterWaiting(key, DispatchQueue::main(), kDateSliderWait, [self, weakPopover] {
                    if (!self || !weakPopover || !weakPopover->dateSlider())
                        return;
                    // Set directly rather than through the setters, which would each refresh the
                    // title, the first time with only half the range changed. reloadData then
                    // updates title and grid once.
                    self->m_dateRangeStart = weakPopover->dateSlider()->dateBegin();
                    self->m_dateRangeEnd = weakPopover->dateSlider()->dateEnd();
                    self->reloadData();
                });
            });
        },
        {});
}

void VisualSearcher::removeImageItems(const QList<QAVO_ImageURLPtr>& items)
{
    if (items.isEmpty())
        return;
    // Items are matched by pointer, not by URL, and the files stay on disk. m_shown is untouched,
    // so callers follow up with reloadData.
    m_imageItems.removeIf([&](const QAVO_ImageURLPtr& item) { return items.contains(item); });
    Q_EMIT imageItemsChanged();
}

void VisualSearcher::addImage(const QAVO_ImageURLPtr& photo)
{
    if (!photo)
        return;
    Logger::error(QStringLiteral("we did it! %1").arg(QLatin1String("-[VisualSearcher addImage:]")));
    const QString name = customerNameForFileName(photo->URL().fileName());
    if (name.isEmpty() || !m_ibvc)
        return;
    // Gathered from the filtered photos, so the customer's photos outside the date range are
    // neither added nor removed.
    QList<QAVO_ImageURLPtr> customer;
    if (const ImageBrowserViewController::NamePredicate belongs = m_ibvc->namePredicate(name))
        for (const QAVO_ImageURLPtr& item : arrangedObjects())
            if (belongs(item->URL()))
                customer.append(item);

    // Makes different spellings of one folder compare equal, such as "/photos/2020/" and
    // "/photos/./2020".
    const auto folderOf = [](const QUrl& url) { return url.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments); };
    // When the browser already shows this folder there is no question: all of the customer's
    // photos leave the grid, and the browser previews the one that was chosen.
    if (folderOf(m_ibvc->currentFolder()) == folderOf(m_urlDirectory)) {
        removeImageItems(customer);
        m_ibvc->previewTheseImages({photo->URL()});
        reloadData();
        return;
    }

    using K = MRVKLN_NSObjectOpenSave;
    const QVariantMap options{
        {K::kMessageTextKey, QStringLiteral("Add all images for this customer?")},
        {K::kInformativeTextKey, QStringLiteral("Add all images from this folder for '%1'").arg(name)},
        {K::kAlertStyleKey, K::kAlertStyleCritical},
        {K::kButtonsKey, QVariantMap{{QStringLiteral("All"), kAnswerAll},
                                     {QStringLiteral("Cancel"), kAnswerCancel},
                                     {QStringLiteral("Just this image"), kAnswerJustThisImage}}},
    };
    // The photo and the customer's list are captured by value, so the answer applies to the photos
    // gathered before the question, even if the filter has changed since.
    K::alertPanelWithOptions(this, options, [self = QPointer(this), photo, customer](QMessageBox* alert, qint64 answer) {
        Logger::error(QStringLiteral("%1:alert %2 returned %3")
                          .arg(QLatin1String("-[VisualSearcher addImage:]"), Logger::escaped(alert ? alert->text() : QString()))
                          .arg(answer));
        if (!self)
            return;
        // Cancel matches neither branch: nothing is added or removed, and the grid is merely
        // reloaded.
        if (answer == kAnswerJustThisImage) {
            if (self->m_ibvc)
                self->m_ibvc->previewTheseImages({photo->URL()});
            self->removeImageItems({photo});
        } else if (answer == kAnswerAll) {
            QList<QUrl> urls;
            for (const QAVO_ImageURLPtr& item : customer)
                urls.append(item->URL());
            if (self->m_ibvc)
                self->m_ibvc->previewTheseImages(urls);
            self->removeImageItems(customer);
        }
        self->reloadData();
    });
}
