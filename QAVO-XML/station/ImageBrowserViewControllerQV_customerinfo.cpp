// Customer information beside the grid: the customer information panel (made once, fed the
// registration items, placed as a column at the right or a band across the top) and the columns of
// the older information table.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "CustomerInfoView.h"
#include "SessionCountdown.h"
#include "ImageBrowserGrid.h"
#include "ImageBrowserGridController.h"
#include "Logger.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// How long hidden columns of the older table stay before they are removed.
constexpr int kColumnRemovalDelayMs = 100;

// The older table's column identifiers are the texts of its (hidden) header items.
QString columnIdentifier(const QTableWidget* table, int column)
{
    // A column that never got a header item yields a null string here instead of a crash.
    const QTableWidgetItem* header = table->horizontalHeaderItem(column);
    return header ? header->text() : QString();
}

// Creates the header item on first use, because a table column starts without one. The table owns
// the item once setHorizontalHeaderItem has taken it.
void setColumnIdentifier(QTableWidget* table, int column, const QString& identifier)
{
    auto* header = table->horizontalHeaderItem(column);
    if (!header) {
        header = new QTableWidgetItem;
        table->setHorizontalHeaderItem(column, header);
    }
    header->setText(identifier);
}

// The grid's top pin: the top margin of the box layout that holds the grid in its container.
QBoxLayout* topPinLayout(QWidget* grid)
{
    // Each step may fail: no grid, no parent, a layout that is not a box layout, or one that does
    // not hold the grid directly. All of these give null, and callers then leave the margins
    // alone.
    QWidget* container = grid ? grid->parentWidget() : nullptr;
    auto* layout = container ? qobject_cast<QBoxLayout*>(container->layout()) : nullptr;
    return layout && layout->indexOf(grid) >= 0 ? layout : nullptr;
}

} // namespace

// ---- The panel ---------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::installCustomerInfoViewNewInSuperview(QWidget* superview)
{
    // The panel is made only once, so a repeated call cannot install a second set of handlers or a
    // second event filter.
    if (!superview || m_customerInfoViewNew)
        return;
    auto* panel = new KVZCustomerInfoView(superview);
    // An invalid previewer colour would erase the panel's look, so the panel's own background is
    // set again in that case.
    panel->setBackgroundColor(m_qavoPreviewerModeBackgroundColor.isValid() ? m_qavoPreviewerModeBackgroundColor
                                                                           : panel->backgroundColor());
    panel->setTextColor(m_qavoPreviewerModeTextColor);
    panel->hide();

    // The handlers hold a guarded pointer that turns null when the controller is destroyed, so a
    // late call from the panel does nothing.
    const QPointer<ImageBrowserViewControllerQV> self(this);
    panel->setNotesEditHandler([self](const QString& notes) {
        if (self)
            self->saveCustomerNotesFromSidebar(notes);
    });
    panel->setEndSessionHandler([self] {
        if (self)
            self->endSessionFromCustomerInfoView();
    });
    panel->setNotesEditingChangedHandler([self](bool editing) {
        if (self)
            self->setSuspendFirstResponderLock(editing);
    });
    panel->setNotesValueProvider([self]() -> QString {
        const QString notes = self ? self->currentCustomerNotes() : QString();
        // A null string becomes an empty but non-null one, so the panel gets a real value even
        // when there are no notes.
        return notes.isNull() ? QStringLiteral("") : notes;
    });

    // The panel's countdown box shows the sitting's countdown.
    d->m_customerInfoCountdown = new KVZCountdownController(this);
    panel->setCountdownView(d->m_customerInfoCountdown->view());

    // Both pointers must be set before placeCustomerInfoViews runs below, since it returns at once
    // when either is missing.
    m_customerInfoViewNew = panel;
    d->m_customerInfoSuperview = superview;
    m_constraintCustomerInfoWidthNew = kCustomerInfoPanelWidth;
    // Leading and width start out equal, which puts the panel's right edge exactly on the
    // superview's right edge in landscape.
    m_constraintCustomerInfoLeadingNew = kCustomerInfoPanelWidth;
    m_constraintCustomerInfoHeightNew = kCustomerInfoPanelHeight;
    // Placed again whenever the superview changes its size.
    superview->installEventFilter(new ImageBrowserShared::GeometryFollower(panel, [self] {
        if (self)
            self->placeCustomerInfoViews();
    }));
    placeCustomerInfoViews();
}

void ImageBrowserViewControllerQV::setCollectionViewStoryboardTopPinOffset(double offset)
{
    QBoxLayout* pin = topPinLayout(m_collectionView);
    if (!pin)
        return;
    // The layout's margin always moves the grid's top down.
    QMargins margins = pin->contentsMargins();
    // Negative offsets are raised to 0 and the rest rounded to whole pixels: -5 gives 0, 12.6
    // gives 13.
    margins.setTop(int(std::lround(std::max(0.0, offset))));
    pin->setContentsMargins(margins);
}

std::optional<double> ImageBrowserViewControllerQV::collectionViewStoryboardTopPinOffset() const
{
    // No value means that the grid has no usable layout, which differs from an offset of 0.
    const QBoxLayout* pin = topPinLayout(m_collectionView);
    if (!pin)
        return std::nullopt;
    return double(pin->contentsMargins().top());
}

void ImageBrowserViewControllerQV::refreshCustomerInfoViewNewState()
{
    KVZCustomerInfoView* panel = m_customerInfoViewNew;
    if (!panel)
        return;
    panel->setAccentColor(m_customerInfoAccentColor);
    panel->reloadBannerImage();
    // The panel shows only when the new layout is chosen, the previewer mode is on and customer
    // information is not hidden.
    const bool visible = m_useNewCustomerInfoLayout && qavoPreviewerMode() && !hiddenCustomerInfo();
    panel->setVisible(visible);
    m_constraintCustomerInfoWidthNew = visible ? kCustomerInfoPanelWidth : 0;
    // The stored sizes fall to 0 with the panel. In landscape the leading value is also the grid's
    // right inset, so the grid regains the full width when the panel is hidden.
    m_constraintCustomerInfoLeadingNew = visible ? kCustomerInfoPanelWidth : 0;
    m_constraintCustomerInfoHeightNew = visible ? kCustomerInfoPanelHeight : 0;
    if (QTableWidget* table = customerInfoTableView()) {
        // An existing opacity effect is used again. A new one passes to the table, which deletes
        // whatever effect it had before.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(table->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(table);
            table->setGraphicsEffect(effect);
        }
        // hiddenCustomerInfo() plays no part here, so hiding the new panel does not bring the
        // older table back into view.
        effect->setOpacity(m_useNewCustomerInfoLayout && qavoPreviewerMode() ? 0.0 : 1.0);
    }
    // Must come last, because it reads the sizes stored above.
    placeCustomerInfoViews();
}

void ImageBrowserViewControllerQV::pushCustomerInfoItemsToNewView()
{
    KVZCustomerInfoView* panel = m_customerInfoViewNew;
    if (!panel)
        return;
    // Keyed by the upper-case title, so titles match whatever their case. When two items share a
    // title, the later one replaces the earlier.
    QHash<QString, QString> fields;
    for (const CustomerInfo& item : std::as_const(m_customerInfoItems)) {
        const QString key = item.title().toUpper();
        if (key.isEmpty())
            continue;
        const QString value = item.stringValue();
        if (key == KVZCustomerInfoView::kPackagesKey) {
            // Packages are separated by semicolons, and the name is the part before the first
            // comma. "Gold,2; Silver,1;" becomes "Gold" and "Silver" on two lines; the empty piece
            // after the last semicolon is skipped.
            QStringList names;
            const QStringList entries = value.split(QLatin1Char(';'));
            for (const QString& entry : entries) {
                const QString trimmed = entry.trimmed();
                if (!trimmed.isEmpty())
                    names.append(trimmed.section(QLatin1Char(','), 0, 0));
            }
            fields.insert(key, names.join(QLatin1Char('\n')));
        } else if (key == KVZCustomerInfoView::kCustomerNameKey || key == KVZCustomerInfoView::kEmailKey
                   || key == KVZCustomerInfoView::kChildNameKey || key == KVZCustomerInfoView::kNotesKey) {
            // Only these four titles and the packages reach the panel; items with other titles are
            // dropped. A null value is sent as an empty string.
            fields.insert(key, value.isNull() ? QStringLiteral("") : value);
        }
    }
    panel->setFields(fields);
}

// ---- Arrangements ------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::arrangeCustomerInfo(bool portrait, bool newPanel)
{
    // For the older table, portrait means two columns and landscape means one.
    if (!newPanel) {
        configureCustomerInfoTableView(portrait);
        return;
    }
    KVZCustomerInfoView* panel = m_customerInfoViewNew;
    if (!panel)
        return;
    // The top margin is set here because placeCustomerInfoViews changes only the left, right and
    // bottom margins. In portrait it keeps the grid clear of the band across the top.
    setCollectionViewStoryboardTopPinOffset(portrait ? kCustomerInfoPanelHeight : 0);
    panel->setOrientation(portrait ? KVZCustomerInfoView::PortraitTop : KVZCustomerInfoView::Landscape);
    m_customerInfoPlacement = portrait ? CustomerInfoPlacement::PortraitTop : CustomerInfoPlacement::Landscape;
    // Set together with the placement before the refresh, since the refresh ends in
    // placeCustomerInfoViews, which reads both to decide whether the older table gets any room.
    m_legacyCustomerInfoZeroSize = customerInfoTableView() != nullptr;
    refreshCustomerInfoViewNewState();
    pushCustomerInfoItemsToNewView();
}

void ImageBrowserViewControllerQV::arrangeCustomerInfoNewPanelOff()
{
    // With no placement the panel shrinks to nothing. Clearing the zero-size flag lets the older
    // table return, provided the panel's layout is not in force and the table's sliding width is
    // above 0.
    m_customerInfoPlacement = CustomerInfoPlacement::None;
    m_legacyCustomerInfoZeroSize = false;
    setCollectionViewStoryboardTopPinOffset(0);
    placeCustomerInfoViews();
}

// The places of the panel, the older table, the grid's trailing edge and the information buttons
// for the set in force: the panel's leading edge lies `leading` before the superview's trailing
// edge and the grid ends there (landscape), or the panel spans the top of the superview and the
// grid runs full width below the top pin (portrait top). Without the panel the older table takes
// the sliding width at the trailing edge (one column), or a band along the bottom (two columns).
void ImageBrowserViewControllerQV::placeCustomerInfoViews()
{
    QWidget* superview = d->m_customerInfoSuperview;
    KVZCustomerInfoView* panel = m_customerInfoViewNew;
    if (!superview || !panel)
        return;
    QBoxLayout* pin = topPinLayout(m_collectionView);
    const int width = superview->width();
    const int height = superview->height();
    int gridTrailingInset = 0;
    int gridBottomInset = 0;
    switch (m_customerInfoPlacement) {
    case CustomerInfoPlacement::Landscape: {
        // With a superview 1000 wide and a leading of 300, the panel starts at 700 and the grid is
        // inset by 300 at the right.
        const int leading = int(std::lround(m_constraintCustomerInfoLeadingNew));
        panel->setGeometry(width - leading, 0, int(std::lround(m_constraintCustomerInfoWidthNew)), height);
        gridTrailingInset = leading;
        break;
    }
    case CustomerInfoPlacement::PortraitTop:
        // Both insets stay 0 here; the room for the band comes from the top margin alone.
        panel->setGeometry(0, 0, width, int(std::lround(m_constraintCustomerInfoHeightNew)));
        break;
    case CustomerInfoPlacement::None:
        panel->setGeometry(0, 0, 0, 0);
        break;
    }
    // Keeps the panel above sibling widgets that share its area.
    panel->raise();
    if (QTableWidget* table = customerInfoTableView()) {
        // The sliding width can never exceed the superview, and a width of 0 hides the table
        // below.
        const int tableWidth = std::clamp(int(std::lround(m_constraintCustomerInfoLeading)), 0, width);
        // The older table is in use while the panel's layout is not (it is there only in the previewer).
        const bool panelLayout = m_useNewCustomerInfoLayout && qavoPreviewerMode();
        // One of these reasons is enough to take the table away. It is then both emptied in size
        // and hidden, and both insets keep what the panel asked for.
        if (m_legacyCustomerInfoZeroSize || m_customerInfoPlacement != CustomerInfoPlacement::None || panelLayout || tableWidth <= 0) {
            table->setGeometry(0, 0, 0, 0);
            table->hide();
        } else if (m_gridController && m_gridController->portraitLayout() && m_countCustomerInfoColumns >= 2) {
            // One row plus 2.5, rounded up, plus the frame above and below, but no taller than the
            // superview. A row height of 40 with a frame of 1 gives 43 + 2 = 45.
            const int band = std::min(height, int(std::ceil(kCustomerInfoRowHeight + 2.5)) + 2 * table->frameWidth());
            table->setGeometry(0, height - band, width, band);
            gridBottomInset = band;
            table->show();
        } else {
            table->setGeometry(width - tableWidth, 0, tableWidth, height);
            gridTrailingInset = tableWidth;
            table->show();
        }
    }
    if (pin) {
        QMargins margins = pin->contentsMargins();
        // Margins are written only when they differ, which avoids a needless new layout pass on
        // each call. The top margin is carried over as it was read.
        if (margins.right() != gridTrailingInset || margins.left() != 0 || margins.bottom() != gridBottomInset) {
            margins.setRight(gridTrailingInset);
            margins.setLeft(0);
            margins.setBottom(gridBottomInset);
            pin->setContentsMargins(margins);
        }
        // Applies a pending layout now, so the grid geometry read below already reflects the new
        // margins.
        pin->activate();
    }
    // The information buttons sit 15 below the grid's top, 20 before its trailing edge, side by side.
    if (m_collectionView) {
        const QRect grid = m_collectionView->geometry();
        // QRect::right() is one less than the true edge, hence the 1. A grid from 0 to 800 gives
        // 780; a button 30 wide then starts at 750, and the next one ends at 746.
        int right = grid.right() + 1 - 20;
        for (QAbstractButton* button : {m_buttonToggleCustomerInfo.data(), d->m_buttonUseNewCustomerInfoLayout.data()}) {
            // A missing or hidden button takes no room, so the next one moves up to the edge.
            if (!button || button->isHidden())
                continue;
            // A button that has no usable size yet is given its size hint.
            const QSize size = button->size().isValid() && !button->size().isEmpty() ? button->size() : button->sizeHint();
            button->setGeometry(right - size.width(), grid.top() + 15, size.width(), size.height());
            button->raise();
            right -= size.width() + 4;
        }
    }
}

// ---- The older table ---------------------------------------------------------------------------

QTableWidget* ImageBrowserViewControllerQV::customerInfoTableView() const
{
    // Looked up by object name on each call, at any depth below this widget. Callers must be ready
    // for null.
    const QList<QTableWidget*> tables = findChildren<QTableWidget*>(QStringLiteral("customerInfo"));
    return tables.isEmpty() ? nullptr : tables.first();
}

QWidget* ImageBrowserViewControllerQV::scrollViewCustomerInfo() const
{
    return customerInfoTableView();
}

void ImageBrowserViewControllerQV::configureCustomerInfoTableView(bool twoColumns)
{
    QTableWidget* table = customerInfoTableView();
    if (!table)
        return;
    if (twoColumns) {
        // Two columns share rows of one fixed height, which the bottom band relies on. The single
        // column lets rows grow with their contents instead.
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->setDefaultSectionSize(int(kCustomerInfoRowHeight));
        const int existing = table->columnCount();
        // Only missing columns are added: a table with one column gains "1col". Columns hidden and
        // still waiting for removal are used again and shown below.
        for (int added = existing; added < 2; ++added) {
            table->insertColumn(added);
            setColumnIdentifier(table, added, QStringLiteral("%1col").arg(added));
        }
        const QWidget* window = table->window() != table ? table->window() : nullptr;
        // Half the window less 20, never below 0, so a window 1200 wide gives columns of 580. A
        // table that is its own window gives 0.
        const int columnWidth = std::max(0, (window ? window->width() / 2 : 0) - 20);
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        for (int column = 0; column < table->columnCount(); ++column) {
            table->setColumnHidden(column, false);
            table->setColumnWidth(column, columnWidth);
        }
        // The count must be set before placeCustomerInfoViews, which needs at least 2 for the
        // bottom band.
        setCountCustomerInfoColumns(table->columnCount());
        reloadCustomerInfoTable();
        placeCustomerInfoViews();
        return;
    }
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setCountCustomerInfoColumns(1);
    if (table->columnCount() == 0)
        table->insertColumn(0);
    // Column 0 is always present in this arrangement and gets its identifier again on each pass.
    setColumnIdentifier(table, 0, QStringLiteral("0col"));
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->setColumnWidth(0, int(kCustomerInfoSingleColumnWidth));
    for (int column = 1; column < table->columnCount(); ++column)
        table->setColumnHidden(column, true);
    reloadCustomerInfoTable();
    placeCustomerInfoViews();
    // Removed a moment later; a column shown again meanwhile (two columns wanted again) stays.
    QTimer::singleShot(kColumnRemovalDelayMs, table, [table] {
        // Runs from the last column down, because removing a column shifts those after it. Column
        // 0 is never touched.
        for (int column = table->columnCount() - 1; column >= 1; --column)
            if (table->isColumnHidden(column))
                table->removeColumn(column);
    });
}
