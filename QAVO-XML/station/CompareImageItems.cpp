/*
 * Shows two photo slots side by side or stacked, and puts the current photo into the slot that is
 * clicked. The pair lives in the browser's list when a browser is set and in the popover's own
 * list otherwise; both paths go through imageItemsForCompare() and its setter. Setting the photo
 * or the browser refreshes the slots, but only once viewDidLoad() has built the layout. A click
 * that changes the pair stores it and passes it on to the workflow window for display.
 */
#include "CompareImageItems.h"

#include "ImageBrowserViewControllerQV.h"
#include "WorkflowViewControllerQV.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QToolButton>

#include <algorithm>

const QString CompareImageItems::kGenericImageName = QStringLiteral("Generic");
const char CompareImageItems::kShownImageProperty[] = "shownImage";

namespace {

bool containsItem(const QList<QAVO_ImageURLPtr>& items, const QAVO_ImageURLPtr& item)
{
    // A null photo is never contained, so the instructions stay visible while no photo is set.
    return item && std::any_of(items.cbegin(), items.cend(), [&item](const QAVO_ImageURLPtr& each) { return each == item; });
}

} // namespace

CompareImageItems::CompareImageItems(QWidget* parent) : PopoverHostedViewController(parent)
{
    m_image1 = new QToolButton(this);
    m_image2 = new QToolButton(this);
    for (QToolButton* button : {m_image1, m_image2}) {
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // Ignoring the size hints keeps a large thumbnail from widening its button; the layout
        // alone divides the space.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        button->setAutoRaise(true);
    }
    m_instructions = new QLabel(tr("Click a slot to compare this photo there"), this);
    m_instructions->setAlignment(Qt::AlignCenter);
    // The label lies over the slots, so clicks must pass through it to the button beneath.
    m_instructions->setAttribute(Qt::WA_TransparentForMouseEvents);
}

CompareImageItems::~CompareImageItems() = default;

QList<QAVO_ImageURLPtr> CompareImageItems::imageItemsForCompare() const
{
    return m_ibvc ? m_ibvc->imageItemsForCompare() : m_ownItemsForCompare;
}

void CompareImageItems::setImageItemsForCompare(const QList<QAVO_ImageURLPtr>& items)
{
    if (m_ibvc)
        m_ibvc->setImageItemsForCompare(items);
    else
        m_ownItemsForCompare = items;
}

void CompareImageItems::setImageItem(const QAVO_ImageURLPtr& item)
{
    m_imageItem = item;
    showList();
}

void CompareImageItems::setIbvc(ImageBrowserViewControllerQV* browser)
{
    m_ibvc = browser;
    showList();
}

void CompareImageItems::showList()
{
    if (!m_loaded)
        return;
    const QList<QAVO_ImageURLPtr> items = imageItemsForCompare();
    // A slot without an entry in the list keeps what it showed before.
    if (!items.isEmpty())
        show(m_image1, items[0]);
    if (items.size() >= 2)
        show(m_image2, items[1]);
    updateInstructions();
}

void CompareImageItems::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();

    const QList<QScreen*> screens = QGuiApplication::screens();
    const QRect visible = screens.isEmpty() ? QRect() : screens.last()->availableGeometry();
    const double w = visible.width();
    const double h = visible.height();

    QBoxLayout* slots;
    if (h > w) {
        // The popover takes the proportions of the last screen in the list, with kLongSide as its
        // longer edge. A 1920 by 1080 screen gives a height of 0.5625 times kLongSide and slots
        // side by side; a 1080 by 1920 screen swaps the edges and stacks them.
        setFixedSize(qRound(kLongSide * w / h), kLongSide);
        slots = new QVBoxLayout(this);
    } else {
        // No screen at all gives a flat strip rather than a division by zero.
        setFixedSize(kLongSide, w > 0 ? qRound(kLongSide * h / w) : 0);
        slots = new QHBoxLayout(this);
    }
    slots->setContentsMargins(0, 0, 0, 0);
    slots->setSpacing(0);
    slots->addWidget(m_image1, 1);
    slots->addWidget(m_image2, 1);
    // The label is in no layout, so its strip of 24 pixels at the bottom is computed from the size
    // fixed above and has to come after it.
    m_instructions->setGeometry(0, height() - 24, width(), 24);
    m_instructions->raise();

    connect(m_image1, &QToolButton::clicked, this, [this] { applyImage(m_image1); });
    connect(m_image2, &QToolButton::clicked, this, [this] { applyImage(m_image2); });

    // Must precede showList(), which returns at once while this flag is false.
    m_loaded = true;
    showList();
}

bool CompareImageItems::applyImage(QObject* sender)
{
    if (!m_imageItem || (sender != m_image1 && sender != m_image2))
        return false;
    const bool first = sender == m_image1;
    QToolButton* clicked = first ? m_image1 : m_image2;
    QToolButton* other = first ? m_image2 : m_image1;
    show(clicked, m_imageItem);

    QList<QAVO_ImageURLPtr> items = imageItemsForCompare();
    bool changed = true;
    if (containsItem(items, m_imageItem)) {
        const int mine = first ? 0 : 1;
        const int theirs = 1 - mine;
        // The photo is the sole entry, so there is no partner to swap with: the other slot turns
        // generic and the list stays as it is.
        if (items.size() < 2) {
            showGeneric(other);
            changed = false;
        } else if (items[mine] == m_imageItem) {
            changed = false;
        } else {
            // The photo sits in the other slot, so the two change places: with [A, B], clicking
            // the first slot for B gives [B, A], and the other button now shows A. No compare
            // flags change, as the pair is the same.
            const QAVO_ImageURLPtr former = items[mine];
            items[mine] = m_imageItem;
            items[theirs] = former;
            show(other, former);
        }
    } else {
        // The second slot needs a first: on an empty list the photo goes to index 0.
        qsizetype slot = 0;
        // A photo new to the list replaces the one in the clicked slot, which loses its compare
        // flag first. With [A], clicking the second slot for C gives [A, C]; with [A, B] it gives
        // [A, C] and B is unflagged.
        if (!first && !items.isEmpty()) {
            slot = 1;
            if (items.size() >= 2)
                items[1]->setIsCompareItem(false);
        } else if (!items.isEmpty()) {
            items[0]->setIsCompareItem(false);
        }
        // The slot equals the size when the list is empty or the second place is still free;
        // indexing there would be out of range, so the photo is appended.
        if (slot == items.size())
            items.append(m_imageItem);
        else
            items[slot] = m_imageItem;
        m_imageItem->setIsCompareItem(true);
    }

    bool shown = false;
    if (changed) {
        setImageItemsForCompare(items);
        QList<QAVO_ImageURL*> raw;
        for (const QAVO_ImageURLPtr& item : items)
            raw.append(item.get());
        shown = compareImageItemsOnScreen(m_ibvc ? m_ibvc->vcQV() : nullptr, raw, nullptr);
    }
    updateInstructions();
    return shown;
}

bool CompareImageItems::compareImageItemsOnScreen(ViewControllerQV* workflow, const QList<QAVO_ImageURL*>& items,
                                                  QScreen* screen)
{
    // With a single screen a comparison needs two photos; with more screens one photo is enough.
    if (QGuiApplication::screens().size() <= 1 && items.size() < 2)
        return false;
    // The cast gives null for a null or different controller, and the display step is then
    // skipped. The result true therefore tells that the count test passed, not that a window
    // showed the photos.
    if (auto* window = qobject_cast<WorkflowViewControllerQV*>(workflow))
        window->compareImageItems(items, screen);
    return true;
}

QImage CompareImageItems::genericImage()
{
    // A grey frame with a mountain and a sun: the usual sign of "a photo goes here".
    QImage image(QSize(128, 96), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so the fill has to come before any drawing.
    image.fill(QColor(200, 200, 200));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(140, 140, 140), 4));
    painter.setBrush(Qt::NoBrush);
    // The inset of 2 is half the pen width of 4, which keeps the whole frame line inside the
    // image.
    painter.drawRect(image.rect().adjusted(2, 2, -2, -2));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(150, 150, 150));
    painter.drawPolygon(QPolygonF({QPointF(14, 80), QPointF(50, 36), QPointF(74, 62), QPointF(88, 50), QPointF(114, 80)}));
    painter.drawEllipse(QPointF(92, 28), 9, 9);
    return image;
}

void CompareImageItems::show(QToolButton* button, const QAVO_ImageURLPtr& item)
{
    const QImage thumbnail = item->thumbnail();
    button->setIcon(QIcon(QPixmap::fromImage(thumbnail)));
    // The icon size is a snapshot of the button's current size and does not follow later resizing.
    button->setIconSize(button->size());
    button->setProperty(kShownImageProperty, item->URL().fileName());
}

void CompareImageItems::showGeneric(QToolButton* button)
{
    button->setIcon(QIcon(QPixmap::fromImage(genericImage())));
    button->setIconSize(button->size());
    button->setProperty(kShownImageProperty, kGenericImageName);
}

void CompareImageItems::updateInstructions()
{
    // The hint disappears once the current photo is one of the compared ones.
    m_shouldHideInstructions = containsItem(imageItemsForCompare(), m_imageItem);
    m_instructions->setHidden(m_shouldHideInstructions);
}
