// The editor's window: the image with its title and photo buttons beside a column of controls,
// and how the controls follow the editor.
#include "ChromaKeyEditor.h"
#include "ChromaKeyEditor_p.h"

#include "CKEditorView.h"
#include "CKMapObjectsModel.h"
#include "QAVO_TemplateViewController.h"
#include "SavedSettingsMenu.h"

#include "CIFilter.h"
#include "Defaults.h"
#include "MRVKLN_RangeSlider.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Builds the editor's window and keeps its controls in step with the editor's state.
// buildInterface creates the widgets, stores the ones needed later in m_controls and connects them
// to the editor's setters; refreshControls and refreshSliders carry the state back into the
// widgets. While they do so a shared refreshing flag is up, and the handlers of signals that also
// fire on changes made by code test it, so a refresh is not taken for an edit. Button ids, page
// numbers and combo box positions double as the editor's own values, so their order has to match
// across these methods.
constexpr QSize kModeButtonPicture(24, 18);

// The pictures of the area mode buttons, stroked in red.
QIcon areaModeIcon(int mode)
{
    QPixmap picture(kModeButtonPicture);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::red, 1));
    // A margin of a tenth on each side: for 24 by 18 the shape starts at (2.4, 1.8) and measures
    // 19.2 by 14.4, so the stroke is not cut off at the edge of the picture.
    const QRectF inset(kModeButtonPicture.width() * 0.1, kModeButtonPicture.height() * 0.1,
                       kModeButtonPicture.width() * 0.8, kModeButtonPicture.height() * 0.8);
    switch (mode) {
    case 0: {
        // The arrow of the pointer.
        QPainterPath arrow;
        arrow.moveTo(8, 2);
        arrow.lineTo(8, 15);
        arrow.lineTo(11, 12);
        arrow.lineTo(13.5, 17);
        arrow.lineTo(15, 16);
        arrow.lineTo(12.5, 11);
        arrow.lineTo(16.5, 11);
        arrow.closeSubpath();
        // Replaces the red pen set above for this picture only: the pointer is white with a black
        // outline.
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::white);
        painter.drawPath(arrow);
        break;
    }
    case 1:
        painter.drawRect(inset);
        break;
    case 2:
        painter.drawEllipse(inset);
        break;
    default: {
        // The heights are written as measured from the bottom and turned over by subtracting from
        // 18, as the painter counts from the top: 18 - 17 puts the third point at y = 1. Mode 3,
        // the free form, is drawn here, as is any number without a case of its own.
        const QPointF points[] = {{3, 18 - 0}, {6, 18 - 18}, {23, 18 - 17}, {13, 18 - 13}, {19, 18 - 7}};
        painter.drawPolygon(points, 5);
        break;
    }
    }
    return QIcon(picture);
}

QPushButton* checkable(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setCheckable(true);
    return button;
}

// Sets the checked button of an exclusive group; an id of none leaves every button unchecked.
void checkInGroup(QButtonGroup* group, int id)
{
    // The group may not have been created yet; there is then nothing to check.
    if (!group)
        return;
    QAbstractButton* button = group->button(id);
    if (button) {
        button->setChecked(true);
        return;
    }
    // An exclusive group does not let its checked button be unchecked, so exclusivity is switched
    // off for the loop and restored after it. Without this the old choice would stay lit when the
    // editor has none.
    group->setExclusive(false);
    for (QAbstractButton* each : group->buttons())
        each->setChecked(false);
    group->setExclusive(true);
}

} // namespace

// Lays out the image on the left and the column of controls on the right, then connects everything
// at the end. m_areaModel must exist before this runs, because the table takes it as its model and
// the connections below use it.
void ChromaKeyEditor::buildInterface()
{
    Controls& c = *m_controls;
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);

    auto* left = new QVBoxLayout;
    auto* titleRow = new QHBoxLayout;
    c.previous = new QPushButton(QStringLiteral("◀"), this);
    c.previous->setToolTip(tr("Previous Photo"));
    c.next = new QPushButton(QStringLiteral("▶"), this);
    c.next->setToolTip(tr("Next Photo"));
    c.title = new QLabel(this);
    c.title->setAlignment(Qt::AlignCenter);
    titleRow->addWidget(c.previous);
    titleRow->addWidget(c.title, 1);
    titleRow->addWidget(c.next);
    left->addLayout(titleRow);
    m_viewEditor = new CKEditorView(this);
    m_viewEditor->setLayerVC(this);
    // With no stretch and a top left alignment the view keeps its own size instead of being spread
    // over the free space; the stretch added after it takes up the rest.
    left->addWidget(m_viewEditor, 0, Qt::AlignLeft | Qt::AlignTop);
    left->addStretch();
    root->addLayout(left);

    c.column = new QWidget(this);
    c.column->setFixedWidth(int(kControlsWidth * 0.901));
    auto* column = new QVBoxLayout(c.column);
    column->setContentsMargins(0, 0, 0, 0);
    root->addWidget(c.column);

    // Modes
    auto* modeRow = new QHBoxLayout;
    // The ids 0 to 2 serve three places: the pages of modePanels in the order they are added, the
    // list of modes in the click handler, and the mapping in refreshControls. A new mode has to be
    // added to all of them at the same position.
    c.modes = new QButtonGroup(this);
    const QStringList modeTitles{tr("Fast Key"), tr("Multi-Step"), tr("Background")};
    for (int id = 0; id < 3; ++id) {
        QPushButton* button = checkable(modeTitles[id], c.column);
        c.modes->addButton(button, id);
        modeRow->addWidget(button);
    }
    column->addLayout(modeRow);
    c.modePanels = new QStackedWidget(c.column);
    column->addWidget(c.modePanels);

    // Fast key: the colour limits, soft edge and map
    auto* fast = new QWidget;
    auto* fastGrid = new QGridLayout(fast);
    fastGrid->setContentsMargins(0, 0, 0, 0);
    // Takes the addresses of the fields in Controls and fills them in, so one helper builds both
    // limits. Each call uses two grid rows: the title across all three columns, and below it the
    // low label, the slider and the high label.
    const auto limitRow = [&](int row, const QString& title, NSRangeSlider** slider, QLabel** low, QLabel** high) {
        fastGrid->addWidget(new QLabel(title, fast), row, 0, 1, 3);
        *low = new QLabel(fast);
        *slider = new NSRangeSlider(fast);
        (*slider)->setMinValue(0);
        (*slider)->setMaxValue(1);
        *high = new QLabel(fast);
        (*low)->setMinimumWidth(30);
        (*high)->setMinimumWidth(30);
        fastGrid->addWidget(*low, row + 1, 0);
        fastGrid->addWidget(*slider, row + 1, 1);
        fastGrid->addWidget(*high, row + 1, 2);
    };
    // Called with rows 0 and 2, the two limits take rows 0 to 3, which is why the check boxes
    // start at row 4.
    limitRow(0, tr("Green–red (a)"), &c.rangeSlider0, &c.aMin, &c.aMax);
    limitRow(2, tr("Blue–yellow (b)"), &c.rangeSlider1, &c.bMin, &c.bMax);
    c.doBlur = new QCheckBox(tr("Soft Edge"), fast);
    c.showMap = new QCheckBox(tr("Show Areas Map"), fast);
    fastGrid->addWidget(c.doBlur, 4, 0, 1, 3);
    fastGrid->addWidget(c.showMap, 5, 0, 1, 3);
    c.modePanels->addWidget(fast);

    // Multi-step keying
    auto* multi = new QWidget;
    auto* multiColumn = new QVBoxLayout(multi);
    multiColumn->setContentsMargins(0, 0, 0, 0);
    c.stepsPanel = new QWidget(multi);
    auto* stepsColumn = new QVBoxLayout(c.stepsPanel);
    stepsColumn->setContentsMargins(0, 0, 0, 0);
    auto* stepRow = new QHBoxLayout;
    c.steps = new QButtonGroup(this);
    // Steps are numbered from 1, which leaves 0 free: refreshControls passes 0 when no step is
    // active, finds no such button and unchecks them all.
    for (int step = 1; step <= 4; ++step) {
        QPushButton* button = checkable(QString::number(step), c.stepsPanel);
        button->setToolTip(tr("Step %1").arg(step));
        c.steps->addButton(button, step);
        stepRow->addWidget(button);
    }
    stepsColumn->addLayout(stepRow);
    c.coaching = new QLabel(c.stepsPanel);
    c.coaching->setWordWrap(true);
    stepsColumn->addWidget(c.coaching);
    multiColumn->addWidget(c.stepsPanel);
    auto* viewRow = new QHBoxLayout;
    c.viewModes = new QButtonGroup(this);
    QPushButton* keyedButton = checkable(tr("Keyed"), multi);
    QPushButton* maskButton = checkable(tr("Mask"), multi);
    // The ids are the values of m_viewModeZorvanta. The PNG export also tests for 2 to choose the
    // mask.
    c.viewModes->addButton(keyedButton, 1);
    c.viewModes->addButton(maskButton, 2);
    viewRow->addWidget(keyedButton);
    viewRow->addWidget(maskButton);
    c.spinner = new QProgressBar(multi);
    // An empty range makes the bar a moving busy indicator, as there is no measure of progress to
    // show.
    c.spinner->setRange(0, 0);
    c.spinner->setMaximumWidth(60);
    c.spinner->setTextVisible(false);
    c.spinner->hide();
    viewRow->addWidget(c.spinner);
    multiColumn->addLayout(viewRow);
    auto* keyerRow = new QHBoxLayout;
    c.defocus = new QPushButton(tr("Mask Edge…"), multi);
    auto* resetKeyer = new QPushButton(tr("Start Over"), multi);
    keyerRow->addWidget(c.defocus);
    keyerRow->addWidget(resetKeyer);
    multiColumn->addLayout(keyerRow);
    c.modePanels->addWidget(multi);

    // Background removal
    auto* scene = new QWidget;
    auto* sceneGrid = new QGridLayout(scene);
    sceneGrid->setContentsMargins(0, 0, 0, 0);
    c.kinds = new QComboBox(scene);
    // The kind is kept as item data beside the translated title. The handler passes on the data
    // and refreshControls searches by it, so the stored value does not depend on the language of
    // the interface.
    c.kinds->addItem(tr("Person"), QStringLiteral("person"));
    c.kinds->addItem(tr("Scene"), QStringLiteral("scene"));
    c.quality = new QComboBox(scene);
    // The position in this list is itself the quality value: it goes to setQualityVN as it is and
    // comes back from m_qualityVN. Reordering the titles would change what stored choices mean.
    c.quality->addItems({tr("Accurate"), tr("Balanced"), tr("Fast")});
    sceneGrid->addWidget(new QLabel(tr("Keep:"), scene), 0, 0);
    sceneGrid->addWidget(c.kinds, 0, 1);
    sceneGrid->addWidget(new QLabel(tr("Quality:"), scene), 1, 0);
    sceneGrid->addWidget(c.quality, 1, 1);
    c.removalNotice = new QLabel(scene);
    c.removalNotice->setWordWrap(true);
    sceneGrid->addWidget(c.removalNotice, 2, 0, 1, 2);
    c.modePanels->addWidget(scene);

    // Override areas
    c.areasPanel = new QWidget(c.column);
    auto* areas = new QVBoxLayout(c.areasPanel);
    areas->setContentsMargins(0, 6, 0, 0);
    areas->addWidget(new QLabel(tr("Override Areas"), c.areasPanel));
    auto* toolRow = new QHBoxLayout;
    c.areaModes = new QButtonGroup(this);
    const QStringList toolTips{tr("Select and Move"), tr("Rectangle"), tr("Ellipse"), tr("Free Form (double-click to close)")};
    // The mode number selects the icon, the tool tip and the button id together, and is what
    // setCurrentModeOverrideArea receives.
    for (int mode = 0; mode < 4; ++mode) {
        auto* button = new QToolButton(c.areasPanel);
        button->setCheckable(true);
        button->setIcon(areaModeIcon(mode));
        button->setIconSize(kModeButtonPicture);
        button->setToolTip(toolTips[mode]);
        c.areaModes->addButton(button, mode);
        toolRow->addWidget(button);
    }
    c.areaType = new QComboBox(c.areasPanel);
    // Listed in the order of the area type's numbers, since the handler passes the index on and
    // refreshControls sets it from m_ckObjectType.
    c.areaType->addItems({tr("Exclude"), tr("Include"), tr("Clear"), tr("Custom"), tr("Clear Exclusion")});
    toolRow->addWidget(c.areaType, 1);
    areas->addLayout(toolRow);
    m_tableView = new QTableView(c.areasPanel);
    // Setting the model also creates the table's selection model, to which the selection handler
    // is connected further down. Setting another model later would leave that connection on the
    // old one.
    m_tableView->setModel(m_areaModel);
    // Whole rows are selected because the selection handler asks for selectedRows(), which leaves
    // out rows that are only partly selected.
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setDragEnabled(true);
    m_tableView->setAcceptDrops(true);
    m_tableView->setDropIndicatorShown(true);
    m_tableView->setDragDropMode(QAbstractItemView::DragDrop);
    m_tableView->setDefaultDropAction(Qt::MoveAction);
    // With overwriting off, a drop goes between rows instead of onto the cells of an existing one,
    // as moving areas within the list needs.
    m_tableView->setDragDropOverwriteMode(false);
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    areas->addWidget(m_tableView);
    auto* areaButtons = new QHBoxLayout;
    auto* deleteArea = new QPushButton(tr("Delete"), c.areasPanel);
    auto* removeAreas = new QPushButton(tr("Remove All"), c.areasPanel);
    c.hideOutlines = new QCheckBox(tr("Hide Outlines"), c.areasPanel);
    areaButtons->addWidget(deleteArea);
    areaButtons->addWidget(removeAreas);
    areaButtons->addWidget(c.hideOutlines);
    areas->addLayout(areaButtons);
    column->addWidget(c.areasPanel);
    column->addStretch();

    // Settings, export and closing
    auto* bottom = new QHBoxLayout;
    m_pullDownSettings = new QPushButton(tr("Settings"), c.column);
    m_settingsMenu = new QMenu(m_pullDownSettings);
    m_pullDownSettings->setMenu(m_settingsMenu);
    auto* savePNG = new QPushButton(tr("Save PNG…"), c.column);
    // Kept in Controls so that setExporting can disable the button for as long as an export runs.
    c.savePNG = savePNG;
    c.exportProgress = new QProgressBar(c.column);
    c.exportProgress->setRange(0, 0);
    c.exportProgress->setMaximumWidth(60);
    c.exportProgress->setTextVisible(false);
    c.exportProgress->setToolTip(tr("Saving the keyed photo at full size…"));
    c.exportProgress->hide();
    auto* close = new QPushButton(tr("Close"), c.column);
    bottom->addWidget(m_pullDownSettings);
    bottom->addWidget(savePNG);
    bottom->addWidget(c.exportProgress);
    bottom->addStretch();
    bottom->addWidget(close);
    column->addLayout(bottom);

    // The menu reaches the editor through these callbacks alone. They capture the editor by
    // pointer, and the entries are moved into the menu object, so they must be complete before it
    // is created.
    SavedSettingsMenu::Entries entries;
    entries.saveTitle = tr("Save Current Settings…");
    entries.exportTitle = tr("Export Current Settings…");
    entries.importTitle = tr("Import Settings…");
    entries.load = [this](const QString& name) { loadSavedSettingNamed(name); };
    entries.remove = [this](const QString& name) { deleteSavedSetting(name); };
    entries.save = [this] { saveCurrentSettings(); };
    entries.exportSettings = [this] { exportCurrentSettings(); };
    entries.importSettings = [this] { importCurrentSettings(); };
    new SavedSettingsMenu(kSavedSettingsKey, m_settingsMenu, std::move(entries), this);

    // The operator's changes
    connect(c.previous, &QPushButton::clicked, this, [this] { loadPreviousImage(); });
    connect(c.next, &QPushButton::clicked, this, [this] { loadNextImage(); });
    // idClicked comes from a click and not from setChecked, so refreshControls can check these
    // buttons without setting off the handler. That is why the button groups need no test of the
    // refreshing flag.
    connect(c.modes, &QButtonGroup::idClicked, this, [this](int id) {
        static const QString modes[] = {kModeFastCK, kModeMultiStepCK, kModeScene};
        if (id >= 0 && id < 3)
            setIdentifierCKMode(modes[id]);
    });
    // Connects both ends of a slider to their filter keys. The value signals may also come from
    // refreshSliders, so the flag is tested when the signal arrives; otherwise showing a stored
    // value would count as an edit and be scheduled for writing.
    const auto limit = [this](NSRangeSlider* slider, const QString& low, const QString& high) {
        connect(slider, &MRVKLN_MultiSlider::value0Changed, this, [this, slider, low] {
            if (!m_controls->refreshing)
                setFilterValue(low, slider->value0());
        });
        connect(slider, &MRVKLN_MultiSlider::value1Changed, this, [this, slider, high] {
            if (!m_controls->refreshing)
                setFilterValue(high, slider->value1());
        });
    };
    limit(c.rangeSlider0, QStringLiteral("inputColorAMin"), QStringLiteral("inputColorAMax"));
    limit(c.rangeSlider1, QStringLiteral("inputColorBMin"), QStringLiteral("inputColorBMax"));
    // toggled fires for changes made by code as well as by the operator, unlike clicked. The check
    // boxes therefore test the flag, here and for the map and the outlines.
    connect(c.doBlur, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_controls->refreshing)
            setDoBlur(on);
    });
    connect(c.showMap, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_controls->refreshing)
            setShowMap(on);
    });
    // Clicking the step that is already active still gives idClicked, so the action is repeated
    // then too.
    connect(c.steps, &QButtonGroup::idClicked, this, [this](int step) {
        setCurrentStepZorvanta(step);
        repeatActionZorvanta();
    });
    connect(c.viewModes, &QButtonGroup::idClicked, this, [this](int mode) {
        showRecordIfDue();
        setViewModeZorvanta(mode);
    });
    connect(c.defocus, &QPushButton::clicked, this, [this] { editDefocusSettings(m_controls->defocus); });
    connect(resetKeyer, &QPushButton::clicked, this, [this] { removeZorvantaSettings(true); });
    // activated is sent only when the operator picks an entry, not by setCurrentIndex, so the
    // combo boxes need no test of the flag either.
    connect(c.kinds, &QComboBox::activated, this, [this](int index) {
        setBgRemovalMode(m_controls->kinds->itemData(index).toString());
    });
    connect(c.quality, &QComboBox::activated, this, [this](int index) { setQualityVN(index); });
    // Choosing an area tool leaves the keyer's step, so that a press in the image is not meant for
    // both at once.
    connect(c.areaModes, &QButtonGroup::idClicked, this, [this](int mode) {
        setCurrentModeOverrideArea(mode);
        setCurrentStepZorvanta(std::nullopt);
    });
    connect(c.areaType, &QComboBox::activated, this, [this](int type) { setCkObjectType(type); });
    connect(deleteArea, &QPushButton::clicked, this, [this] { deleteSelectedObjects(); });
    connect(removeAreas, &QPushButton::clicked, this, [this] { removeOverrideAreas(); });
    connect(c.hideOutlines, &QCheckBox::toggled, this, [this](bool hide) {
        if (!m_controls->refreshing)
            Defaults::standard().setBool(kPrefHideOverrideAreaOutlines, hide);
    });
    // Rebuilds the list of selected areas from the rows at each change and hands it over whole.
    // Rows at or past the end of the model's list are skipped, so a selection that is briefly
    // ahead of the list does not read beyond it.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        QList<CKMapObject::Ptr> selected;
        for (const QModelIndex& index : m_tableView->selectionModel()->selectedRows())
            if (index.row() < m_areaModel->objects().size())
                selected.append(m_areaModel->objects().at(index.row()));
        setSelectedObjects(selected);
    });
    // The table's height depends on its rows, so it is set again whenever rows come or go or the
    // model is reset.
    connect(m_areaModel, &QAbstractItemModel::rowsInserted, this, [this] { resetTableViewHeight(); });
    connect(m_areaModel, &QAbstractItemModel::rowsRemoved, this, [this] { resetTableViewHeight(); });
    connect(m_areaModel, &QAbstractItemModel::modelReset, this, [this] { resetTableViewHeight(); });
    connect(savePNG, &QPushButton::clicked, this, [this] { saveForegroundAsPNG(); });
    connect(close, &QPushButton::clicked, this, [this] { closeEditor(); });
    // The model may already hold rows, for which no signal will come, so the height is set once
    // here.
    resetTableViewHeight();
}

void ChromaKeyEditor::mousePressEvent(QMouseEvent* event)
{
    // A press beside the step selector (not on it) leaves the step.
    QWidget* steps = m_controls->stepsPanel;
    // The step buttons take their own presses, so what arrives here from within the panel hit a
    // gap or the coaching text. The position is mapped into the panel's coordinates before the
    // test, and a hidden panel is ignored.
    if (steps && steps->isVisible() && steps->rect().contains(steps->mapFrom(this, event->position().toPoint())))
        setCurrentStepZorvanta(std::nullopt);
    PopoverHostedViewController::mousePressEvent(event);
}

// Brings both sliders and their four labels in line with the filter. It does nothing before the
// sliders exist or without a filter, so setFilterValue and refreshControls can call it at any
// time.
void ChromaKeyEditor::refreshSliders()
{
    Controls& c = *m_controls;
    if (!c.rangeSlider0 || !m_filterCK)
        return;
    // The old value is kept and put back instead of simply clearing the flag. Called from
    // refreshControls the flag is already true and has to stay so: were it false on return, the
    // setChecked calls that follow there could reach setDoBlur and setShowMap as if the operator
    // had clicked.
    const bool wasRefreshing = std::exchange(c.refreshing, true);
    c.rangeSlider0->setValue0(m_filterCK->value(QStringLiteral("inputColorAMin")).toDouble());
    c.rangeSlider0->setValue1(m_filterCK->value(QStringLiteral("inputColorAMax")).toDouble());
    c.rangeSlider1->setValue0(m_filterCK->value(QStringLiteral("inputColorBMin")).toDouble());
    c.rangeSlider1->setValue1(m_filterCK->value(QStringLiteral("inputColorBMax")).toDouble());
    // The labels show thousandths through sliderDisplayValue, so a limit of 0.25 reads 250, while
    // the slider itself keeps the full value.
    c.aMin->setText(QString::number(sliderDisplayValue(QStringLiteral("inputColorAMin"))));
    c.aMax->setText(QString::number(sliderDisplayValue(QStringLiteral("inputColorAMax"))));
    c.bMin->setText(QString::number(sliderDisplayValue(QStringLiteral("inputColorBMin"))));
    c.bMax->setText(QString::number(sliderDisplayValue(QStringLiteral("inputColorBMax"))));
    c.refreshing = wasRefreshing;
}

// Sets each control from the editor's state, whatever it showed before, so a setter only has to
// change its member and call this. Before the interface is built there is no mode group, and the
// call does nothing.
void ChromaKeyEditor::refreshControls()
{
    Controls& c = *m_controls;
    if (!c.modes)
        return;
    const bool wasRefreshing = std::exchange(c.refreshing, true);
    c.title->setText(titleCurrentImage());
    // The photo buttons work only while the editor has a template controller.
    c.previous->setEnabled(m_vcTemplate != nullptr);
    c.next->setEnabled(m_vcTemplate != nullptr);
    // Turns the mode's identifier into its button id. An unknown mode gives -1, which leaves every
    // mode button unchecked, while the panels fall back to page 0, since max(-1, 0) is 0.
    const int mode = m_identifierCKMode == kModeMultiStepCK ? 1 : m_identifierCKMode == kModeScene ? 2 : m_identifierCKMode == kModeFastCK ? 0 : -1;
    checkInGroup(c.modes, mode);
    c.modePanels->setCurrentIndex(std::max(mode, 0));
    refreshSliders();
    c.doBlur->setChecked(m_doBlur);
    c.showMap->setChecked(m_showMap);
    checkInGroup(c.steps, m_currentStepZorvanta.value_or(0));
    c.coaching->setText(coachingLabelZorvanta());
    checkInGroup(c.viewModes, m_viewModeZorvanta);
    c.spinner->setVisible(isKeyerBusy());
    // No stored kind is shown as the scene entry. findData returns -1 for a kind that is not in
    // the list, and the first entry is shown then.
    c.kinds->setCurrentIndex(std::max(0, c.kinds->findData(m_bgRemovalMode.isEmpty() ? kModeScene : m_bgRemovalMode)));
    c.quality->setCurrentIndex(m_qualityVN);
    // The more general notice comes first: without any background removal the kinds do not matter.
    // The second appears only when the scene kind is chosen and people are all this station can
    // find; otherwise the label is emptied.
    c.removalNotice->setText(!isAvailableVN() ? tr("No background removal is available on this station. The choice is "
                                                   "stored with the photo for stations that have it.")
                             : m_bgRemovalMode == kModeScene && !isAvailableVNFG()
                                 ? tr("This station finds people only: \"scene\" cuts out the people.")
                                 : QString());
    c.areasPanel->setVisible(!m_hideOverrideArea);
    // Mode 0 is a real tool, the pointer, so "no tool" has to be -1 here, whereas the steps above
    // can use 0.
    checkInGroup(c.areaModes, m_currentModeOverrideArea.value_or(-1));
    c.areaType->setCurrentIndex(int(m_ckObjectType));
    // This setting lives in the user's defaults and not in the editor, so it is read again at each
    // refresh. The handler would write it straight back if the flag were not up.
    c.hideOutlines->setChecked(Defaults::standard().boolForKey(kPrefHideOverrideAreaOutlines));
    c.refreshing = wasRefreshing;
}
