/*
 * Shows the station's package buttons in a holder, with a chooser of button sets above it and a
 * popup of extra packages below. New sets, packages and preferences come in through setters, which
 * store the value, refresh the chooser or popup and, where it applies, draw the selected set
 * through setCurrentButtonGroup. Drawing and column sizing are separate steps: viewDidLayout puts
 * the sizing off, and sizeColumnsNow then measures the scroll view and spreads the width over the
 * grids found in the holder. Deferred work holds the controller by QPointer, as it may be
 * destroyed in the meantime.
 */
#include "PosPackageButtonsViewController.h"

#include "GridView.h"
#include "PackageButtonAction.h"
#include "PackageCanvasTabViewController.h"
#include "QAVO.h"
#include "QAVOPackagePopupButton.h"
#include "QAVO_PackageButtonLayout.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_Storyboard.h"
#include "QAVO_SymbolImage.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Extras_NSView.h"
#include "MRVKLN_binding.h"
#include "MRVKLN_NSString.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

const QString PosPackageButtonsViewController::kTitle = QStringLiteral("Packages");
const QString PosPackageButtonsViewController::kAllPackagesName = QStringLiteral("  All Packages");

namespace {

// Kept as a function's static, so it is constructed at its first use whatever the order of
// start-up. It is empty until setHostedGridMaker fills it.
PosPackageButtonsViewController::HostedGridMaker& hostedGridMaker()
{
    static PosPackageButtonsViewController::HostedGridMaker maker;
    return maker;
}

const QString kIncludeAllPackagesPopupKey = QStringLiteral("prefIncludeAllPackagesPopup");

} // namespace

void PosPackageButtonsViewController::install()
{
    QAVO_Storyboard::registerController(PackageCanvasTabViewController::kPackageButtonsSceneName,
                                        [] { return new PosPackageButtonsViewController; });
}

void PosPackageButtonsViewController::setHostedGridMaker(HostedGridMaker maker)
{
    hostedGridMaker() = std::move(maker);
}

QWidget* PosPackageButtonsViewController::makeHostedGrid(const QVariantMap& layout)
{
    // Null can mean that no maker is installed or that the maker returned no grid; callers must
    // allow for both.
    return hostedGridMaker() ? hostedGridMaker()(layout) : nullptr;
}

PosPackageButtonsViewController::PosPackageButtonsViewController(QWidget* parent)
    : PackageButtonsViewController(parent)
    , m_holderContainer(new QWidget(this))
    , m_gridHolder(new QWidget(m_holderContainer))
    , m_setChooser(new QComboBox(this))
    , m_buttonExtraPackages(new QAVOPackagePopupButton(this))
    , m_extraPackagesAnimation(new QVariantAnimation(this))
{
    setWindowTitle(kTitle);
    m_gridHolder->setObjectName(QStringLiteral("gridHolder"));
    m_gridHolder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_setChooser->setObjectName(QStringLiteral("setChooser"));
    m_buttonExtraPackages->setObjectName(QStringLiteral("buttonExtraPackages"));
    // The popup starts collapsed. Its maximum height is what setIncludeAllPackagesPopup later
    // opens and closes.
    m_buttonExtraPackages->setMaximumHeight(0);

    // The set chooser and, beside it, the command that draws the package-button editor's layout.
    auto* configure = new QToolButton(this);
    configure->setObjectName(QStringLiteral("configure:"));
    configure->setProperty("action", QStringLiteral("configure:"));
    configure->setToolTip(QStringLiteral("Show the Package Buttons Editor's Layout"));
    configure->setIcon(QAVO_SymbolImage::icon(QStringLiteral("square.grid.2x2.fill"), 16, palette().color(QPalette::ButtonText)));
    configure->setIconSize(QSize(16, 16));
    configure->setAutoRaise(true);
    connect(configure, &QToolButton::clicked, this, [this] { configurePackagesButtons(); });
    m_buttonConfigure = configure;
    auto* chooserRow = new QHBoxLayout;
    chooserRow->setContentsMargins(0, 0, 0, 0);
    chooserRow->setSpacing(4);
    chooserRow->addWidget(m_setChooser, 1);
    chooserRow->addWidget(configure);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addLayout(chooserRow);
    column->addWidget(m_holderContainer, 1);
    column->addWidget(m_buttonExtraPackages);

    // activated comes from the user's choice and not from setCurrentIndex, so selecting a set in
    // code does not draw or store it through here. An index out of range yields an empty group,
    // which setCurrentButtonGroup refuses.
    connect(m_setChooser, &QComboBox::activated, this, [this](int index) {
        setSelectedButtonGroup(m_buttonGroups.value(index));
        setButtonGroup();
    });
    // The choice is kept as a package name, which addExtraPackage looks up again. An index outside
    // the list gives an invalid variant and so an empty name.
    connect(m_buttonExtraPackages, &QComboBox::activated, this, [this](int index) {
        m_selectedExtraPackage = index >= 0 && index < m_packagesInQavoDirectory.size()
                                     ? QVariant::fromValue(m_packagesInQavoDirectory.at(index)->name())
                                     : QVariant();
        addExtraPackage();
    });
    connect(m_extraPackagesAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& height) { m_buttonExtraPackages->setMaximumHeight(height.toInt()); });

    // Bound after the widgets are made, because the setters for these values use the chooser and
    // the popup.
    MRVKLN_binding::bind(this, "dictPackagesButtons", QAVO_PackageButtonLayout::kButtonsCurrentKey);
    MRVKLN_binding::bind(this, "arrayPackageButtonSets", QAVO_PackageButtonLayout::kButtonSetsKey);
    MRVKLN_binding::bind(this, "includeAllPackagesPopup", kIncludeAllPackagesPopupKey);
    // With this controller as the context object, Qt drops the connection when the controller is
    // destroyed.
    connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, [this](const QString& key) {
        if (key == QLatin1String("packagesInQavoDirectory"))
            setPackagesInQavoDirectory(QAVO::packagesInQavoDirectory());
    });
    // The notification covers later changes; the packages already known are taken over here.
    setPackagesInQavoDirectory(QAVO::packagesInQavoDirectory());
}

PosPackageButtonsViewController::~PosPackageButtonsViewController()
{
    // These mirror the three bindings of the constructor. A binding added there needs its
    // counterpart here.
    MRVKLN_binding::unbind(this, "dictPackagesButtons");
    MRVKLN_binding::unbind(this, "arrayPackageButtonSets");
    MRVKLN_binding::unbind(this, "includeAllPackagesPopup");
}

void PosPackageButtonsViewController::setSelectedButtonGroup(std::optional<PackageButtonGroup> group)
{
    m_selectedButtonGroup = std::move(group);
    // The search compares title and dictionary, so a group with the same name but another layout
    // is not found. No group, or one not in the list, gives -1, which leaves the chooser without a
    // selection.
    const int index = m_selectedButtonGroup ? int(m_buttonGroups.indexOf(*m_selectedButtonGroup)) : -1;
    if (m_setChooser->currentIndex() != index)
        m_setChooser->setCurrentIndex(index);
}

void PosPackageButtonsViewController::fillSetChooser()
{
    // Clearing and refilling change the current index; the blocker keeps those signals from
    // reaching listeners until the function returns.
    const QSignalBlocker quiet(m_setChooser);
    m_setChooser->clear();
    for (const PackageButtonGroup& group : std::as_const(m_buttonGroups))
        m_setChooser->addItem(group.description());
}

// Takes a list of dictionaries that map a set's name to its layout: {"Sports": {...}} becomes a
// group titled Sports. Of an element with several keys, the first in key order is used.
void PosPackageButtonsViewController::setArrayPackageButtonSets(const QVariant& sets)
{
    m_arrayPackageButtonSets = sets;
    m_buttonGroups.clear();
    for (const QVariant& element : sets.toList()) {
        const QVariantMap entry = element.toMap();
        // An empty map has no first key, so firstKey() below must not be reached with one.
        if (entry.isEmpty())
            continue;
        m_buttonGroups.append({entry.firstKey(), entry.first().toMap()});
    }
    fillSetChooser();
    // The stored name survives a refill, while indexes may shift. The set is therefore found again
    // by title.
    const QString current = Defaults::standard().stringForKey(QAVO_PackageButtonLayout::kButtonSetsCurrentKey);
    if (!current.isEmpty()) {
        const auto found = std::find_if(m_buttonGroups.cbegin(), m_buttonGroups.cend(),
                                        [&current](const PackageButtonGroup& group) { return group.title == current; });
        if (found != m_buttonGroups.cend()) {
            setSelectedButtonGroup(*found);
            // Draws the set without writing its name back, since the name was just read from the
            // defaults.
            setCurrentButtonGroup(m_selectedButtonGroup, this);
            return;
        }
    }
    // The stored name names no set: the chooser shows the first, the drawing stays until the next trigger.
    setSelectedButtonGroup(m_buttonGroups.isEmpty() ? std::nullopt : std::optional(m_buttonGroups.first()));
}

bool PosPackageButtonsViewController::setCurrentButtonGroup(const std::optional<PackageButtonGroup>& group, QWidget* view)
{
    // Refusing an empty layout leaves the present drawing in place. The result tells
    // setButtonGroup whether the choice may be stored.
    if (!group || group->buttonDict.isEmpty())
        return false;
    QAVO_PackageButtonLayout::configureGridViewHolder(m_gridHolder, this, group->buttonDict, layoutGroupsHorizontally());
    // Remembers the arrangement drawn, so layoutButtonGroups can tell a change of arrangement from
    // a change of width.
    m_drawnHorizontally = layoutGroupsHorizontally();
    // The two arrangements have a stored width each, so switching between them does not overwrite
    // the other's.
    const double width = Defaults::standard().doubleForKey(layoutGroupsHorizontally() ? QAVO_PackageButtonLayout::kWidthPortraitKey
                                                                                      : QAVO_PackageButtonLayout::kWidthKey);
    Logger::debug(QStringLiteral("should layout gridholder with width of %1").arg(width, 0, 'f', 0));
    setWidthGrid(width);
    if (view)
        view->updateGeometry();
    return true;
}

void PosPackageButtonsViewController::setButtonGroup()
{
    // The name is stored after a successful draw, so a refused set does not replace the last good
    // one. Success also proves that the optional holds a group.
    if (setCurrentButtonGroup(m_selectedButtonGroup, this))
        Defaults::standard().setString(QAVO_PackageButtonLayout::kButtonSetsCurrentKey, m_selectedButtonGroup->title);
}

void PosPackageButtonsViewController::redrawSelected()
{
    setCurrentButtonGroup(m_selectedButtonGroup, this);
}

void PosPackageButtonsViewController::layoutButtonGroups()
{
    // A change of arrangement draws the set again; a change of width sizes the columns.
    if (layoutGroupsHorizontally() != m_drawnHorizontally) {
        // Set here as well because a redraw without a usable set returns before it records the
        // arrangement. Otherwise each further call would take this for a new change.
        m_drawnHorizontally = layoutGroupsHorizontally();
        redrawSelected();
    }
    viewDidLayout();
}

void PosPackageButtonsViewController::fillExtraPackages()
{
    const QSignalBlocker quiet(m_buttonExtraPackages);
    m_buttonExtraPackages->clear();
    // The items follow the order of the package list, so the popup's index is also the index in
    // that list.
    for (const QAVO_PackagePtr& package : std::as_const(m_packagesInQavoDirectory))
        m_buttonExtraPackages->addItem(package->name());
}

void PosPackageButtonsViewController::setPackagesInQavoDirectory(const QList<QAVO_PackagePtr>& packages)
{
    m_packagesInQavoDirectory.clear();
    for (const QAVO_PackagePtr& package : packages) {
        // Null packages are dropped here; the sorting, the popup and the search by name then use
        // the pointers without testing them.
        if (package)
            m_packagesInQavoDirectory.append(package);
    }
    // The two leading spaces of the name sort before letters and digits, which puts this entry
    // ahead of names that begin with those.
    m_packagesInQavoDirectory.append(QAVO_PackageDocument::emptyPackageWithName(kAllPackagesName));
    std::stable_sort(m_packagesInQavoDirectory.begin(), m_packagesInQavoDirectory.end(),
                     [](const QAVO_PackagePtr& a, const QAVO_PackagePtr& b) {
                         // The comparison goes by character code and is case-sensitive: "Zebra"
                         // comes before "apple".
                         return QString::compare(a->name(), b->name()) < 0;
                     });
    fillExtraPackages();
    redrawSelected();
    m_selectedExtraPackage = QStringLiteral("All Packages");
}

void PosPackageButtonsViewController::setIncludeAllPackagesPopup(const QVariant& include)
{
    m_includeAllPackagesPopup = include.toBool();
    // Stopped before the end points change, so a run in progress does not jump to the new values.
    m_extraPackagesAnimation->stop();
    m_extraPackagesAnimation->setDuration(250);
    // Starting from the present height lets a reversal continue from where it is: switched off
    // halfway at 12, the popup closes from 12 and not from its full height.
    m_extraPackagesAnimation->setStartValue(m_buttonExtraPackages->maximumHeight());
    m_extraPackagesAnimation->setEndValue(m_includeAllPackagesPopup ? m_buttonExtraPackages->sizeHint().height() : 0);
    // While the controller is not visible there is nothing to animate, and the final height is
    // applied at once.
    if (isVisible())
        m_extraPackagesAnimation->start();
    else
        m_buttonExtraPackages->setMaximumHeight(m_extraPackagesAnimation->endValue().toInt());
}

void PosPackageButtonsViewController::addExtraPackage()
{
    const QString name = m_selectedExtraPackage.toString();
    const auto found = std::find_if(m_packagesInQavoDirectory.cbegin(), m_packagesInQavoDirectory.cend(),
                                    [&name](const QAVO_PackagePtr& package) { return package->name() == name; });
    // The package is set before the action is sent, because the receiver gets the popup as sender.
    // A name that matches nothing sets a null package, which also clears one chosen earlier.
    m_buttonExtraPackages->setPackage(found != m_packagesInQavoDirectory.cend() ? *found : nullptr);
    // Without a target the action climbs the popup's ancestors and, if none answers, goes to the
    // running workflow controller.
    PackageButtonAction::send(m_buttonExtraPackages, nullptr, PackageButtonAction::kSendToProcessor);
}

void PosPackageButtonsViewController::configurePackagesButtons()
{
    Logger::error(QStringLiteral("configurePackagesButtons called"));
    // The block runs later, when the controller may already be destroyed; the QPointer is null
    // then.
    QPointer<PosPackageButtonsViewController> self(this);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("configurePackagesButtons"), DispatchQueue::main(), 0.05, [self] {
        if (!self)
            return;
        QVariantMap layout = self->m_dictPackagesButtons.toMap();
        // The sample stands in when no dictionary has been set. A valid but empty one is drawn as
        // it is.
        if (!self->m_dictPackagesButtons.isValid())
            layout = QAVO_PackageButtonLayout::sampleLayout();
        QAVO_PackageButtonLayout::configureGridViewHolder(self->m_gridHolder, self, layout, self->layoutGroupsHorizontally());
        self->updateGeometry();
    });
}

void PosPackageButtonsViewController::showEvent(QShowEvent* event)
{
    PackageButtonsViewController::showEvent(event);
    // Qt sends a show event at each showing; the flag limits viewDidAppear to the first.
    if (!m_appeared) {
        m_appeared = true;
        viewDidAppear();
    }
}

void PosPackageButtonsViewController::viewDidAppear()
{
    QPointer<PosPackageButtonsViewController> self(this);
    // The sizing asked for here runs after this half second plus the delay of viewDidLayout.
    DispatchQueue::main().after(0.5, [self] {
        if (self)
            self->viewDidLayout();
    });
}

void PosPackageButtonsViewController::viewDidLayout()
{
    QPointer<PosPackageButtonsViewController> self(this);
    // Callers may ask for sizing at any point of a layout change. The work is put off by
    // kColumnSizingDelay, so the widths are measured then and not at the time of the call.
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("viewDidLayout"), DispatchQueue::main(), kColumnSizingDelay, [self] {
        if (self)
            self->sizeColumnsNow();
    });
}

void PosPackageButtonsViewController::sizeColumnsNow()
{
    // Stays 0 when the holder is in no scroll view. The button widths worked out from it are then
    // too small to be applied.
    double available = 0;
    if (QScrollArea* scroll = QAVO_PackageButtonLayout::enclosingScrollView(m_gridHolder)) {
        available = scroll->width();
        // A visible vertical scroll bar takes its width from the columns; a hidden one takes
        // nothing.
        if (QScrollBar* scroller = scroll->verticalScrollBar(); scroller && scroller->isVisible())
            available -= scroller->width();
    }
    QList<GridView*> grids;
    MRVKLN_Extras_NSView::enumerateSubviewsOfKind<GridView>(m_gridHolder, [&grids](GridView* grid, bool*) { grids.append(grid); });
    sizeColumns(grids, available, layoutGroupsHorizontally(),
                Defaults::standard().doubleForKey(QAVO_PackageButtonLayout::kWidthPortraitKey));
}

namespace {

// Paddings and spacing around a grid's columns.
double insetsOf(const GridView* grid)
{
    // The loop adds one spacing per column, but n columns have n - 1 gaps, so one is taken back at
    // the end. Three columns with paddings of 2 and 2 and a spacing of 6 give 3 * 10 - 6 = 24.
    double insets = 0;
    for (int c = 0; c < grid->numberOfColumns(); ++c)
        insets += grid->column(c).leadingPadding + grid->column(c).trailingPadding + grid->columnSpacing();
    return insets - grid->columnSpacing();
}

void setAllColumnWidths(GridView* grid, double width)
{
    for (int c = 0; c < grid->numberOfColumns(); ++c)
        grid->setColumnWidth(c, width);
}

} // namespace

void PosPackageButtonsViewController::sizeColumns(const QList<GridView*>& grids, double availableWidth, bool horizontal,
                                                  double portraitWidth)
{
    // The stored portrait width can narrow the space but not widen it, and just in the horizontal
    // arrangement. With 900 available, 700 gives 700, while 0 or 1000 leaves 900.
    double width = availableWidth;
    if (horizontal && portraitWidth > 0 && portraitWidth < width)
        width = portraitWidth;
    // Side by side, the grids share one row, so their columns all get the same width. With a width
    // of 800, gaps and insets of 100 in total and grids of 3 and 2 columns, a button gets 700 / 5
    // - 2 = 138.
    if (horizontal && grids.size() >= 2) {
        double extra = QAVO_PackageButtonLayout::kSideBySideGap * double(grids.size() - 1);
        qsizetype columns = 0;
        for (const GridView* grid : grids) {
            extra += insetsOf(grid);
            columns += grid->numberOfColumns();
        }
        // Grids without columns would otherwise lead to a division by zero.
        columns = std::max<qsizetype>(columns, 1);
        const double buttonWidth = (width - extra) / double(columns) - 2;
        Logger::debug(QStringLiteral("viewDidLayout gridWidth:%1 and buttonWidth:%2 (horizontal, %3 columns)")
                          .arg(width, 0, 'f', 0).arg(buttonWidth, 0, 'f', 0).arg(columns));
        // Below the minimum the columns keep the widths they have.
        if (buttonWidth >= kMinimumButtonWidth) {
            for (GridView* grid : grids)
                setAllColumnWidths(grid, buttonWidth);
        }
        return;
    }
    // Stacked grids, or a single one, each have the full width to themselves, so button widths can
    // differ between them. At 400 wide with insets of 20, four columns get 380 / 4 - 2 = 93.
    for (GridView* grid : grids) {
        const int columns = std::max(grid->numberOfColumns(), 1);
        const double buttonWidth = (width - insetsOf(grid)) / columns - 2;
        Logger::debug(QStringLiteral("viewDidLayout gridWidth:%1 and buttonWidth:%2").arg(width, 0, 'f', 0).arg(buttonWidth, 0, 'f', 0));
        // Like side by side, a width too small for a button leaves the columns as they are.
        if (buttonWidth >= kMinimumButtonWidth)
            setAllColumnWidths(grid, buttonWidth);
    }
}

void PosPackageButtonsViewController::setupButtonsViewForDict(const QVariantMap& layout)
{
    // Checked before the old grid is deleted, so without a maker the holder keeps what it shows.
    if (!hostedGridMaker()) {
        Logger::debug(QStringLiteral("package buttons: no hosted grid is installed"));
        return;
    }
    // Deleting the old grid also takes it out of the holder's layout. If the maker then returns
    // none, the holder is left without a hosted grid.
    delete m_buttonGridVC.data();
    QWidget* grid = makeHostedGrid(layout);
    if (!grid)
        return;
    m_buttonGridVC = grid;
    auto* box = qobject_cast<QBoxLayout*>(m_gridHolder->layout());
    if (!box) {
        // A widget takes no second layout while it has one, so a layout of another kind must go
        // first. Deleting null is harmless when there is none.
        delete m_gridHolder->layout();
        box = new QVBoxLayout(m_gridHolder);
        box->setContentsMargins(0, 0, 0, 0);
    }
    box->addWidget(grid, 1);
    grid->show();
    if (m_gridHolder->parentWidget())
        m_gridHolder->parentWidget()->updateGeometry();
}
