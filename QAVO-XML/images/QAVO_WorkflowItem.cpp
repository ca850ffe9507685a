/*
 * Implements a grid cell for one photo: it paints the thumbnail with a shadow and highlight
 * border, mirrors the photo's mark in a check box and offers a context menu that acts on the file.
 * The photo arrives through setImageItem, its later changes through didChangeValueForKey, and
 * marks go back out to the item and to the owner given to setWorkflow. The menu is built once and
 * gets its barcode and metadata rows anew before it shows. Trashing a file and removing its
 * settings are commands on an undo stack; turning a photo is not.
 */
#include "QAVO_WorkflowItem.h"

#include "Defaults.h"
#include "GeometryText.h"
#include "QAVO_EditMenu.h"
#include "ImageBrowserViewController.h"
#include "ImageSource.h"
#include "Logger.h"
#include "MRVKLN_ActionBlock.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_Image.h"
#include "MRVKLN_Image_p.h"
#include "MRVKLN_NSDateAdditions.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "NSURL_QAVOXMP.h"
#include "NotificationCenter.h"
#include "QAVO_FullScreenImageView.h"
#include "PopoverHostedViewController.h"
#include "QAVO_ImageURLObserver.h"
#include "ViewControllerQV.h"
#include "ZoomShiftViewController.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMetaProperty>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QUndoCommand>
#include <QUndoStack>
#include <QVBoxLayout>

#include <cmath>

const QString QAVO_WorkflowItem::kDidUpdateFileXMPNotification = QStringLiteral("com.vantorel.qavo.didUpdate.fileXMP");
const QString QAVO_WorkflowItem::kPrefObscuresExternalDisplaysKey =
    QStringLiteral("prefQavoPreviewerModeObscuresExternalDisplays");
// This name and the next are the texts of the undo commands below.
const QString QAVO_WorkflowItem::kMoveToTrashActionName = QStringLiteral("Move File to Trash");
const QString QAVO_WorkflowItem::kRemoveSettingsActionName = QStringLiteral("Remove All Custom Settings");

namespace {

// The selector a fixed menu item is wired to, so that menu updates can find the mark commands.
constexpr char kActionNameProperty[] = "qavoActionName";
// Information rows: their indentation level (0 to 2).
constexpr char kIndentationProperty[] = "qavoIndentationLevel";
// Taller menu icons are scaled down to this; an icon of exactly this height is left alone.
constexpr int kMenuImageHeight = 20;
constexpr int kMarkIconWidth = 72;
// Metadata and payloads are the camera's or the customer's text: a row shows at most this much.
constexpr int kMaxRowLength = 200;
constexpr double kShadowOpacity = 0.35;
constexpr double kShadowSigma = 7.5 / 2;   // a shadow radius of 7.5 points
constexpr int kShadowOffset = 3;          // points down
constexpr double kHighlightBorderWidth = 5;
constexpr double kHighlightCornerRadius = 10;

// menuNeedsUpdate compares these with the name stored on each menu item, so buildContextMenu has
// to use the same constants or the command loses its check box icon.
const QString kMarkAllImages = QStringLiteral("markAllImages:");
const QString kUnmarkAllImages = QStringLiteral("unmarkAllImages:");
const QString kMarkImageRange = QStringLiteral("markImageRange:");

// Text of up to 200 characters comes back unchanged. One of 201 becomes its first 199 characters
// and an ellipsis, so the result is again 200 long.
QString rowText(const QString& text)
{
    return text.size() <= kMaxRowLength ? text : text.left(kMaxRowLength - 1) + QChar(0x2026);
}

// For the log: a menu action is told by its text, since addMenuItem gives its actions no object
// name; other senders are told by theirs.
QString describeSender(const QObject* sender)
{
    if (!sender)
        return QStringLiteral("(null)");
    if (const auto* action = qobject_cast<const QAction*>(sender))
        return QStringLiteral("<%1: %2>").arg(QLatin1String(sender->metaObject()->className()), action->text());
    return QStringLiteral("<%1: %2>").arg(QLatin1String(sender->metaObject()->className()), sender->objectName());
}

// A metadata value as menu text: lists (repeated IPTC data sets) joined.
QString valueText(const QVariant& value)
{
    // The values "a" and "b" become "a, b". A missing key arrives as an invalid QVariant, which
    // the last line turns into an empty text, and addPair then drops the pair.
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString().trimmed();
}

// Moving to the trash, already done when the command is pushed; undo puts the file back, redo
// trashes it again.
class MoveToTrashCommand : public QUndoCommand
{
public:
    // The file must already lie at the trashed URL when the command is pushed, because
    // QUndoStack::push calls redo at once and m_done makes that first call do nothing.
    MoveToTrashCommand(const QUrl& former, const QUrl& trashed)
        : QUndoCommand(QAVO_WorkflowItem::kMoveToTrashActionName), m_former(former), m_trashed(trashed)
    {
    }
    // A file that took the name meanwhile is never replaced; a failed move is left alone.
    void undo() override { MRVKLN_Extras_NSURL::moveBack(m_trashed, m_former); }
    void redo() override
    {
        if (m_done) {
            m_done = false;   // the first redo is the trashing that already happened
            return;
        }
        Error error;
        const QUrl trashed = MRVKLN_Extras_NSURL::moveItemToTrash(m_former, &error);
        // The trash may give the file another name each time, so undo needs the newest place. An
        // empty URL means failure and leaves the last known place alone.
        if (!trashed.isEmpty())
            m_trashed = trashed;
    }

private:
    QUrl m_former;
    QUrl m_trashed;
    // True only until the redo that push itself makes.
    bool m_done = true;
};

// Writing a settings record and back: undo and redo alternate through the same step.
class ApplyQavoXMPCommand : public QUndoCommand
{
public:
    using Applied = std::function<void(const QUrl& url)>;
    // The record is what the first redo will write, with std::nullopt standing for no settings.
    // Nothing is written before the command is pushed.
    ApplyQavoXMPCommand(const QUrl& url, std::optional<QVariantMap> record, Applied applied)
        : QUndoCommand(QAVO_WorkflowItem::kRemoveSettingsActionName), m_url(url), m_record(std::move(record)),
          m_applied(std::move(applied))
    {
    }
    void undo() override { swap(); }
    void redo() override { swap(); }

private:
    // Exchanges the file's record with the one held here. With settings A in the file and
    // std::nullopt held, redo writes std::nullopt and keeps A; undo then writes A and keeps
    // std::nullopt. This works because the undo stack calls the two strictly in turn.
    void swap()
    {
        // Has to be read before the write, which replaces it: afterwards the former settings could
        // no longer be fetched for the way back.
        const std::optional<QVariantMap> current = NSURL_QAVOXMP::qavoXMP(m_url);
        Error error;
        if (!NSURL_QAVOXMP::setQavoXMP(m_url, m_record, &error)) {
            Logger::error(QStringLiteral("-[QAVO_WorkflowItem removeQavoXMP:] %1: %2")
                              .arg(Logger::escaped(m_url.toLocalFile()), Logger::escaped(error.localizedDescription())));
            return;
        }
        m_record = current;
        if (m_applied)
            m_applied(m_url);
    }

    QUrl m_url;
    std::optional<QVariantMap> m_record;
    Applied m_applied;
};

// Menus draw icons in a square of the small icon size; the mark commands' rows of check boxes are
// up to 72 points wide and would shrink to a smudge.
class WideMenuIconStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_SmallIconSize)
            return kMarkIconWidth;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

// The thumbnail view: a shadow under the highlight band, which shows the thumbnail (aspect fit) and
// the highlight border.
class QAVO_WorkflowItemThumbnailView : public QWidget
{
public:
    // The view is a child of the cell and keeps no picture of its own: each paint reads the cell's
    // layer and frames, so a change to those needs an update of this view.
    explicit QAVO_WorkflowItemThumbnailView(QAVO_WorkflowItem* cell)
        : QWidget(cell), m_cell(cell)
    {
        // The cell paints the shadow in its own paintEvent, before its children paint; an opaque
        // view would cover it.
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QAVO_WorkflowItem::Layer& layer = m_cell->layerHighlight();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!layer.contents.isNull())
            painter.drawImage(m_cell->layerHighlightContentsFrame(), layer.contents);
        if (m_cell->showsHighlightBorder()) {
            // A pen is centred on its path. Moving the path in by half the width, 2.5 for a border
            // of 5, keeps the stroke inside the frame, where the view's left and right edges would
            // otherwise cut it.
            const double inset = layer.borderWidth / 2;
            painter.setPen(QPen(layer.borderColor, layer.borderWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(m_cell->layerHighlightFrame().adjusted(inset, inset, -inset, -inset),
                                    layer.cornerRadius, layer.cornerRadius);
        }
    }

private:
    QAVO_WorkflowItem* m_cell;
};

QAVO_WorkflowItem::QAVO_WorkflowItem(QWidget* parent)
    : QWidget(parent)
{
    m_layerHighlight.borderWidth = kHighlightBorderWidth;
    m_layerHighlight.cornerRadius = kHighlightCornerRadius;

    m_viewThumbnail = new QAVO_WorkflowItemThumbnailView(this);
    m_viewThumbnail->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_markBox = new QCheckBox(this);
    // A click on the box does not take the keyboard focus away from where it was.
    m_markBox->setFocusPolicy(Qt::NoFocus);
    m_indexLabel = new QLabel(this);
    m_indexLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(m_markBox);
    bar->addStretch(1);
    bar->addWidget(m_indexLabel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 4);
    layout->setSpacing(2);
    // The thumbnail has to stay the first row: QAVO_VisualSearchItem inserts its caption at index
    // 1 and relies on this order. The stretch of 1 gives the thumbnail the spare height.
    layout->addWidget(m_viewThumbnail, 1);
    layout->addLayout(bar);
    // QCheckBox emits clicked for a click but not for setChecked, so setMarked can set the box
    // without being called again.
    connect(m_markBox, &QCheckBox::clicked, this, [this](bool checked) { setMarked(checked); });
    // The box follows canMarkImages only through this signal, so whatever can alter that answer
    // has to emit it, as setImageItem, setMarked and setCanMarkImages do.
    connect(this, &QAVO_WorkflowItem::canMarkImagesChanged, this, [this] {
        m_markBox->setEnabled(canMarkImages());
        m_markBox->setToolTip(toolTipMarked());
    });
    m_markBox->setEnabled(false);
    m_markBox->setToolTip(toolTipMarked());

    m_menu = new QMenu(this);
    // QProxyStyle takes ownership of the style it is given, so it gets a fresh instance of the
    // application's style; passing QApplication::style() itself would take that away from the
    // application. QWidget::setStyle takes no ownership, hence the menu as the proxy's parent.
    auto* menuStyle = new WideMenuIconStyle(QStyleFactory::create(QApplication::style()->name()));
    menuStyle->setParent(m_menu);
    m_menu->setStyle(menuStyle);
    buildContextMenu(m_menu);
    // Rows that depend on the photo are made just before the menu shows, so setting a new photo
    // need not touch the menu.
    connect(m_menu, &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(m_menu); });
    connect(m_menu, &QMenu::hovered, this, &QAVO_WorkflowItem::menuWillHighlightItem);
}

QAVO_WorkflowItem::~QAVO_WorkflowItem()
{
    // The item and the owner can outlive the cell. Qt drops connections by itself only in
    // QObject's destructor, when this class's members are already gone.
    disconnect(m_itemConnection);
    disconnect(m_ownerCanMarkConnection);
}

// ---- Owner and image item -------------------------------------------------------------------------

void QAVO_WorkflowItem::setImageItem(const QAVO_ImageURLPtr& item)
{
    // The same item again changes nothing, not even the thumbnail; changes inside an item come
    // through its signal.
    if (item == m_imageItem)
        return;
    // Otherwise the former photo, which others may still hold, would go on changing this cell's
    // thumbnail and mark.
    disconnect(m_itemConnection);
    m_imageItem = item;
    if (item)
        m_itemConnection = connect(item.get(), &QAVO_ImageURL::didChangeValueForKey, this,
                                   [this](const QString& key) { imageItemChanged(key); });
    setThumbnail(item ? item->thumbnail() : QImage());
    // The mark follows the item (none: not marked) without telling the owner: nothing changed there.
    const bool marked = item && item->marked();
    if (marked != m_marked) {
        m_marked = marked;
        m_markBox->setChecked(marked);
        Q_EMIT markedChanged(marked);
    }
    // Sent even when the mark is the same, since canMarkImages also depends on the item; this is
    // what refreshes the box and its tool tip.
    Q_EMIT canMarkImagesChanged(canMarkImages());
    setToolTip(item ? item->URL().fileName() : QString());
}

// Follows two keys, "thumbnail" and "marked". The comparison with m_marked ends the echo of
// setMarked, which has stored the new value before it writes to the item.
void QAVO_WorkflowItem::imageItemChanged(const QString& key)
{
    if (!m_imageItem)
        return;
    if (key == QLatin1String("thumbnail"))
        setThumbnail(m_imageItem->thumbnail());
    else if (key == QLatin1String("marked") && m_imageItem->marked() != m_marked)
        setMarked(m_imageItem->marked());
}

void QAVO_WorkflowItem::setIndex(qint64 index)
{
    if (index == m_index)
        return;
    m_index = index;
    m_indexLabel->setText(indexString());
    Q_EMIT indexChanged(index);
}

QAVO_ImageURLObserver* QAVO_WorkflowItem::workflow() const
{
    // An owner that was a QObject counts as none once m_workflowObject is null. Any other owner is
    // returned as stored, so it has to be taken out with setWorkflow before it goes.
    return m_workflowIsObject && !m_workflowObject ? nullptr : m_workflow;
}

QAVO_ImageURLObserver* QAVO_WorkflowItem::owner() const { return workflow(); }

void QAVO_WorkflowItem::setWorkflow(QAVO_ImageURLObserver* workflow)
{
    // The notify connection of the former owner goes first, or two owners would drive the same
    // flag. A null owner is allowed and leaves the flag false.
    disconnect(m_ownerCanMarkConnection);
    m_workflow = workflow;
    // Finds out whether the owner is also a QObject: only then can its canMarkImages property be
    // read and followed.
    m_workflowObject = dynamic_cast<QObject*>(workflow);
    m_workflowIsObject = m_workflowObject != nullptr;
    followOwnerCanMarkImages();
}

// The binding to "self.workflow.canMarkImages": the owner's property and its notify signal, NO
// while the owner has none.
void QAVO_WorkflowItem::followOwnerCanMarkImages()
{
    QObject* object = m_workflowObject;
    const int index = object ? object->metaObject()->indexOfProperty("canMarkImages") : -1;
    if (index < 0) {
        setCanMarkImages(false);
        return;
    }
    const QMetaProperty property = object->metaObject()->property(index);
    if (property.hasNotifySignal()) {
        // The slot is looked up by its text at run time: after a rename this would be -1 and no
        // connection would be made, without a compile error. Having no parameters, it fits a
        // notify signal of any signature.
        const int slot = metaObject()->indexOfMethod("ownerCanMarkImagesChanged()");
        m_ownerCanMarkConnection = connect(object, property.notifySignal(), this, metaObject()->method(slot));
    }
    // The signal tells of later changes only, so the present value is read once here.
    setCanMarkImages(property.read(object).toBool());
}

void QAVO_WorkflowItem::ownerCanMarkImagesChanged()
{
    // The value is read from the property again rather than taken from the signal, whose arguments
    // are not passed on. A vanished owner counts as false.
    QObject* object = m_workflowObject;
    setCanMarkImages(object && object->property("canMarkImages").toBool());
}

// ---- Marks -----------------------------------------------------------------------------------------

void QAVO_WorkflowItem::setMarked(bool marked)
{
    // The check box and a change of the item both end here. The comparison comes before m_marked
    // is overwritten, and m_marked is set before the item is, so that the item's change signal
    // finds both equal in imageItemChanged and goes no further.
    const bool changed = marked != m_marked;
    m_marked = marked;
    m_markBox->setChecked(marked);
    if (m_imageItem && m_imageItem->marked() != marked)
        m_imageItem->setMarked(marked);
    // The owner is told on each call, also when the value was the same before; only the two
    // signals below need a real change.
    if (QAVO_ImageURLObserver* observer = owner())
        observer->observeQAVO_imageItems();
    if (changed) {
        Q_EMIT markedChanged(marked);
        Q_EMIT canMarkImagesChanged(canMarkImages());
    }
}

bool QAVO_WorkflowItem::canMarkImages() const
{
    // A marked photo can be unmarked even when the owner allows no more marks. With
    // m_canMarkImages false, a marked cell still answers true and an unmarked one false.
    return (m_imageItem && m_imageItem->marked()) || m_canMarkImages;
}

void QAVO_WorkflowItem::setCanMarkImages(bool canMark)
{
    m_canMarkImages = canMark;
    // Carries the combined answer, not the argument: for a marked photo it is true even if canMark
    // is false.
    Q_EMIT canMarkImagesChanged(canMarkImages());
}

QString QAVO_WorkflowItem::toolTipMarked() const
{
    // The texts are the station's to choose; these are its English ones.
    return canMarkImages() ? tr("Mark or unmark this photo") : tr("No more photos can be marked");
}

// ---- Thumbnail and highlight -------------------------------------------------------------------------

QWidget* QAVO_WorkflowItem::viewThumbnail() const { return m_viewThumbnail; }

// The full width and the middle 95 percent of the height, in the thumbnail view's coordinates: a
// view 150 wide and 200 high gives a frame 190 high that starts at y = 5.
QRectF QAVO_WorkflowItem::layerHighlightFrame() const
{
    const QRectF bounds = m_viewThumbnail->rect();
    const double height = bounds.height() * 0.95;
    return QRectF(bounds.x(), bounds.y() + (bounds.height() - height) / 2, bounds.width(), height);
}

void QAVO_WorkflowItem::setThumbnail(const QImage& thumbnail)
{
    // This copy serves draggingImage, the one in the layer serves painting and the shadow. QImage
    // shares its pixels, so the two cost no more than one picture.
    m_thumbnail = thumbnail;
    m_layerHighlight.contents = thumbnail;
    update();   // the shadow under the view, and the view
}

void QAVO_WorkflowItem::setSelected(bool selected)
{
    // Has to be set before the state is applied: HighlightNone clears the colours only of a cell
    // that is not selected.
    m_selected = selected;
    applyHighlightState(selected ? HighlightForSelection : HighlightNone);
}

void QAVO_WorkflowItem::setHighlightState(int state)
{
    // Keeps the state the caller set. A selection goes straight to applyHighlightState and leaves
    // this value alone.
    m_highlightState = state;
    applyHighlightState(state);
}

void QAVO_WorkflowItem::applyHighlightState(int state)
{
    // Remembered for changeEvent, which applies the same state again to pick up the colours of a
    // new palette.
    m_appliedHighlightState = state;
    switch (state) {
    case HighlightAsDropTarget:
        m_layerHighlight.borderColor = Qt::red;
        break;
    // The half-transparent accent goes to both the border and the cell's background, whereas the
    // drop target sets only the border.
    case HighlightForSelection: {
        QColor accent = palette().color(QPalette::Active, QPalette::Highlight);
        accent.setAlphaF(0.5);
        m_layerHighlight.borderColor = accent;
        m_layerSuper.backgroundColor = accent;
        break;
    }
    case HighlightNone:
        if (!m_selected) {
            m_layerHighlight.borderColor = Qt::transparent;
            m_layerSuper.backgroundColor = Qt::transparent;
        }
        break;
    default:   // for deselection: the selection's own call clears
        // Leaves before the repaint and the signal, as no colour has changed.
        return;
    }
    update();
    m_viewThumbnail->update();
    Q_EMIT highlightChanged();
}

void QAVO_WorkflowItem::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The accent colour follows the palette: the state last applied is applied again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyHighlightState(m_appliedHighlightState);
}

// Fits the picture into the highlight frame and centres it. In a view of 150 x 200 the frame is
// 150 x 190 with its centre at (75, 100); a picture of 300 x 200 shrinks to 150 x 100 and lands at
// (0, 50). Small pictures are enlarged in the same way.
QRectF QAVO_WorkflowItem::layerHighlightContentsFrame() const
{
    const QRectF frame = layerHighlightFrame();
    if (m_layerHighlight.contents.isNull())
        return {};
    QSizeF size = m_layerHighlight.contents.deviceIndependentSize();
    size.scale(frame.size(), Qt::KeepAspectRatio);
    return QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

bool QAVO_WorkflowItem::showsHighlightBorder() const
{
    // The transparent colour that HighlightNone sets switches the border off here, for the
    // painting and for the shadow alike.
    return m_layerHighlight.borderWidth > 0 && m_layerHighlight.borderColor.alpha() > 0;
}

// The shadow of what the thumbnail view shows (the picture, and the border while it is drawn),
// blurred once per shape: a grid repaints its cells far more often than their shapes change.
QImage QAVO_WorkflowItem::thumbnailShadow(QPoint* origin)
{
    const QRectF contents = layerHighlightContentsFrame();
    const bool border = showsHighlightBorder();
    const QRectF frame = layerHighlightFrame();
    // Three sigmas of room for the blur to fade out: 3 x 3.75 = 11.25, rounded up to 12. The
    // shadow's origin is then 12 to the left of the thumbnail view and 12 - 3 = 9 above it, in the
    // cell's coordinates, and is set on every path.
    const int margin = int(std::ceil(3 * kShadowSigma));
    *origin = m_viewThumbnail->geometry().topLeft() + QPoint(-margin, -margin + kShadowOffset);
    // The rectangles are in the view's coordinates, so moving the view keeps the cached image
    // while a new size or aspect ratio replaces it. The picture's pixels need no place in the key,
    // because only its rectangle casts a shadow.
    if (contents == m_shadowContents && border == m_shadowBorder && frame == m_shadowFrame)
        return m_shadow;
    m_shadowContents = contents;
    m_shadowBorder = border;
    m_shadowFrame = frame;
    m_shadow = QImage();
    // Nothing to cast a shadow: the null image is cached like any other result, and paintEvent
    // skips it.
    if (contents.isEmpty() && !border)
        return m_shadow;
    QImage mask(m_viewThumbnail->size() + QSize(2 * margin, 2 * margin), QImage::Format_Alpha8);
    // A new QImage has undefined contents, which the blur would otherwise spread into the shadow.
    mask.fill(0);
    {
        // The painter lives in this block only, so that it has let go of the mask before the blur
        // and the loop below work on its pixels.
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(margin, margin);
        painter.fillRect(contents, Qt::black);
        if (border) {
            const double inset = m_layerHighlight.borderWidth / 2;
            painter.setPen(QPen(Qt::black, m_layerHighlight.borderWidth));
            painter.drawRoundedRect(frame.adjusted(inset, inset, -inset, -inset), m_layerHighlight.cornerRadius,
                                    m_layerHighlight.cornerRadius);
        }
    }
    MRVKLN_ImageDrawing::blurAlpha(mask, kShadowSigma);
    m_shadow = QImage(mask.size(), QImage::Format_ARGB32_Premultiplied);
    // Turns the blurred coverage into black at reduced opacity. Full coverage gives 255 x 0.35 +
    // 0.5 = 89.75, cut to 89. Black with any alpha is a valid premultiplied pixel, so the colour
    // needs no scaling.
    for (int y = 0; y < mask.height(); ++y) {
        const uchar* alpha = mask.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(m_shadow.scanLine(y));
        for (int x = 0; x < mask.width(); ++x)
            out[x] = qRgba(0, 0, 0, int(alpha[x] * kShadowOpacity + 0.5));
    }
    return m_shadow;
}

void QAVO_WorkflowItem::paintEvent(QPaintEvent*)
{
    // Qt paints a parent before its children, so the background and the shadow end up beneath the
    // thumbnail view's picture.
    QPainter painter(this);
    if (m_layerSuper.backgroundColor.alpha() > 0)
        painter.fillRect(rect(), m_layerSuper.backgroundColor);
    QPoint origin;
    const QImage shadow = thumbnailShadow(&origin);
    if (!shadow.isNull())
        painter.drawImage(origin, shadow);
}

bool QAVO_WorkflowItem::isDoubleClickOnImageThumbnail(const QMouseEvent* event) const
{
    if (!event || event->type() != QEvent::MouseButtonDblClick)
        return false;
    // The event's position is in the cell's coordinates and has to be mapped into the thumbnail
    // view before it is compared with that view's rectangle. The whole view counts, including the
    // margins around a fitted picture.
    const QPointF point = m_viewThumbnail->mapFrom(this, event->position());
    return m_viewThumbnail->rect().contains(point.toPoint());
}

QPixmap QAVO_WorkflowItem::draggingImage() const
{
    return m_thumbnail.isNull() ? QPixmap() : QPixmap::fromImage(m_thumbnail);
}

void QAVO_WorkflowItem::prepareForReuse()
{
    // Clears the thumbnail, the mark and the tool tip. The call is virtual, so a subclass resets
    // its own parts too, as QAVO_VisualSearchItem does with its caption.
    setImageItem(nullptr);
    // setImageItem returns at once when the cell has no item already, so a picture set through
    // setThumbnail alone is taken out here.
    m_layerHighlight.contents = QImage();
    update();
}

QUndoStack* QAVO_WorkflowItem::undoStack()
{
    // A stack given to the cell wins over the window's own. Callers still check the result for
    // null.
    return m_undoStack ? m_undoStack.data() : QAVO_EditMenu::ownUndoStack(window());
}

// ---- Context menu ---------------------------------------------------------------------------------

QAction* QAVO_WorkflowItem::addMenuItem(QMenu* menu, const QString& title, const QString& actionName,
                                        std::function<void(QObject* sender)> action)
{
    QAction* item = menu->addAction(title);
    // The title is translated, this name is not, so menu updates recognise an item by its name in
    // any language.
    item->setProperty(kActionNameProperty, actionName);
    // The handler gets the menu item itself as the sender, and the connection ends with the cell.
    connect(item, &QAction::triggered, this, [item, action = std::move(action)] { action(item); });
    return item;
}

void QAVO_WorkflowItem::buildContextMenu(QMenu* menu)
{
    addMenuAction(menu, tr("Mark All Images"), kMarkAllImages, &QAVO_WorkflowItem::markAllImages);
    addMenuAction(menu, tr("Unmark All Images"), kUnmarkAllImages, &QAVO_WorkflowItem::unmarkAllImages);
    addMenuAction(menu, tr("Mark Range of Images…"), kMarkImageRange, &QAVO_WorkflowItem::markImageRange);
    menu->addSeparator();
    addMenuAction(menu, tr("Display Full Screen"), QStringLiteral("displayImageFullScreen:"),
                  &QAVO_WorkflowItem::displayImageFullScreen);
    addMenuAction(menu, tr("Rename…"), QStringLiteral("renameInFinder:"), &QAVO_WorkflowItem::renameInFinder);
    addMenuAction(menu, tr("Show in File Manager"), QStringLiteral("revealInFinder:"), &QAVO_WorkflowItem::revealInFinder);
    addMenuAction(menu, tr("Rotate Right"), QStringLiteral("rotateImageRight:"), &QAVO_WorkflowItem::rotateImageRight);
    addMenuAction(menu, tr("Rotate Left"), QStringLiteral("rotateImageLeft:"), &QAVO_WorkflowItem::rotateImageLeft);
    menu->addSeparator();
    addMenuAction(menu, tr("Edit Chroma Key Settings…"), QStringLiteral("editCKSettings:"), &QAVO_WorkflowItem::editCKSettings);
    addMenuAction(menu, tr("Remove All Saved Settings…"), QStringLiteral("removeQavoXMP:"), &QAVO_WorkflowItem::removeQavoXMP);
    addMenuAction(menu, tr("Move to Trash"), QStringLiteral("moveToTrash:"), &QAVO_WorkflowItem::moveToTrash);
    // Closes the fixed part; menuNeedsUpdate appends its rows behind this separator.
    menu->addSeparator();
}

void QAVO_WorkflowItem::contextMenuEvent(QContextMenuEvent* event)
{
    // popup returns at once instead of waiting for a choice; the menu fills itself through
    // aboutToShow.
    m_menu->popup(event->globalPos());
    event->accept();
}

void QAVO_WorkflowItem::menuNeedsUpdate(QMenu* menu)
{
    // 1. What an earlier update added goes; the fixed items stay.
    for (QAction* added : std::as_const(m_menuAdditions)) {
        // removeAction only takes the row out of the menu, which remains its parent, so the row
        // has to be deleted as well or each showing would leave more of them behind.
        menu->removeAction(added);
        added->deleteLater();
    }
    m_menuAdditions.clear();

    const QUrl url = m_imageItem ? m_imageItem->URL() : QUrl();
    m_didUpdateMenu = url.fileName();
    Logger::error(QStringLiteral("-[QAVO_WorkflowItem menuNeedsUpdate:]"));

    // 3. Fixed items: big images scaled to 20 points high, mark commands get their check boxes.
    const quint64 count = owner() ? owner()->countOfImageItems() : 0;
    // The rows of the last update are gone by now and the new ones come later, so this loop meets
    // the fixed items only.
    for (QAction* item : menu->actions()) {
        const QList<QSize> sizes = item->icon().availableSizes();
        const QSize size = sizes.isEmpty() ? QSize() : sizes.last();
        if (size.height() > kMenuImageHeight) {
            const QPixmap scaled = item->icon().pixmap(size).scaledToHeight(kMenuImageHeight, Qt::SmoothTransformation);
            item->setIcon(QIcon(scaled));
            continue;
        }
        const QString name = item->property(kActionNameProperty).toString();
        // 1, 0 and -1 are handed to iconMarkImages for mark all, unmark all and mark range; 2 is
        // used here alone, for an item that is none of these. The icons are drawn anew each time
        // because the number of photos can change.
        const int state = name == kMarkAllImages ? 1 : name == kUnmarkAllImages ? 0 : name == kMarkImageRange ? -1 : 2;
        if (state != 2)
            item->setIcon(QIcon(QPixmap::fromImage(MRVKLN_Image::iconMarkImages(state, count))));
    }
    // Without a photo the fixed items have still been brought up to date; only the rows about the
    // photo are left out.
    if (!m_imageItem)
        return;

    // 4. One copy row per barcode, then a separator.
    if (!m_imageItem->barcodeStringValue().isNull()) {
        const QIcon barcodeIcon(QPixmap::fromImage(QAVO_ImageURL::iconBarcode()));
        for (const VNBarcodeObservation& observation : m_imageItem->detectedPayloads()) {
            QAction* row = menu->addAction(rowText(QStringLiteral("Copy Barcode Value: %1").arg(observation.payloadStringValue)));
            // The row's text may be cut to 200 characters, so copyBarcodeValue takes the full
            // payload from here, and menuWillHighlightItem the rectangle.
            row->setData(QVariant::fromValue(observation));
            row->setIcon(barcodeIcon);
            connect(row, &QAction::triggered, this, [this, row] { copyBarcodeValue(row); });
            m_menuAdditions.append(row);
        }
        // The separator counts as an addition too, so the next update removes it with the rows.
        m_menuAdditions.append(menu->addSeparator());
    }

    // 5. Information rows.
    auto addRow = [&](const QString& text, int level) {
        if (text.isEmpty())
            return;
        // Qt menus have no indentation: two em spaces a level stand in for it.
        QAction* row = menu->addAction(QString(2 * level, QChar(0x2003)) + rowText(text));
        row->setProperty(kIndentationProperty, level);
        row->setEnabled(false);   // an item without action
        m_menuAdditions.append(row);
    };
    auto addPair = [&](const QString& label, const QString& value) {
        // Tested before the label goes in, so that no label stands without a value.
        if (value.isEmpty())
            return;
        // The label gets two em spaces in front and the value below it four.
        addRow(label, 1);
        addRow(value, 2);
    };
    // A section the photo lacks becomes an empty map; its lookups give invalid values, and those
    // pairs drop out by themselves.
    const QVariantMap properties = m_imageItem->properties();
    const QVariantMap exif = properties.value(ImageSource::kExifDictionaryKey).toMap();
    const QVariantMap tiff = properties.value(ImageSource::kTIFFDictionaryKey).toMap();
    const QVariantMap iptc = properties.value(ImageSource::kIPTCDictionaryKey).toMap();
    const QVariantMap png = properties.value(ImageSource::kPNGDictionaryKey).toMap();
    const QSizeF size = m_imageItem->sizeOriented();
    const QVariant orientation = m_imageItem->orientation();

    addRow(url.fileName(), 0);
    // Written without decimals: 6000 by 4000 reads "(6000 x 4000)".
    addPair(QStringLiteral("Pixel Dimensions"), QString::asprintf("(%.0f x %.0f)", size.width(), size.height()));
    if (orientation.isValid())
        addPair(QStringLiteral("Image Orientation"),
                QStringLiteral("%1 (%2)").arg(orientation.toString(), m_imageItem->orientationString()));
    const QDateTime captured = m_imageItem->dateCaptured();
    addPair(QStringLiteral("Date Captured"),
            captured.isValid() ? MRVKLN_NSDateAdditions::localizedStringWithStyleMedium(captured) : QString());
    addPair(QStringLiteral("Embedded Profile"), valueText(properties.value(ImageSource::kProfileNameKey)));
    addPair(QStringLiteral("Camera Model"), m_imageItem->cameraModel());
    addPair(QStringLiteral("Camera Serial Number"), m_imageItem->cameraSerialNumber());
    addPair(QStringLiteral("Camera Lens"), m_imageItem->cameraLensModel());
    addPair(QStringLiteral("Camera Lens Maker"), valueText(exif.value(QStringLiteral("LensMake"))));
    addPair(QStringLiteral("Camera Owner"), valueText(exif.value(QStringLiteral("CameraOwnerName"))));
    // The IPTC copyright notice is data set 2:116, "Copyright" by the metadata library's name.
    QString notice = valueText(iptc.value(QStringLiteral("CopyrightNotice")));
    if (notice.isEmpty())
        notice = valueText(iptc.value(QStringLiteral("Copyright")));
    addPair(QStringLiteral("CopyrightNotice"), notice);
    addPair(QStringLiteral("Copyright"), valueText(tiff.value(QStringLiteral("Copyright"))));
    addPair(QStringLiteral("Artist"), valueText(tiff.value(QStringLiteral("Artist"))));
    addPair(QStringLiteral("Copyright"), valueText(png.value(QStringLiteral("Copyright"))));
}

void QAVO_WorkflowItem::menuWillHighlightItem(QAction* item)
{
    // Only barcode rows carry an observation. Without the type check, value() would give a default
    // one for the other rows and log a meaningless rectangle.
    if (item && item->data().metaType() == QMetaType::fromType<VNBarcodeObservation>())
        Logger::error(QStringLiteral("barcode rect is %1")
                          .arg(GeometryText::stringFromRect(item->data().value<VNBarcodeObservation>().boundingBox)));
}

// ---- Actions ----------------------------------------------------------------------------------------

void QAVO_WorkflowItem::markAllImages(QObject* sender)
{
    // Marking the whole grid is the owner's work; without an owner the command does nothing.
    if (QAVO_ImageURLObserver* observer = owner())
        observer->markAllImages(sender);
}

void QAVO_WorkflowItem::unmarkAllImages(QObject* sender)
{
    if (QAVO_ImageURLObserver* observer = owner())
        observer->unmarkAllImages(sender);
}

void QAVO_WorkflowItem::markImageRange(QObject* sender)
{
    if (QAVO_ImageURLObserver* observer = owner())
        observer->markImageRange(sender);
}

void QAVO_WorkflowItem::didChangeMarkedImageItem(QObject*)
{
    if (QAVO_ImageURLObserver* observer = owner())
        observer->observeQAVO_imageItems();
}

void QAVO_WorkflowItem::copyBarcodeValue(QObject* sender)
{
    const auto* action = qobject_cast<const QAction*>(sender);
    if (!action)
        return;
    const QVariant represented = action->data();
    QString text;
    // The data may be a plain string or the observation that menuNeedsUpdate stores; with anything
    // else the text stays empty.
    if (represented.typeId() == QMetaType::QString)
        text = represented.toString();
    else if (represented.metaType() == QMetaType::fromType<VNBarcodeObservation>())
        text = represented.value<VNBarcodeObservation>().payloadStringValue;
    // Checked before the clipboard is cleared, so an empty payload leaves the user's clipboard as
    // it was.
    if (text.isEmpty())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

QAVO_FullScreenImageView* QAVO_WorkflowItem::displayImageFullScreen(QObject*)
{
    if (!m_imageItem)
        return nullptr;
    // A window of its own, let go once it has left full screen.
    auto* view = new QAVO_FullScreenImageView();
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setBackgroundColor(Qt::black);
    const QPointer<QAVO_FullScreenImageView> weakView(view);
    // The handlers hold a weak pointer rather than the view itself, so one that runs after the
    // view's deletion does nothing.
    view->setOnSingleClick([weakView] {
        if (weakView)
            weakView->exitFullScreenMode();
    });
    view->setOnExitingFullScreen([weakView] {
        if (weakView)
            weakView->deleteLater();
    });
    view->setImage(MRVKLN_Extras_NSURL_Image::asCGImage(m_imageItem->URL()));

    // A child of the view, so the menu and its actions go when the window does.
    auto* menu = new QMenu(view);
    QAction* exit = MRVKLN_ActionBlock::menuItemWithTitle(tr("Exit Full Screen"), QKeySequence(), [weakView](QObject*) {
        if (weakView)
            weakView->exitFullScreenMode();
    }, menu);
    exit->setIcon(QIcon::fromTheme(QStringLiteral("view-restore")));
    menu->addAction(exit);
    menu->addSeparator();
    QAction* mark = menu->addAction(tr("Mark Image"));
    view->setContextMenu(menu);   // before the binding: a new menu drops the bindings of the old
    view->setMarked(m_imageItem->marked());
    view->bindMenuItemToMarked(mark);
    // The menu item and the view's space bar both mark the photo; the observation ends with the
    // item or the cell.
    const std::weak_ptr<QAVO_ImageURL> weakItem = m_imageItem;
    // The window can stay up while the cell is given another photo, so the mark goes to the photo
    // the window was opened for and not to the cell's present item. Connecting after the binding
    // keeps whatever the binding sets on the menu item from counting as a mark by the user.
    connect(mark, &QAction::toggled, this, [this, weakItem](bool state) {
        if (const QAVO_ImageURLPtr item = weakItem.lock())
            item->setMarked(state);
        if (QAVO_ImageURLObserver* observer = owner())
            observer->observeQAVO_imageItems();
    });
    setMarked(m_imageItem->marked());

    const QVariant duration = fullScreenDuration();
    // An invalid duration passes no delay at all, which is not the same as a delay of 0.
    view->setAutoExitDelay(duration.isValid() ? std::optional<double>(duration.toDouble()) : std::nullopt);
    view->enterFullScreenMode(QGuiApplication::primaryScreen(),
                              {{kFullScreenModeAllScreensOption, Defaults::standard().boolForKey(kPrefObscuresExternalDisplaysKey)}});
    return view;
}

void QAVO_WorkflowItem::renameInFinder(QObject*)
{
    if (QAVO_ImageURLObserver* observer = owner(); observer && m_imageItem)
        observer->renameFile(m_imageItem, m_viewThumbnail);
}

void QAVO_WorkflowItem::revealInFinder(QObject*)
{
    if (m_imageItem)
        MRVKLN_Extras_NSURL::revealInFinder(m_imageItem->URL());
}

void QAVO_WorkflowItem::moveToTrash(QObject* sender)
{
    const char* name = "-[QAVO_WorkflowItem moveToTrash:]";
    Logger::error(QStringLiteral("%1 %2").arg(QLatin1String(name), Logger::escaped(describeSender(sender))));
    const QUrl url = m_imageItem ? m_imageItem->URL() : QUrl();
    // Without a photo the URL is empty, which is no local file either, so this one test covers
    // both cases.
    if (!url.isLocalFile()) {
        QApplication::beep();
        Logger::error(QStringLiteral("%1 bad array at line %2 ").arg(QLatin1String(name)).arg(__LINE__));
        return;
    }
    QUndoStack* stack = undoStack();
    Error error;
    const QUrl trashed = MRVKLN_Extras_NSURL::moveItemToTrash(url, &error);
    // An empty URL is the sign of failure. The alert needs a filled error; without one the method
    // just ends.
    if (trashed.isEmpty()) {
        if (!error.isNull())
            MRVKLN_AlertNotification::displayErrorAlert(error);
        return;
    }
    // The file is already in the trash, so the push only records the move for undo. Without a
    // stack the move stands but cannot be undone from here.
    if (stack)
        stack->push(new MoveToTrashCommand(url, trashed));
}

void QAVO_WorkflowItem::editCKSettings(QObject*)
{
    if (!m_imageItem)
        return;
    // The owner's workflow window, only when the owner is the image browser.
    QAVO_TemplateViewController* canvas = nullptr;
    if (auto* browser = dynamic_cast<ImageBrowserViewController*>(owner()))
        if (ViewControllerQV* controller = browser->vcQV())
            canvas = controller->templateViewController();
    if (!ZoomShiftViewController::openChromaKeyEditor(m_imageItem->URL(), m_viewThumbnail,
                                                      PopoverHostedViewController::MinYEdge, canvas))
        Logger::debug(QStringLiteral("-[QAVO_WorkflowItem editCKSettings:] no chroma-key editor here"));
}

void QAVO_WorkflowItem::removeQavoXMP(QObject* sender)
{
    Logger::error(QStringLiteral("-[QAVO_WorkflowItem removeQavoXMP:] %1").arg(Logger::escaped(describeSender(sender))));
    if (!m_imageItem)
        return;
    using K = MRVKLN_NSObjectOpenSave;
    const QVariantMap options{
        {K::kMessageTextKey, QStringLiteral("Really Remove All Saved Settings from %1?").arg(m_imageItem->URL().fileName())},
        {K::kInformativeTextKey, QStringLiteral("All image adjustments and Zoom/Shift/CK Settings will be deleted from "
                                                "this image.\n\n(This operation can be undone)")},
        {K::kAlertStyleKey, K::kAlertStyleCritical},
        {K::kButtonsKey, QVariantMap{{QStringLiteral("OK"), 1}, {QStringLiteral("Cancel"), 0}}},
    };
    // The answer comes in a callback, and the cell may have been deleted while the question was
    // open.
    QPointer<QAVO_WorkflowItem> self(this);
    K::alertPanelWithOptions(this, options, [self](QMessageBox*, qint64 answer) {
        // Only the value given to OK above goes on; Cancel's 0 and any other answer leave the
        // settings as they are.
        if (self && answer == 1)
            self->removeQavoXMPConfirmed();
    });
}

void QAVO_WorkflowItem::removeQavoXMPConfirmed()
{
    if (m_imageItem)
        applyQavoXMP(m_imageItem->URL(), std::nullopt);
}

void QAVO_WorkflowItem::applyQavoXMP(const QUrl& url, const std::optional<QVariantMap>& record)
{
    QUndoStack* stack = undoStack();
    // Without a stack nothing is written, unlike in moveToTrash, so this path does not remove
    // settings that could not be brought back.
    if (!stack || !url.isLocalFile())
        return;
    QPointer<QAVO_WorkflowItem> self(this);
    // The push calls redo, so the file is written within this call. The callback runs after each
    // successful write, undo and redo included. The command may outlive the cell, hence the weak
    // pointer; the notification goes out even when the cell is gone.
    stack->push(new ApplyQavoXMPCommand(url, record, [self](const QUrl& applied) {
        if (self)
            if (QAVO_ImageURLObserver* observer = self->owner())
                observer->updateCurrentImageSettings(self);
        NotificationCenter::defaultCenter().post(kDidUpdateFileXMPNotification, applied.toLocalFile());
    }));
}

// ---- Turning -----------------------------------------------------------------------------------------

int QAVO_WorkflowItem::orientationTurnedRight(const QVariant& orientation)
{
    // Plain turns run 1, 6, 3, 8; mirrored ones 2, 7, 4, 5.
    static const int right[9] = {6, 6, 7, 8, 5, 2, 3, 4, 1};
    // A missing or out-of-range value counts as 1, whose answer is repeated at index 0. Four right
    // turns lead back to the start: 1 gives 6, 6 gives 3, 3 gives 8 and 8 gives 1.
    const int value = orientation.isValid() ? orientation.toInt() : 1;
    return right[value >= 1 && value <= 8 ? value : 0];
}

int QAVO_WorkflowItem::orientationTurnedLeft(const QVariant& orientation)
{
    // The inverse of the table for right turns, so the two must be changed together: right makes 3
    // out of 6, left makes 6 out of 3; for mirrored photos right makes 7 out of 2 and left 2 out
    // of 7.
    static const int left[9] = {8, 8, 5, 6, 7, 4, 1, 2, 3};
    const int value = orientation.isValid() ? orientation.toInt() : 1;
    return left[value >= 1 && value <= 8 ? value : 0];
}

void QAVO_WorkflowItem::rotateImageRight(QObject*) { rotateImage(true); }
void QAVO_WorkflowItem::rotateImageLeft(QObject*) { rotateImage(false); }

void QAVO_WorkflowItem::rotateImage(bool right)
{
    const QUrl url = m_imageItem ? m_imageItem->URL() : QUrl();
    if (!url.isLocalFile())
        return;
    // The turn starts from the value in the file, so repeated turns add up: two right turns from 1
    // write 6 and then 3.
    const QVariant current = MRVKLN_Extras_NSURL_Image::imageOrientation(url);
    const int turned = right ? orientationTurnedRight(current) : orientationTurnedLeft(current);
    Error error;
    // Only the orientation value is rewritten: the pixels stay as they are.
    if (!MRVKLN_Extras_NSURL_Image::setImageOrientation(url, turned, &error)) {
        Logger::error(QStringLiteral("-[QAVO_WorkflowItem rotateImage%1:] %2: %3")
                          .arg(right ? QStringLiteral("Right") : QStringLiteral("Left"), Logger::escaped(url.toLocalFile()),
                               Logger::escaped(error.localizedDescription())));
        return;
    }
    // The file has changed under the item, which has to take in the new orientation before the
    // owner lays out its cells again: a quarter turn swaps the photo's width and height.
    m_imageItem->refresh();
    if (QAVO_ImageURLObserver* observer = owner())
        observer->invalidateLayout();
}
