// The browser's own controls: the navigation panel at its leading edge (touch-sized paging
// buttons), the navigation strip across the top of the grid (group-code title, photo count, images
// search field, Go To… and Add Photos…), the customer's name above the grid in the previewer, the
// older customer-information table beside the grid and the customer-information buttons at the
// grid's top right.
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "ImageBrowserGrid.h"
#include "ImageBrowserGridController.h"
#include "QAVO_SymbolImage.h"
#include "WorkflowViewControllerQV.h"

#include "Defaults.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>

const char* const ImageBrowserViewControllerQV::kSceneActionProperty = "action";

namespace {

const QString kSceneUseNewCustomerInfoLayoutKey = QStringLiteral("prefUseNewCustomerInfoLayout");
// Room the controls need: touch-sized buttons, the panel as wide as the templates list below it.
constexpr int kSceneNavigationPanelWidth = 150;
constexpr int kScenePageButtonSide = 64;
constexpr int kSceneTouchButtonSide = 30;
constexpr int kSceneStripHeight = 36;
constexpr int kSceneSearchFieldWidth = 150;
constexpr int kSceneCustomerInfoButtonSide = 36;
constexpr int kSceneCustomerInfoTitleWidth = 80;
const QColor kSceneSymbolTint(0x3A, 0x3A, 0x3C);

// The number an older-table column identifier starts with ("1col" is 1).
qint64 sceneColumnPlace(const QString& identifier, int fallback)
{
    qsizetype digits = 0;
    while (digits < identifier.size() && digits < 9 && identifier.at(digits).isDigit())
        ++digits;
    return digits > 0 ? identifier.left(digits).toLongLong() : fallback;
}

QToolButton* makeSceneSymbolButton(QWidget* parent, const QString& action, const QString& symbol, const QString& toolTip, int side)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(action);
    button->setProperty(ImageBrowserViewControllerQV::kSceneActionProperty, action);
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    const int iconSide = side * 3 / 5;
    button->setIcon(QAVO_SymbolImage::icon(symbol, iconSide, kSceneSymbolTint));
    button->setIconSize(QSize(iconSide, iconSide));
    button->setFixedSize(side, side);
    return button;
}

QPushButton* makeSceneTextButton(QWidget* parent, const QString& action, const QString& title, const QString& toolTip)
{
    auto* button = new QPushButton(title, parent);
    button->setObjectName(action);
    button->setProperty(ImageBrowserViewControllerQV::kSceneActionProperty, action);
    button->setToolTip(toolTip);
    button->setFocusPolicy(Qt::NoFocus);
    button->setMinimumHeight(kSceneTouchButtonSide);
    return button;
}

// The older table's cell: the item's title and its value, in text fields named after the
// registration item's properties.
QWidget* makeSceneCustomerInfoCell(const CustomerInfo& item, const QColor& accent)
{
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(4, 1, 4, 1);
    row->setSpacing(6);
    auto* title = new QLabel(item.title(), cell);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(std::max(7.0, bold.pointSizeF() - 1));
    title->setFont(bold);
    // As wide as the longest title of the rank table, so that the values line up.
    title->setFixedWidth(std::max(kSceneCustomerInfoTitleWidth, QFontMetrics(bold).horizontalAdvance(QStringLiteral("CUSTOMERNAME")) + 4));
    if (accent.isValid())
        title->setStyleSheet(QStringLiteral("color: %1;").arg(accent.name()));
    auto* value = new QLabel(item.stringValue(), cell);
    value->setObjectName(QStringLiteral("stringValue"));
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(title);
    row->addWidget(value, 1);
    return cell;
}

} // namespace

void ImageBrowserViewControllerQV::setUpScene()
{
    QWidget* container = d->m_gridContainer;
    const QPointer<ImageBrowserViewControllerQV> self(this);

    // ---- The navigation panel: touch-sized buttons to the first photo, a page back, a page on and
    // to the last photo. The workflow window shows it ("prefShowThumbnailButtons") or slides it out.
    auto* panel = new QFrame(this);
    panel->setObjectName(WorkflowViewControllerQV::kNavigationPanelName);
    panel->setFrameShape(QFrame::NoFrame);
    panel->setGeometry(0, 0, kSceneNavigationPanelWidth, height());
    d->m_navigationPanel = panel;
    auto* pages = new QGridLayout(panel);
    pages->setContentsMargins(4, 4, 4, 4);
    pages->setSpacing(4);
    struct PageButton
    {
        const char* action;
        const char* symbol;
        const char* toolTip;
        void (ImageBrowserViewControllerQV::*command)(QObject*);
        int row, column;
    };
    const PageButton pageButtons[] = {
        {"jumpToBeginning:", "backward.end", "Go to the First Photo", &ImageBrowserViewControllerQV::jumpToBeginning, 0, 0},
        {"jumpToEnd:", "forward.end", "Go to the Last Photo", &ImageBrowserViewControllerQV::jumpToEnd, 0, 1},
        {"pageBackwards:", "chevron.left", "Page Back", &ImageBrowserViewControllerQV::pageBackwards, 1, 0},
        {"pageForwards:", "chevron.right", "Page Forward", &ImageBrowserViewControllerQV::pageForwards, 1, 1},
    };
    for (const PageButton& entry : pageButtons) {
        QToolButton* button = makeSceneSymbolButton(panel, QLatin1String(entry.action), QLatin1String(entry.symbol),
                                                    QLatin1String(entry.toolTip), kScenePageButtonSide);
        const auto command = entry.command;
        connect(button, &QToolButton::clicked, this, [this, button, command] { (this->*command)(button); });
        pages->addWidget(button, entry.row, entry.column, Qt::AlignCenter);
    }
    pages->setRowStretch(2, 1);
    // The strip and the grid's container follow the panel as the workflow window slides it.
    panel->installEventFilter(new ImageBrowserShared::GeometryFollower(this, [self] {
        if (self)
            self->placeSceneViews();
    }));

    // ---- The navigation strip across the top of the grid: the group-code title and the photo
    // count, the images search field, and the Go To… and Add… commands. Custom layout 1 hides it.
    auto* strip = new QFrame(this);
    strip->setObjectName(QLatin1String(kNavigationStripName));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setAutoFillBackground(true);
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(6, 2, 6, 2);
    stripRow->setSpacing(6);
    auto* groupCode = new QLabel(strip);
    groupCode->setObjectName(QStringLiteral("labelGroupCode"));
    QFont bold = groupCode->font();
    bold.setBold(true);
    groupCode->setFont(bold);
    groupCode->hide();
    auto* count = new QLabel(strip);
    count->setObjectName(QStringLiteral("labelMissingCount"));
    stripRow->addWidget(groupCode);
    stripRow->addWidget(count);
    stripRow->addStretch(1);
    d->m_labelGroupCode = groupCode;
    d->m_labelMissingCount = count;

    auto* search = new QLineEdit(strip);
    search->setObjectName(QStringLiteral("searchField"));
    search->setPlaceholderText(QStringLiteral("Search Photos"));
    search->setToolTip(QStringLiteral("Show only the photos whose file names contain this text"));
    search->setClearButtonEnabled(true);
    search->setMinimumWidth(kSceneSearchFieldWidth);
    search->setMaximumWidth(2 * kSceneSearchFieldWidth);
    connect(search, &QLineEdit::textChanged, this, [this](const QString& text) { setFilterImages(text); });
    stripRow->addWidget(search, 1);
    d->m_searchField = search;

    QPushButton* jump = makeSceneTextButton(strip, QStringLiteral("jumpToImage:"), QStringLiteral("Go To…"),
                                            QStringLiteral("Go to a photo by its number"));
    connect(jump, &QPushButton::clicked, this, [this, jump] { jumpToImage(jump); });
    QPushButton* add = makeSceneTextButton(strip, QStringLiteral("addExtraItems:"), QStringLiteral("Add Photos…"),
                                           QStringLiteral("Add photos from another folder"));
    connect(add, &QPushButton::clicked, this, [this, add] { addExtraItems(add); });
    stripRow->addWidget(jump);
    stripRow->addWidget(add);

    // ---- The customer's name above the grid (the previewer's).
    auto* name = new QLabel(container);
    name->setObjectName(QLatin1String(kCustomerNameLabelName));
    name->setAlignment(Qt::AlignCenter);
    QFont large = name->font();
    large.setPointSizeF(24);
    large.setBold(true);
    name->setFont(large);
    name->setContentsMargins(0, 6, 0, 6);
    name->hide();
    if (auto* box = qobject_cast<QBoxLayout*>(container->layout()))
        box->insertWidget(0, name);
    d->m_labelCustomerName = name;

    // ---- The older customer-information table, in the grid's container at its trailing edge.
    auto* table = new QTableWidget(0, 1, container);
    table->setObjectName(QStringLiteral("customerInfo"));
    table->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("0col")));
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalHeader()->setDefaultSectionSize(int(kCustomerInfoRowHeight));
    table->horizontalHeader()->setStretchLastSection(true);
    table->setGeometry(0, 0, 0, 0);

    // ---- The customer-information buttons at the grid's top right.
    QToolButton* toggle = makeSceneSymbolButton(container, QStringLiteral("toggleCustomerInfo:"), QStringLiteral("person.text.rectangle"),
                                                QStringLiteral("Show or Hide the Customer Information (Alt: portrait or landscape)"),
                                                kSceneCustomerInfoButtonSide);
    toggle->hide();
    connect(toggle, &QToolButton::clicked, this, [this, toggle] { toggleCustomerInfo(toggle); });
    setButtonToggleCustomerInfo(toggle);
    QToolButton* layout = makeSceneSymbolButton(container, QStringLiteral("toggleUseNewCustomerInfoLayout"), QStringLiteral("tablecells"),
                                                QStringLiteral("Switch between the Customer Information Panel and Table"),
                                                kSceneCustomerInfoButtonSide);
    layout->hide();
    connect(layout, &QToolButton::clicked, this, [this, layout] { toggleUseNewCustomerInfoLayout(layout); });
    d->m_buttonUseNewCustomerInfoLayout = layout;

    connect(this, &ImageBrowserViewControllerQV::customerInfoItemsChanged, this, [this] {
        reloadCustomerInfoTable();
        refreshSceneControls();
    });
    connect(m_gridController, &ImageBrowserGridController::portraitLayoutChanged, this, [this] {
        reloadCustomerInfoTable();
        placeCustomerInfoViews();
    });
    placeSceneViews();
    // The width the information takes from the start, as a binding's first value.
    updateCustomerInfoWidth();
}

// ---- Places ------------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::placeSceneViews()
{
    QWidget* container = d->m_gridContainer;
    if (!container || d->m_placingSceneViews)
        return;
    d->m_placingSceneViews = true;
    int leading = 0;
    if (QWidget* panel = d->m_navigationPanel) {
        // Only its x and width are the workflow window's; it is as high as the browser.
        QRect frame = panel->geometry();
        if (frame.top() != 0 || frame.height() != height()) {
            frame = QRect(frame.left(), 0, frame.width(), height());
            panel->setGeometry(frame);
        }
        if (!panel->isHidden())
            leading = std::clamp(frame.right() + 1, 0, width());
    }
    int top = 0;
    if (QWidget* strip = navigationStrip(); strip && strip->parentWidget() == this) {
        const int stripHeight = strip->isHidden() ? 0 : std::min(height(), kSceneStripHeight);
        const QRect band(leading, 0, width() - leading, stripHeight);
        if (strip->geometry() != band)
            strip->setGeometry(band);
        top = stripHeight;
    }
    const QRect place(leading, top, width() - leading, height() - top);
    if (container->geometry() != place)
        container->setGeometry(place);
    d->m_placingSceneViews = false;
    placeCustomerInfoViews();
}

QWidget* ImageBrowserViewControllerQV::navigationPanel() const
{
    return d->m_navigationPanel;
}

QLineEdit* ImageBrowserViewControllerQV::searchField() const
{
    return d->m_searchField;
}

QLabel* ImageBrowserViewControllerQV::labelGroupCode() const
{
    return d->m_labelGroupCode;
}

QLabel* ImageBrowserViewControllerQV::labelMissingCount() const
{
    return d->m_labelMissingCount;
}

QLabel* ImageBrowserViewControllerQV::labelCustomerName() const
{
    return d->m_labelCustomerName;
}

QAbstractButton* ImageBrowserViewControllerQV::sceneButton(const QString& action) const
{
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        if (button->property(kSceneActionProperty).toString() == action)
            return button;
    return nullptr;
}

// ---- State -------------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::refreshSceneControls()
{
    // Settings are followed before the scene is made.
    if (!m_gridController)
        return;
    // The previewer (the customers' full screen) and custom layout 1 (the kiosk) show the photos
    // alone: no operator's controls; the workflow window slides the panel away there too.
    const bool photosAlone = qavoPreviewerMode() || m_customLayoutMode1;
    for (QWidget* view : {static_cast<QWidget*>(d->m_navigationPanel.data()), navigationStrip()}) {
        if (view && view->isHidden() != photosAlone) {
            view->setVisible(!photosAlone);
            placeSceneViews();
        }
    }
    if (QLabel* group = d->m_labelGroupCode) {
        const QString title = titleGroupCodePanelView();
        group->setText(title);
        group->setToolTip(title);
        group->setVisible(!title.isNull());
    }
    if (QLabel* count = d->m_labelMissingCount) {
        const qint64 photos = countMissingImages();
        count->setText(photos == 1 ? QStringLiteral("1 photo") : QStringLiteral("%1 photos").arg(photos));
    }
    if (QLabel* name = d->m_labelCustomerName) {
        const QString customer = customerName();
        if (name->text() != customer)
            name->setText(customer);
        const bool shown = !m_gridController->qavoPreviewerModeHideCustomerNameLabel() && !customer.isEmpty();
        if (name->isVisibleTo(this) != shown) {
            name->setVisible(shown);
            // The label takes the previewer's text colour and shadow whenever it comes.
            qavoPreviewerModeLabelColor();
        }
    }
    const bool canShow = canShowCustomerInfo();
    if (QAbstractButton* toggle = m_buttonToggleCustomerInfo) {
        toggle->setVisible(canShow);
        toggle->setToolTip(m_showCustomerInfo ? QStringLiteral("Hide the Customer Information (Alt: portrait or landscape)")
                                              : QStringLiteral("Show the Customer Information (Alt: portrait or landscape)"));
    }
    // The panel shows only in the previewer: there alone the choice between it and the table matters.
    if (QAbstractButton* layout = d->m_buttonUseNewCustomerInfoLayout) {
        layout->setVisible(canShow && qavoPreviewerMode());
        layout->setToolTip(m_useNewCustomerInfoLayout ? QStringLiteral("Show the Customer Information as a Table")
                                                       : QStringLiteral("Show the Customer Information as a Panel"));
    }
    updateCustomerInfoWidth();
    placeCustomerInfoViews();
}

void ImageBrowserViewControllerQV::updateCustomerInfoWidth()
{
    // updatedWidth follows customerInfoWidth as a binding would: set whenever the width changes.
    const double width = customerInfoWidth();
    if (d->m_customerInfoWidthBound && *d->m_customerInfoWidthBound == width)
        return;
    d->m_customerInfoWidthBound = width;
    setUpdatedWidth(width);
}

void ImageBrowserViewControllerQV::setQavoPreviewerModeHideCustomerNameLabelDefault(bool hide)
{
    m_qavoPreviewerModeHideCustomerNameLabelDefault = hide;
    refreshSceneControls();
}

void ImageBrowserViewControllerQV::toggleUseNewCustomerInfoLayout(QObject*)
{
    Defaults::standard().setBool(kSceneUseNewCustomerInfoLayoutKey, !m_useNewCustomerInfoLayout);
}

// ---- The older table ---------------------------------------------------------------------------

void ImageBrowserViewControllerQV::reloadCustomerInfoTable()
{
    QTableWidget* table = customerInfoTableView();
    if (!table)
        return;
    const int rows = int(std::min<qint64>(numberOfCustomerInfoTableRows(), kMaximumRegistrationEntries));
    table->clearContents();
    table->setRowCount(rows);
    for (int column = 0; column < table->columnCount(); ++column) {
        if (table->isColumnHidden(column))
            continue;
        const QTableWidgetItem* header = table->horizontalHeaderItem(column);
        // The column's identifier ("1col") gives its place among the items of a row.
        const qint64 place = sceneColumnPlace(header ? header->text() : QString(), column);
        for (int row = 0; row < rows; ++row) {
            const CustomerInfo item = customerInfoTableItem(place, row);
            if (item.title().isEmpty())
                continue;
            table->setCellWidget(row, column, makeSceneCustomerInfoCell(item, m_customerInfoAccentColor));
        }
    }
    // One item a row: each row as high as its value's lines (two columns keep one line each).
    if (m_countCustomerInfoColumns < 2)
        table->resizeRowsToContents();
}
