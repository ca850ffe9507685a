/*
 * Extends the workflow cell into a photo tile with a label and with hero and compare switches. The
 * hero and compare states live in the photo object, not in the tile: a click writes to the photo
 * or to the browser that owns it, and the photo's change signal brings the result back through
 * refreshControls(). setImageItem() ties the tile to a photo, and prepareForReuse() cuts that tie.
 * The photo's height follows the tile's size, but is applied later on the main queue.
 */
#include "QAVO_PreviewerItem.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_binding.h"
#include "MRVKLN_color.h"
#include "QAVO_ImageURLObserver.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

const QString QAVO_PreviewerItem::kPrefColorCodeTextKey = QStringLiteral("prefQavoPreviewerItemColorCodeText");
const QString QAVO_PreviewerItem::kPrefShowImageNumberOnlyKey = QStringLiteral("prefQavoPreviewerShowImageNumberOnly");
const QString QAVO_PreviewerItem::kPrefFullScreenAutoExitKey = QStringLiteral("prefQavoPreviewerModeFullScreenAutoExit");
const QString QAVO_PreviewerItem::kPrefFullScreenDurationKey = QStringLiteral("prefQavoPreviewerModeFullScreenDuration");
const QString QAVO_PreviewerItem::kMarkedTitle = QStringLiteral("Marked");

namespace {

constexpr double kDefaultFullScreenDuration = 3;

} // namespace

QAVO_PreviewerItem::QAVO_PreviewerItem(QWidget* parent)
    : QAVO_WorkflowItem(parent)
{
    // The base cell's mark switch is the tile's "Marked" switch.
    if (auto* markSwitch = findChild<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly))
        markSwitch->setText(kMarkedTitle);
    m_imageLabelField = new QLabel(this);
    m_imageLabelField->setObjectName(QStringLiteral("imageLabel"));
    m_imageLabelField->setAlignment(Qt::AlignCenter);
    m_heroSwitch = new QCheckBox(tr("Hero"), this);
    m_heroSwitch->setObjectName(QStringLiteral("heroSwitch"));
    // Without a focus policy, a click on a switch does not take the keyboard focus from the widget
    // that has it.
    m_heroSwitch->setFocusPolicy(Qt::NoFocus);
    m_heroSwitch->setToolTip(toolTipHero());
    m_compareSwitch = new QCheckBox(tr("Compare"), this);
    m_compareSwitch->setObjectName(QStringLiteral("compareSwitch"));
    m_compareSwitch->setFocusPolicy(Qt::NoFocus);
    if (auto* column = qobject_cast<QVBoxLayout*>(layout())) {
        column->insertWidget(1, m_imageLabelField);
        auto* switches = new QHBoxLayout;
        switches->setContentsMargins(0, 0, 0, 0);
        switches->addWidget(m_heroSwitch);
        switches->addStretch(1);
        switches->addWidget(m_compareSwitch);
        column->addLayout(switches);
    }
    // Connected to clicked and not to toggled: refreshControls() calls setChecked(), which emits
    // toggled but not clicked, so showing a state does not write it back to the photo.
    connect(m_heroSwitch, &QCheckBox::clicked, this, [this](bool checked) { setIsHeroImage(checked); });
    connect(m_compareSwitch, &QCheckBox::clicked, this, [this] { compareImages(m_compareSwitch); });
    // The names are those of the Q_PROPERTY declarations and are repeated in the destructor's
    // unbind calls; a change to one has to be made in all three places.
    MRVKLN_binding::bind(this, "colorCodeText", kPrefColorCodeTextKey);
    MRVKLN_binding::bind(this, "showImageNumberOnly", kPrefShowImageNumberOnlyKey);
}

QAVO_PreviewerItem::~QAVO_PreviewerItem()
{
    MRVKLN_binding::unbind(this, "colorCodeText");
    MRVKLN_binding::unbind(this, "showImageNumberOnly");
    disconnect(m_itemConnection);
}

QString QAVO_PreviewerItem::toolTipHero()
{
    return QStringLiteral("Click here to set the 'Hero' image for this session.");
}

QString QAVO_PreviewerItem::imageLabel() const
{
    const QAVO_ImageURLPtr item = imageItem();
    if (!item)
        return {};
    return m_showImageNumberOnly ? item->imageNumber() : item->title();
}

void QAVO_PreviewerItem::setColorCodeText(const QString& code)
{
    m_colorCodeText = code;
    const QColor color = MRVKLN_color::colorForHexcode(code);
    // Reaches the buttons that exist at this moment, at any depth; one added later keeps its own
    // palette until the next call. Two roles are set because check boxes draw their title with
    // WindowText and push buttons with ButtonText.
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, color);
        palette.setColor(QPalette::WindowText, color);
        button->setPalette(palette);
        // Titles carry no shadow.
        if (qobject_cast<QGraphicsDropShadowEffect*>(button->graphicsEffect()))
            button->setGraphicsEffect(nullptr);
    }
}

void QAVO_PreviewerItem::setShowImageNumberOnly(bool on)
{
    m_showImageNumberOnly = on;
    refreshControls();
}

void QAVO_PreviewerItem::setConstraintImageHeight(double height)
{
    m_constraintImageHeight = height;
    // A height of 0 is remembered but not applied, so the thumbnail keeps its last height. Others
    // are rounded: 212.6 becomes 213.
    if (height > 0)
        viewThumbnail()->setFixedHeight(int(std::lround(height)));
}

bool QAVO_PreviewerItem::isHeroImage() const
{
    return imageItem() && imageItem()->isHero();
}

void QAVO_PreviewerItem::setIsHeroImage(bool hero)
{
    const QAVO_ImageURLPtr item = imageItem();
    if (!item)
        return;
    // Clearing comes first so that the value set last is the one that stands. It also runs when
    // the hero is switched off, and without an owner only this photo changes.
    if (QAVO_ImageURLObserver* owner = workflow())
        owner->clearHeroImage(item.get());
    item->setIsHero(hero);
}

bool QAVO_PreviewerItem::isCompareItem() const
{
    return imageItem() && imageItem()->isCompareItem();
}

void QAVO_PreviewerItem::setIsCompareItem(bool compare)
{
    if (const QAVO_ImageURLPtr item = imageItem())
        item->setIsCompareItem(compare);
}

void QAVO_PreviewerItem::compareImages(QObject* sender)
{
    const QAVO_ImageURLPtr item = imageItem();
    QAVO_ImageURLObserver* owner = workflow();
    if (!item || !owner)
        return;
    auto* button = qobject_cast<QAbstractButton*>(sender);
    // A sender that is null, no button or not checkable has no state and takes the removal branch
    // below.
    const bool hasState = button && button->isCheckable();
    if (hasState)
        Logger::debug(QStringLiteral("%1 %2 (button is %3)")
                          .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(item->URL().fileName()),
                               QLatin1String(button->isChecked() ? "ON" : "OFF")));
    // The click has flipped the switch before this runs, so isChecked() is the state the operator
    // asked for.
    if (hasState && button->isChecked())
        owner->addCompareItem(item, button);
    else
        owner->removeCompareItem(item.get());
}

void QAVO_PreviewerItem::setImageItem(const QAVO_ImageURLPtr& item)
{
    // Cut first, so that changes to the previous photo no longer refresh this tile.
    disconnect(m_itemConnection);
    // The base class has to take the photo before the steps below, because sizePhotoToTile() and
    // refreshControls() read it back through imageItem().
    QAVO_WorkflowItem::setImageItem(item);
    if (item) {
        sizePhotoToTile();
        // Worked out before the two setters, since afterwards both flags are true. A photo that
        // already has both is not drawn again.
        const bool lookChanges = !item->showCropMarks() || !item->applyTemplate();
        item->setShowCropMarks(true);
        item->setApplyTemplate(true);
        // The thumbnail the base setter asked for is drawn without the crop marks and the preview
        // template: it is drawn again with them (a photo that came in the previewer never got them).
        if (lookChanges)
            item->refresh();
        m_itemConnection = connect(item.get(), &QAVO_ImageURL::didChangeValueForKey, this, [this](const QString& key) {
            if (key == QLatin1String("isHero") || key == QLatin1String("isCompareItem"))
                refreshControls();
        });
    }
    // Runs for a null photo too: the label is emptied and both switches are unchecked and
    // disabled.
    refreshControls();
}

void QAVO_PreviewerItem::prepareForReuse()
{
    disconnect(m_itemConnection);
    QAVO_WorkflowItem::prepareForReuse();
    refreshControls();
}

void QAVO_PreviewerItem::sizePhotoToTile()
{
    const QAVO_ImageURLPtr item = imageItem();
    if (!item)
        return;
    const double w = width();
    // Half the tile's width at least; a larger size the grid asked for stays, so that the two do
    // not take turns and render the thumbnail again at every layout pass.
    const QSizeF preferred = item->thumbnailPreferredSize();
    // A tile 400 wide asks for at least 200 by 200: a preferred size of 150 by 300 is replaced,
    // one of 300 by 300 stays.
    if (preferred.width() < w / 2 || preferred.height() < w / 2)
        item->setThumbnailPreferredSize({w / 2, w / 2});
    // By the time this runs the tile may be gone or show another photo; the QPointer and the
    // comparison catch both cases, and the captured pointer keeps the photo alive until then.
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = QPointer(this), item, w] {
        if (!self || self->imageItem() != item)
            return;
        const double aspect = item->aspectRatio();
        const double byWidth = aspect > 0 ? w / aspect : w;
        // The height that fits the width is limited to the room above the controls. At width 300
        // and aspect 1.5 the photo wants 200, but a tile 240 high leaves 240 - 68 = 172. An
        // unknown aspect of 0 counts as square, and a tile lower than 68 gives 0, which leaves the
        // old height.
        self->setConstraintImageHeight(std::max(0.0, std::min(byWidth, self->height() - kControlsHeight)));
    });
}

void QAVO_PreviewerItem::refreshControls()
{
    m_imageLabelField->setText(imageLabel());
    m_heroSwitch->setChecked(isHeroImage());
    m_compareSwitch->setChecked(isCompareItem());
    m_heroSwitch->setEnabled(bool(imageItem()));
    m_compareSwitch->setEnabled(bool(imageItem()));
}

QVariant QAVO_PreviewerItem::fullScreenDuration() const
{
    const Defaults& defaults = Defaults::standard();
    const QVariant autoExit = defaults.objectForKey(kPrefFullScreenAutoExitKey);
    // Only a stored false switches the duration off and returns an invalid value; a preference
    // that was never set counts as on.
    if (autoExit.isValid() && !autoExit.toBool())
        return {};
    const QVariant duration = defaults.objectForKey(kPrefFullScreenDurationKey);
    return duration.isValid() ? duration.toDouble() : kDefaultFullScreenDuration;
}

// An ignored mouse event travels on to the parent widget, which is how the click gets past the
// tile.
void QAVO_PreviewerItem::mousePressEvent(QMouseEvent* event)
{
    // A single click selects (the grid does that).
    event->ignore();
}

void QAVO_PreviewerItem::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (isDoubleClickOnImageThumbnail(event)) {
        displayImageFullScreen(this);
        event->accept();
        return;
    }
    event->ignore();
}

// Accepting the event without acting on it keeps it from reaching a parent that might open its own
// menu.
void QAVO_PreviewerItem::contextMenuEvent(QContextMenuEvent* event)
{
    // Previewer tiles have no context menu.
    event->accept();
}

void QAVO_PreviewerItem::showEvent(QShowEvent* event)
{
    QAVO_WorkflowItem::showEvent(event);
    // One timestamp serves the log, the photo and the tile, so the three agree. An empty tile
    // still records its own time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QAVO_ImageURLPtr item = imageItem();
    Logger::verbose(QStringLiteral("%1:%2 %3")
                        .arg(QLatin1String(Q_FUNC_INFO), now.toString(Qt::ISODateWithMs), Logger::escaped(item ? item->URL().fileName() : QString())));
    if (item)
        item->setDateAppeared(now);
    m_dateAppeared = now;
}

void QAVO_PreviewerItem::hideEvent(QHideEvent* event)
{
    QAVO_WorkflowItem::hideEvent(event);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Logger::verbose(QStringLiteral("%1:%2").arg(QLatin1String(Q_FUNC_INFO), now.toString(Qt::ISODateWithMs)));
    if (const QAVO_ImageURLPtr item = imageItem())
        item->setDateDisappeared(now);
}

void QAVO_PreviewerItem::resizeEvent(QResizeEvent* event)
{
    QAVO_WorkflowItem::resizeEvent(event);
    // The grid sizes the tile after giving it its photo: the photo follows the tile.
    sizePhotoToTile();
}

// Hides the direct children present at construction, apart from the thumbnail, which therefore has
// to be a direct child itself. Widgets hidden explicitly stay hidden when the tile is shown. The
// inherited sizing still subtracts kControlsHeight from the tile's height.
QAVO_PreviewerItemImageOnly::QAVO_PreviewerItemImageOnly(QWidget* parent)
    : QAVO_PreviewerItem(parent)
{
    // The previewer's controls are hidden: only the photo shows.
    for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (control != viewThumbnail())
            control->hide();
}
