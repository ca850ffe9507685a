/*
 * Draws a photo tile whose selected, hero and marked states appear as one rounded border outside
 * the photo, and adds a button that moves the photo's file to the Trash. Changes of selection,
 * item state, size and hero colour lead to updateStateBorder(), which works out width, frame,
 * radius and colour in m_layerSelectionBorder; paintEvent() draws from that. A selection colour is
 * first taken off the inner highlight layer by moveHighlightBorderOutside(). Deleting runs apart
 * from this: a click opens a confirmation, and its answer acts on a copied URL, not on the tile.
 */
#include "QAVO_PreviewerItemCustom1.h"

#include "Error.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_AutoDismiss.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSColor.h"
#include "MRVKLN_binding.h"
#include "QAVO_ImageURLObserver.h"
#include "QAVO_SymbolImage.h"

#include <QApplication>
#include <QBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QQueue>

#include <cmath>
#include <memory>

const QString QAVO_PreviewerItemCustom1::kPrefAccentColorKey = QStringLiteral("prefCustomerInfoAccentColorCode");
const QString QAVO_PreviewerItemCustom1::kPrefHeroAccentColorKey = QStringLiteral("prefOndrivuHeroAccentColorCode");
const QString QAVO_PreviewerItemCustom1::kDeleteMessage = QStringLiteral("Delete this photo?");
const QString QAVO_PreviewerItemCustom1::kDeleteInformativeText = QStringLiteral("It will be moved to the Trash.");

namespace {

const QString kColorTransformerName = QStringLiteral("ColorTransformer");
const QString kPanelColorCode = QStringLiteral("476C5B");
const QString kDefaultHeroAccentColorCode = QStringLiteral("39FF14");
constexpr double kSelectionCornerRadius = 10;
constexpr double kTrashSymbolPointSize = 15;
constexpr int kTrashButtonSpacing = 6;

// The layout among `layout` and its nested layouts that holds `widget` directly.
QBoxLayout* boxLayoutHolding(QLayout* layout, QWidget* widget)
{
    // The recursion passes entry->layout(), which is null for widgets and spacers, so this test
    // ends it.
    if (!layout)
        return nullptr;
    auto* box = qobject_cast<QBoxLayout*>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* entry = layout->itemAt(i);
        // A layout that is not a box is not returned itself, but layouts nested in it are still
        // searched.
        if (box && entry->widget() == widget)
            return box;
        if (QBoxLayout* inner = boxLayoutHolding(entry->layout(), widget))
            return inner;
    }
    return nullptr;
}

} // namespace

// The base constructor has run by now, so addTrashButton() can search the children it made. The
// default hero colour is set before the bindings are made, so the border has a colour whatever the
// preference holds.
QAVO_PreviewerItemCustom1::QAVO_PreviewerItemCustom1(QWidget* parent)
    : QAVO_PreviewerItem(parent)
    , m_heroAccentColor(MRVKLN_NSColor::colorWithHexColor(kDefaultHeroAccentColorCode))
{
    const QVariantMap colour{{MRVKLN_binding::kValueTransformerNameOption, kColorTransformerName}};
    MRVKLN_binding::bind(this, "accentColorCustom1", kPrefAccentColorKey, colour);
    MRVKLN_binding::bind(this, "heroAccentColor", kPrefHeroAccentColorKey, colour);
    setUpSelectionBorder();
    addTrashButton();
}

QAVO_PreviewerItemCustom1::~QAVO_PreviewerItemCustom1()
{
    MRVKLN_binding::unbind(this, "accentColorCustom1");
    MRVKLN_binding::unbind(this, "heroAccentColor");
    disconnect(m_itemConnection);
}

// ---- Selection border ----------------------------------------------------------------------------

void QAVO_PreviewerItemCustom1::setUpSelectionBorder()
{
    Layer& highlight = mutableLayerHighlight();
    highlight.cornerRadius = kSelectionCornerRadius;
    m_layerSelectionBorder.borderWidth = kBorderWidthWide;
    m_layerSelectionBorder.borderColor = Qt::transparent;
    // The radius grows with the frame so that both curves share a centre: 10 inside plus a width
    // of 5 gives 15 outside.
    m_layerSelectionBorder.cornerRadius = highlight.cornerRadius + kBorderWidthWide;
    m_layerSelectionBorder.frame = layerHighlightFrame().adjusted(-kBorderWidthWide, -kBorderWidthWide, kBorderWidthWide, kBorderWidthWide);
}

// Derives the border from the item and the selection. A hero gets width 5 even when it is also
// marked, a marked photo 2, others 5; with the inner radius of 10 the outer one is 15 or 12. The
// frame is computed afresh from the highlight frame, so repeated calls do not add up. Without an
// item the tile counts as neither hero nor marked.
void QAVO_PreviewerItemCustom1::updateStateBorder()
{
    const QAVO_ImageURLPtr item = imageItem();
    const bool hero = item && item->isHero();
    const bool isMarked = item && item->marked();
    const double w = hero ? kBorderWidthWide : (isMarked ? kBorderWidthMarked : kBorderWidthWide);
    m_layerSelectionBorder.borderWidth = w;
    m_layerSelectionBorder.frame = layerHighlightFrame().adjusted(-w, -w, w, w);
    m_layerSelectionBorder.cornerRadius = layerHighlight().cornerRadius + w;
    // Hero and marked colours override a selection colour. A plain selected photo takes neither
    // branch and keeps the colour moveHighlightBorderOutside() stored, which is why that method
    // sets it before calling here.
    if (hero || isMarked)
        m_layerSelectionBorder.borderColor = m_heroAccentColor.isValid() ? m_heroAccentColor : QColor(Qt::green);
    else if (!isSelected())
        m_layerSelectionBorder.borderColor = Qt::transparent;
    update();
}

void QAVO_PreviewerItemCustom1::moveHighlightBorderOutside()
{
    Layer& highlight = mutableLayerHighlight();
    // An alpha of 0.01 or less counts as no border. The inner colour is cleared once taken over,
    // or the ring would show twice. A second call while selected then takes neither branch and
    // keeps the stored colour.
    if (highlight.borderColor.isValid() && highlight.borderColor.alphaF() > 0.01) {
        m_layerSelectionBorder.borderColor = highlight.borderColor;
        highlight.borderColor = Qt::transparent;
        viewThumbnail()->update();
    } else if (!isSelected()) {
        m_layerSelectionBorder.borderColor = Qt::transparent;
    }
    updateStateBorder();
}

void QAVO_PreviewerItemCustom1::setSelected(bool selected)
{
    // The base call comes first, so that a highlight colour or background it sets is dealt with
    // afterwards; in the other order it would stay on the inner layer.
    QAVO_PreviewerItem::setSelected(selected);
    mutableLayerSuper().backgroundColor = Qt::transparent;
    moveHighlightBorderOutside();
}

void QAVO_PreviewerItemCustom1::setHighlightState(int state)
{
    QAVO_PreviewerItem::setHighlightState(state);
    mutableLayerSuper().backgroundColor = Qt::transparent;
    moveHighlightBorderOutside();
}

void QAVO_PreviewerItemCustom1::setHeroAccentColor(const QColor& color)
{
    // An invalid colour is replaced by the default, and updateStateBorder() recolours a hero or
    // marked tile at once.
    m_heroAccentColor = color.isValid() ? color : MRVKLN_NSColor::colorWithHexColor(kDefaultHeroAccentColorCode);
    updateStateBorder();
}

// The argument is ignored, but the call matters: m_panelColor starts transparent, and paintEvent()
// skips the panel until this setter has run.
void QAVO_PreviewerItemCustom1::setAccentColorCustom1(const QColor&)
{
    // The panel behind the photo is always the layout's green, whatever the accent setting says.
    m_panelColor = MRVKLN_NSColor::colorWithHexColor(kPanelColorCode);
    update();
}

void QAVO_PreviewerItemCustom1::paintEvent(QPaintEvent* event)
{
    // The panel behind the photo, then the cell's shadow over it, then the border around both.
    if (m_panelColor.alpha() > 0) {
        // The block ends this painter before the base class paints: a widget takes only one active
        // painter at a time.
        QPainter panel(this);
        panel.fillRect(viewThumbnail()->geometry(), m_panelColor);
    }
    QAVO_PreviewerItem::paintEvent(event);
    const SelectionBorder& border = m_layerSelectionBorder;
    if (border.borderWidth <= 0 || border.borderColor.alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the path is pulled in by half the width. With width 5 the
    // inset is 2.5: the stroke's outer edge meets border.frame and its inner edge meets the
    // highlight frame.
    const double inset = border.borderWidth / 2;
    painter.setPen(QPen(border.borderColor, border.borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(border.frame.translated(viewThumbnail()->geometry().topLeft()).adjusted(inset, inset, -inset, -inset),
                            border.cornerRadius, border.cornerRadius);
}

// ---- The photo -------------------------------------------------------------------------------------

void QAVO_PreviewerItemCustom1::setImageItem(const QAVO_ImageURLPtr& item)
{
    // The old item is let go first, or its later changes would still update a tile that shows
    // another photo. A null item leaves the tile without a connection.
    disconnect(m_itemConnection);
    QAVO_PreviewerItem::setImageItem(item);
    if (item)
        m_itemConnection = connect(item.get(), &QAVO_ImageURL::didChangeValueForKey, this, [this](const QString& key) {
            if (key == QLatin1String("isHero") || key == QLatin1String("marked"))
                updateStateBorder();
        });
    // Both updates read imageItem(), so they must follow the base call.
    updateImageHeightConstraint();
    updateStateBorder();
}

void QAVO_PreviewerItemCustom1::prepareForReuse()
{
    disconnect(m_itemConnection);
    QAVO_PreviewerItem::prepareForReuse();
    updateStateBorder();
}

void QAVO_PreviewerItemCustom1::setIsHeroImage(bool hero)
{
    QAVO_PreviewerItem::setIsHeroImage(hero);
    // Marking goes one way: clearing the hero state leaves the mark as it is.
    if (hero && imageItem() && !imageItem()->marked())
        setMarked(true);
    updateStateBorder();
}

void QAVO_PreviewerItemCustom1::updateImageHeightConstraint()
{
    // The photo's width is the tile's, less the margins of its column.
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    const double w = width() - margins.left() - margins.right();
    const QAVO_ImageURLPtr item = imageItem();
    if (width() <= 0 || w <= 0 || !item)
        return;
    const double ratio = item->aspectRatio();
    const double aspect = ratio > 0 ? ratio : 1;
    // The height is capped at the width, so a portrait becomes a square box. With w = 300, a ratio
    // of 1.5 gives 200, while 0.75 would give 400 and is cut to 300. An unknown ratio (0 or less)
    // counts as 1.
    const double h = std::min(w / aspect, w);
    // Differences up to half a pixel are ignored, so a resize that leaves the height alone does
    // not set the constraint again.
    if (std::abs(h - constraintImageHeight()) > 0.5)
        setConstraintImageHeight(h);
}

void QAVO_PreviewerItemCustom1::resizeEvent(QResizeEvent* event)
{
    QAVO_PreviewerItem::resizeEvent(event);
    updateImageHeightConstraint();
    updateStateBorder();
}

// ---- Trash button ----------------------------------------------------------------------------------

void QAVO_PreviewerItemCustom1::addTrashButton()
{
    // Breadth first: the first button titled "Marked".
    QAbstractButton* marked = nullptr;
    QQueue<QObject*> pending;
    pending.enqueue(this);
    while (!pending.isEmpty() && !marked) {
        QObject* object = pending.dequeue();
        for (QObject* child : object->children()) {
            if (auto* button = qobject_cast<QAbstractButton*>(child); button && button->text() == kMarkedTitle) {
                marked = button;
                // This leaves only the inner loop; the test of `marked` in the while condition
                // ends the search.
                break;
            }
            pending.enqueue(child);
        }
    }
    QWidget* superview = marked ? marked->parentWidget() : nullptr;
    QBoxLayout* row = superview ? boxLayoutHolding(superview->layout(), marked) : nullptr;
    // Without a row the tile works on without the button, and trashButton() stays null.
    if (!row) {
        Logger::error(QStringLiteral("%1 no Marked button to sit beside").arg(QLatin1String(Q_FUNC_INFO)));
        return;
    }
    m_trashButton = new QPushButton(superview);
    m_trashButton->setObjectName(QStringLiteral("trashButton"));
    m_trashButton->setFlat(true);
    m_trashButton->setFocusPolicy(Qt::NoFocus);
    m_trashButton->setIcon(QAVO_SymbolImage::icon(QStringLiteral("trash"), kTrashSymbolPointSize, Qt::white));
    m_trashButton->setIconSize(QSize(int(kTrashSymbolPointSize), int(kTrashSymbolPointSize)));
    m_trashButton->setAccessibleDescription(tr("Delete photo"));
    m_trashButton->setToolTip(tr("Delete this photo"));
    // The spacing takes the place right after "Marked" and pushes the button one further: with
    // "Marked" at 2, the gap goes to 3 and the button to 4.
    const int at = row->indexOf(marked);
    row->insertSpacing(at + 1, kTrashButtonSpacing);
    row->insertWidget(at + 2, m_trashButton, 0, Qt::AlignVCenter);
    connect(m_trashButton, &QPushButton::clicked, this, [this] { confirmMoveToTrash(m_trashButton); });
}

QMessageBox* QAVO_PreviewerItemCustom1::deleteConfirmation() const
{
    return m_deleteConfirmation;
}

// The URL is copied before asking, so the answer concerns the photo shown at the click even if the
// tile gets another one. An empty URL is not a local file either, so a tile without a photo just
// beeps.
void QAVO_PreviewerItemCustom1::confirmMoveToTrash(QObject*)
{
    const QAVO_ImageURLPtr item = imageItem();
    const QUrl url = item ? item->URL() : QUrl();
    if (!url.isLocalFile()) {
        QApplication::beep();
        return;
    }
    // The QPointer turns null by itself when the message box is destroyed, which allows the next
    // question.
    if (m_deleteConfirmation)
        return;   // one question at a time
    auto* alert = new QMessageBox(QMessageBox::Warning, kDeleteMessage, kDeleteMessage, QMessageBox::NoButton);
    alert->setInformativeText(kDeleteInformativeText);
    if (!thumbnail().isNull())
        alert->setIconPixmap(QPixmap::fromImage(thumbnail()).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    QPushButton* remove = alert->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Return must not delete by accident, so Cancel is the default.
    alert->setDefaultButton(cancel);
    // Shared by the press handler and the completion, so the flag lives as long as either needs
    // it.
    auto chosen = std::make_shared<bool>(false);
    // Pressed comes before the alert ends on the click; the time-out's Cancel still wins.
    connect(remove, &QPushButton::pressed, alert, [chosen] { *chosen = true; });
    m_deleteConfirmation = alert;
    // The completion captures no `this`, only the flag and the URL, so it does not depend on the
    // tile still existing. Deletion needs both a press on Delete and a response other than Cancel.
    MRVKLN_AutoDismiss::beginSheetModalForWindow(alert, isVisible() ? window() : nullptr, m_deleteConfirmationSeconds, kCancelResponse,
                                                 [chosen, url](qint64 response) {
                                                     Logger::debug(QStringLiteral("Delete this photo? %1 (%2)")
                                                                       .arg(*chosen ? QStringLiteral("Delete") : QStringLiteral("Cancel"))
                                                                       .arg(response));
                                                     // The photo goes even when its tile was reused meanwhile.
                                                     if (*chosen && response != kCancelResponse)
                                                         moveToTrashConfirmed(url);
                                                 });
}

void QAVO_PreviewerItemCustom1::moveToTrashConfirmed(const QUrl& url)
{
    Error error;
    // An alert appears only when no new location came back and an error was set; either one alone
    // shows nothing.
    if (MRVKLN_Extras_NSURL::moveItemToTrash(url, &error).isEmpty() && !error.isNull())
        MRVKLN_AlertNotification::displayErrorAlert(error);
}
