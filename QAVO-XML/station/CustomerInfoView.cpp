/*
 * Shows the current customer's details in a panel with two layouts: a column for Landscape and a
 * hand-placed horizontal band for PortraitTop. The labels, countdown box, banner box and End
 * Session button are built once and moved between layouts, while the rows are made anew by each
 * rebuildLayout. Setters store their state and then either refresh what is shown or rebuild, and a
 * rebuild reapplies the stored fields, colours and visibility. Notes are edited in a popover whose
 * save, cancel and close paths meet in m_notesPopover, so the end of editing is reported by one
 * path only. Banner pictures are looked up by file name and orientation suffix, according to the
 * shape of the space the current layout leaves.
 */
#include "CustomerInfoView.h"

#include "CustomerPanelControls.h"
#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "QAVO.h"
#include "Uti.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

const QString KVZCustomerInfoView::kChildNameKey = QStringLiteral("CHILDNAME");
const QString KVZCustomerInfoView::kPackagesKey = QStringLiteral("PACKAGES");
const QString KVZCustomerInfoView::kCustomerNameKey = QStringLiteral("CUSTOMERNAME");
const QString KVZCustomerInfoView::kEmailKey = QStringLiteral("EMAIL");
const QString KVZCustomerInfoView::kNotesKey = QStringLiteral("NOTES");
const QString KVZCustomerInfoView::kBannerSettingKey = QStringLiteral("prefCustomerInfoBanner");
const QString KVZCustomerInfoView::kBannerBaseName = QStringLiteral("customerInfoBanner");

namespace {

constexpr int kEndSessionHeight = 52;
constexpr int kCountdownBoxSide = 90;
// A Banners folder is a handful of pictures; a walk stops collecting after this many.
constexpr int kMaxBannerFolderEntries = 10000;
// Banner pictures larger than this are no banners (and would cost too much memory).
constexpr qint64 kMaxBannerFileBytes = 64LL * 1024 * 1024;
// Applies to each side in pixels; a small compressed file can still decode to a huge picture,
// which the byte limit alone would not catch.
constexpr int kMaxBannerSide = 16384;

using CustomerPanel::systemFont;
using CustomerPanel::systemRed;

// A thin line in white at 18 %, horizontal (1 high) or vertical (1 wide).
QWidget* makeSeparator(QWidget* parent, bool vertical)
{
    auto* line = new QWidget(parent);
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.18f));
    line->setPalette(palette);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    return line;
}

void setForeground(QWidget* widget, const QColor& color)
{
    // Starting from the widget's own palette keeps its other colours; only the text colour is
    // replaced.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// A one-line label that cuts its text at the tail ("Maria Lop…") when it is too wide.
class TailTruncatedLabel : public QLabel
{
public:
    using QLabel::QLabel;

    // A minimum width of 0 lets a layout squeeze the label below its text width; otherwise a long
    // name would hold the panel wide and nothing would be cut.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The text is drawn by hand here, so the colour has to be taken from the palette, which is
        // where setForeground puts it.
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        const QRect area = contentsRect();
        painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

// The element inside a box layout with the given space on each side.
QHBoxLayout* inset(QWidget* element, int side)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(side, 0, side, 0);
    row->addWidget(element);
    return row;
}

} // namespace

// The pieces of the portrait band that layOutPortraitTop places.
struct KVZCustomerInfoView::Band
{
    // These pointers do not own anything: the widgets are children of the band's container, so
    // deleting a Band leaves them alone.
    QWidget* leftStack = nullptr;
    QWidget* firstSeparator = nullptr;
    QWidget* secondSeparator = nullptr;
    bool hasEndSessionButton = false;
};

KVZCustomerInfoView::KVZCustomerInfoView(QWidget* parent)
    : QWidget(parent)
    , m_backgroundColor(QColor::fromRgbF(0.08f, 0.08f, 0.08f, 1.0f))
{
    setAttribute(Qt::WA_StyledBackground, true);
    // The subviews must exist first, because rebuildLayout reparents and fills them without null
    // checks.
    buildSubviews();
    rebuildLayout();
}

KVZCustomerInfoView::~KVZCustomerInfoView()
{
    delete m_band;
    // The owner may be going too: it is told nothing more.
    m_notesEditingChangedHandler = nullptr;
    m_notesEditHandler = nullptr;
    // The pointer is cleared before closing, so a close callback that arrives during the call
    // finds that the editor is no longer the panel's own and reports nothing.
    if (KVZNotesEditorViewController* editor = m_notesPopover) {
        m_notesPopover = nullptr;
        editor->closePopover();
    }
}

// ---- Properties --------------------------------------------------------------------------------

void KVZCustomerInfoView::setTimerActive(bool active)
{
    m_timerActive = active;
    if (m_countdownView)
        m_countdownView->setVisible(active);
    // The flag is kept as well as applied, since a later rebuild or countdown view takes its
    // visibility from it.
    m_timerBox->setVisible(active);
    if (m_orientation == PortraitTop)
        layOutPortraitTop();
}

void KVZCustomerInfoView::setFields(const QHash<QString, QString>& fields)
{
    m_fields = fields;
    applyFields();
    refreshOptionalAreas();
}

QColor KVZCustomerInfoView::accentColor() const
{
    // An invalid colour means "not set", so passing QColor() to the setter goes back to the
    // default red.
    return m_accentColor.isValid() ? m_accentColor : systemRed();
}

void KVZCustomerInfoView::setAccentColor(const QColor& color)
{
    m_accentColor = color;
    applyAccentColor();
}

void KVZCustomerInfoView::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    update();
}

QColor KVZCustomerInfoView::textColor() const
{
    return m_textColor.isValid() ? m_textColor : QColor(Qt::white);
}

void KVZCustomerInfoView::setTextColor(const QColor& color)
{
    m_textColor = color;
    applyTextColor();
}

void KVZCustomerInfoView::setBannerImage(const QImage& image)
{
    m_bannerImage = image;
    m_bannerImageView->setVisible(!image.isNull());
    if (image.isNull())
        m_bannerImageView->clear();
    m_bannerBox->setBorderWidth(0);
    // This decides whether the banner box is visible and, in the band, gives it its place; the
    // size read by the deferred call below depends on that.
    refreshOptionalAreas();
    // The picture is fitted to the box when the box has its size.
    QTimer::singleShot(0, this, [this] {
        // The picture is tested again because it may have been replaced or removed before the
        // event loop gets here. Using this as the timer's context drops the call if the panel is
        // destroyed first.
        if (!m_bannerImage.isNull() && m_bannerBox->width() > 0 && m_bannerBox->height() > 0)
            m_bannerImageView->setPixmap(QPixmap::fromImage(
                m_bannerImage.scaled(m_bannerBox->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    });
}

void KVZCustomerInfoView::setEndSessionHandler(std::function<void()> handler)
{
    m_endSessionHandler = std::move(handler);
    // A rebuild is needed, not just a change of visibility: the band fixes at build time whether
    // it reserves room for the button.
    rebuildLayout();
}

void KVZCustomerInfoView::setNotesEditHandler(std::function<void(const QString&)> handler)
{
    m_notesEditHandler = std::move(handler);
    // The click action of the notes row is attached only while rebuilding, so a new handler needs
    // a new row.
    rebuildLayout();
}

void KVZCustomerInfoView::setOrientation(uint orientation)
{
    // The second condition lets the first layout be built even if the requested orientation equals
    // the stored one.
    if (orientation == m_orientation && m_rootStack)
        return;
    m_orientation = orientation;
    rebuildLayout();
    reloadBannerImage();
}

void KVZCustomerInfoView::setCountdownView(QWidget* view)
{
    if (m_countdownView == view)
        return;
    // A former view is only hidden, not deleted; it stays a child of the box unless its owner
    // moves it.
    if (m_countdownView && m_countdownView->parent() == m_timerBox)
        m_countdownView->hide();
    m_countdownView = view;
    if (!view)
        return;
    // The box becomes the view's parent and with that its Qt owner. Changing the parent hides a
    // widget, so its visibility is set again below.
    view->setParent(m_timerBox);
    // The cast relies on buildSubviews having given the box a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(m_timerBox->layout());
    layout->addWidget(view);
    view->setVisible(m_timerActive);
}

void KVZCustomerInfoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_backgroundColor);
}

// ---- Building ----------------------------------------------------------------------------------

void KVZCustomerInfoView::buildSubviews()
{
    m_fieldCustomerName = new TailTruncatedLabel(this);
    m_fieldCustomerName->setFont(systemFont(32, true));
    m_fieldCustomerName->setAlignment(Qt::AlignCenter);
    m_fieldCustomerName->setWordWrap(false);
    // With the Ignored policy the text width has no say in the column, so the panel's width stays
    // the same for short and long names.
    m_fieldCustomerName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_fieldEmail = new TailTruncatedLabel(this);
    m_fieldEmail->setFont(systemFont(16, false));
    m_fieldEmail->setAlignment(Qt::AlignCenter);
    m_fieldEmail->setWordWrap(false);
    m_fieldEmail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_timerBox = new KVZBorderedBoxView(this);
    auto* timerLayout = new QVBoxLayout(m_timerBox);
    timerLayout->setContentsMargins(4, 4, 4, 4);
    m_timerBox->hide();

    m_bannerBox = new KVZBorderedBoxView(this);
    m_bannerBox->setBorderWidth(0);
    m_bannerImageView = new QLabel(m_bannerBox);
    m_bannerImageView->setAlignment(Qt::AlignCenter);
    // The box, not the picture, decides the size.
    m_bannerImageView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_bannerImageView->hide();
    auto* bannerLayout = new QVBoxLayout(m_bannerBox);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    bannerLayout->addWidget(m_bannerImageView);
    // Ignoring the height hint lets the banner box shrink or grow to whatever height the other
    // elements leave.
    m_bannerBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    // The filter sees the box's resizes, upon which eventFilter scales the picture again from the
    // full-size original.
    m_bannerBox->installEventFilter(this);

    m_buttonEndSession = new KVZFilledButton(this);
    m_buttonEndSession->setTitle(tr("End Session"));
    m_buttonEndSession->setFont(systemFont(18, true));
    m_buttonEndSession->hide();
    connect(m_buttonEndSession, &QPushButton::clicked, this, &KVZCustomerInfoView::endSessionAction);
}

void KVZCustomerInfoView::rebuildLayout()
{
    // Take the lasting elements out of the old root before it goes.
    for (QWidget* element : {static_cast<QWidget*>(m_fieldCustomerName), static_cast<QWidget*>(m_fieldEmail),
                             static_cast<QWidget*>(m_timerBox), static_cast<QWidget*>(m_bannerBox),
                             static_cast<QWidget*>(m_buttonEndSession)})
        element->setParent(this);
    // Rows are made for one layout style and cannot be reused. They vanish at once but are deleted
    // only from the event loop, so a row whose click is still being handled outlives this call.
    for (KVZLabeledRowCell* row : {m_cellChildName, m_cellPackages, m_cellNotes})
        if (row) {
            row->hide();
            row->deleteLater();
        }
    if (m_rootStack) {
        m_rootStack->hide();
        m_rootStack->deleteLater();
        m_rootStack = nullptr;
    }
    // A widget accepts no second layout while it has one, so the old one must be gone before the
    // builders install theirs.
    delete layout();
    delete m_band;
    m_band = nullptr;

    // Landscape rows are built stacked and the band's are not; the customer's name likewise uses
    // 32 points in the column and 44 in the band.
    const bool stacked = m_orientation == Landscape;
    m_cellChildName = new KVZLabeledRowCell(QStringLiteral("person.crop.circle"), tr("Child Name:"), stacked, this);
    m_cellPackages = new KVZLabeledRowCell(QStringLiteral("gift"), tr("Packages:"), stacked, this);
    m_cellNotes = new KVZLabeledRowCell(QStringLiteral("note.text"), tr("Notes:"), stacked, this);
    m_fieldCustomerName->setFont(systemFont(m_orientation == Landscape ? 32 : 44, true));

    if (m_orientation == Landscape)
        buildLandscapeLayout();
    else
        buildPortraitTopLayout();

    if (m_notesEditHandler)
        m_cellNotes->setOnClick([self = QPointer(this)] {
            // The guard covers a click that is delivered after the panel has gone.
            if (self)
                self->beginEditingNotes();
        });
    ++m_layoutGeneration;
    // The new rows start without values or colours, and reparenting has hidden the lasting
    // elements. These four calls restore both from the stored state, so anything new that lives in
    // a row has to be reapplied here too.
    applyFields();
    applyAccentColor();
    applyTextColor();
    refreshOptionalAreas();
}

void KVZCustomerInfoView::buildLandscapeLayout()
{
    auto* stack = new QWidget(this);
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 30, 0, 12);
    column->setSpacing(23);

    m_cluster = new QWidget(stack);
    auto* cluster = new QVBoxLayout(m_cluster);
    cluster->setContentsMargins(0, 0, 0, 0);
    cluster->setSpacing(2);
    cluster->addWidget(m_fieldCustomerName);
    cluster->addWidget(m_fieldEmail);

    m_buttonEndSession->setFixedHeight(kEndSessionHeight);
    m_timerBox->setFixedHeight(kCountdownBoxSide);
    // The band fixes the box's width to 90; without lifting that limit the box could not fill the
    // column after a change of orientation.
    m_timerBox->setMinimumWidth(0);
    m_timerBox->setMaximumWidth(QWIDGETSIZE_MAX);

    column->addLayout(inset(m_cellChildName, 6));
    column->addWidget(makeSeparator(stack, false));
    column->addLayout(inset(m_cellPackages, 6));
    column->addWidget(makeSeparator(stack, false));
    column->addLayout(inset(m_cluster, 6));
    column->addWidget(makeSeparator(stack, false));
    column->addLayout(inset(m_cellNotes, 6));
    column->addLayout(inset(m_buttonEndSession, 10));
    column->addWidget(makeSeparator(stack, false));
    column->addLayout(inset(m_timerBox, 10));
    // The banner takes what height is left.
    column->addLayout(inset(m_bannerBox, 10), 1);

    auto* pin = new QVBoxLayout(this);
    pin->setContentsMargins(0, 0, 0, 0);
    pin->addWidget(stack);
    m_rootStack = stack;
    stack->show();
}

void KVZCustomerInfoView::buildPortraitTopLayout()
{
    auto* container = new QWidget(this);
    m_band = new Band;
    // The container gets no layout of its own: a layout would override the geometry set by
    // layOutPortraitTop.
    m_band->leftStack = new QWidget(container);
    auto* left = new QVBoxLayout(m_band->leftStack);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(2);
    left->addWidget(m_cellChildName);
    left->addWidget(m_cellPackages);
    m_band->firstSeparator = makeSeparator(container, true);

    m_cluster = new QWidget(container);
    auto* cluster = new QVBoxLayout(m_cluster);
    cluster->setContentsMargins(0, 0, 0, 0);
    cluster->setSpacing(2);
    cluster->addWidget(m_fieldCustomerName);
    cluster->addWidget(m_fieldEmail);
    m_band->secondSeparator = makeSeparator(container, true);

    m_timerBox->setParent(container);
    m_timerBox->setFixedWidth(kCountdownBoxSide);
    // Undoes the fixed height left by the column, so that a low band can make the box smaller than
    // 90.
    m_timerBox->setMinimumHeight(0);
    m_timerBox->setMaximumHeight(QWIDGETSIZE_MAX);
    m_cellNotes->setParent(container);
    m_bannerBox->setParent(container);
    // The button is placed only when there is a handler now.
    m_band->hasEndSessionButton = bool(m_endSessionHandler);
    // Without a handler the button goes back to the panel itself, outside the band, and
    // refreshOptionalAreas keeps it hidden.
    m_buttonEndSession->setParent(m_band->hasEndSessionButton ? container : this);
    m_buttonEndSession->setFixedHeight(kEndSessionHeight);

    auto* pin = new QVBoxLayout(this);
    pin->setContentsMargins(0, 0, 0, 0);
    pin->addWidget(container);
    // Each resize of the container has to run the placement again, since no layout does it.
    container->installEventFilter(this);
    m_rootStack = container;
    container->show();
    layOutPortraitTop();
}

// The band's places, by hand: the cluster in the middle, the rows to its left, the countdown, notes
// or banner and the End Session button to its right.
void KVZCustomerInfoView::layOutPortraitTop()
{
    // Setters call this in any state, also in the column layout, where there is no Band and
    // nothing to place.
    if (m_orientation != PortraitTop || !m_band || !m_rootStack)
        return;
    const int width = m_rootStack->width();
    const int height = m_rootStack->height();
    const auto centredY = [height](int h) { return (height - h) / 2; };

    // The labels give up their width to the column layout; here the cluster is as wide as its text.
    const int textWidth = std::max(!m_fieldCustomerName->isHidden() ? m_fieldCustomerName->sizeHint().width() : 0,
                                   !m_fieldEmail->isHidden() ? m_fieldEmail->sizeHint().width() : 0);
    // The cluster never takes more than a third of the band. At a width of 1200 the cap is 400, so
    // a 260 wide text keeps its 260 and starts at (1200 - 260) / 2 = 470.
    const int clusterWidth = std::min(textWidth, std::max(0, width / 3));
    const int clusterHeight = std::min(m_cluster->sizeHint().height(), height);
    const QRect cluster((width - clusterWidth) / 2, centredY(clusterHeight), clusterWidth, clusterHeight);
    m_cluster->setGeometry(cluster);

    // QRect::right() is left + width - 1, hence the + 1 on the right side. With the cluster at 470
    // to 729 the separators stand at 457 and 742, each leaving 12 free pixels.
    const QRect first(cluster.left() - 12 - 1, 6, 1, std::max(0, height - 12));
    const QRect second(cluster.right() + 1 + 12, 6, 1, std::max(0, height - 12));
    m_band->firstSeparator->setGeometry(first);
    m_band->secondSeparator->setGeometry(second);

    // One 12 is the outer margin and the other the gap to the separator: with the separator at 457
    // the rows get 433 pixels, from 12 to 444. In a narrow band the result is held at 0.
    const int leftWidth = std::max(0, first.left() - 12 - 12);
    const int leftHeight = std::min(m_band->leftStack->sizeHint().height(), height);
    m_band->leftStack->setGeometry(12, centredY(leftHeight), leftWidth, leftHeight);

    // The box is a 90 square unless the band is lower than 102: a height of 100 gives 88, placed
    // at y = 6.
    const int boxHeight = std::min(kCountdownBoxSide, std::max(0, height - 12));
    const QRect box(second.right() + 1 + 12, centredY(boxHeight), kCountdownBoxSide, boxHeight);
    m_timerBox->setGeometry(box);

    int notesRight = width - 12;
    if (m_band->hasEndSessionButton) {
        // 24 pixels of padding are added to the text's width, with a floor of 140, so a hint of
        // 100 gives 140 and one of 150 gives 174.
        const int buttonWidth = std::max(140, m_buttonEndSession->sizeHint().width() + 24);
        const QRect button(width - 12 - buttonWidth, centredY(kEndSessionHeight), buttonWidth, kEndSessionHeight);
        m_buttonEndSession->setGeometry(button);
        notesRight = button.left() - 12;
    }
    // The countdown's place is reserved even while the timer is inactive, so the notes do not jump
    // when it starts. In the 1200 wide example the box covers 755 to 844 and the notes begin at
    // 857.
    const int notesLeft = box.right() + 1 + 12;
    const int notesHeight = std::min(m_cellNotes->sizeHint().height(), height);
    m_cellNotes->setGeometry(notesLeft, centredY(notesHeight), std::max(0, notesRight - notesLeft), notesHeight);
    // The banner shares the notes row's place, so it ends before the End Session button too.
    m_bannerBox->setGeometry(notesLeft, 6, std::max(0, notesRight - notesLeft), std::max(0, height - 12));
}

bool KVZCustomerInfoView::eventFilter(QObject* watched, QEvent* event)
{
    // Only resizes are acted on, and the event is passed on in any case. The container's resize
    // places the band again; the banner box's resize refits the picture, provided there is one and
    // the box has an area.
    if (event->type() == QEvent::Resize) {
        if (watched == m_rootStack)
            layOutPortraitTop();
        else if (watched == m_bannerBox && !m_bannerImage.isNull() && m_bannerBox->width() > 0 && m_bannerBox->height() > 0)
            m_bannerImageView->setPixmap(QPixmap::fromImage(
                m_bannerImage.scaled(m_bannerBox->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Values ------------------------------------------------------------------------------------

void KVZCustomerInfoView::applyFields()
{
    const QString childName = field(kChildNameKey);
    const QString packages = field(kPackagesKey);
    const QString name = field(kCustomerNameKey);
    const QString email = field(kEmailKey);
    m_cellChildName->setValue(childName);
    m_cellPackages->setValue(packages);
    m_cellNotes->setValue(field(kNotesKey));
    m_fieldCustomerName->setText(name);
    m_fieldEmail->setText(email);
    // Empty values take their element away instead of leaving a bare caption. The notes row is
    // missing here because its visibility also depends on the handler and the banner, which
    // refreshOptionalAreas weighs.
    m_cellChildName->setVisible(!childName.isEmpty());
    m_cellPackages->setVisible(!packages.isEmpty());
    m_fieldCustomerName->setVisible(!name.isEmpty());
    m_fieldEmail->setVisible(!email.isEmpty());
    // The width of the cluster follows the visible texts, so a new name or email moves everything
    // beside it.
    if (m_orientation == PortraitTop)
        layOutPortraitTop();
}

void KVZCustomerInfoView::applyAccentColor()
{
    const QColor accent = accentColor();
    for (KVZLabeledRowCell* row : {m_cellChildName, m_cellPackages, m_cellNotes})
        row->applyTint(accent);
    // Of the two centre labels only the email takes the accent; the name follows the text colour.
    setForeground(m_fieldEmail, accent);
    m_timerBox->setBorderColor(accent);
    m_buttonEndSession->setFillColor(accent);
}

void KVZCustomerInfoView::applyTextColor()
{
    const QColor text = textColor();
    setForeground(m_fieldCustomerName, text);
    for (KVZLabeledRowCell* row : {m_cellChildName, m_cellPackages, m_cellNotes})
        row->setTextColor(text);
}

void KVZCustomerInfoView::refreshOptionalAreas()
{
    const bool hasNotes = !field(kNotesKey).isEmpty();
    const bool hasHandler = bool(m_notesEditHandler);
    const bool hasBanner = !m_bannerImage.isNull();
    // In the band the notes and the banner share one place. Existing notes win, then the banner,
    // and an empty notes row appears only when there is a handler to edit with and no picture.
    if (m_orientation == PortraitTop) {
        if (hasNotes) {
            m_cellNotes->show();
            m_bannerBox->hide();
        } else {
            m_bannerBox->setVisible(hasBanner);
            m_cellNotes->setVisible(hasHandler && !hasBanner);
        }
    } else {
        // In the column the banner box stays visible even without a picture, because it is the
        // stretching element that takes up the remaining height.
        m_bannerBox->show();
        m_cellNotes->setVisible(hasNotes || hasHandler);
    }
    m_buttonEndSession->setVisible(bool(m_endSessionHandler));
    m_timerBox->setVisible(m_timerActive);
    if (m_orientation == PortraitTop)
        layOutPortraitTop();
}

// ---- Notes and the end of the session -----------------------------------------------------------

void KVZCustomerInfoView::beginEditingNotes()
{
    // A second click while the editor is open does nothing, so there is one editor per panel at
    // most.
    if (!m_notesEditHandler || m_notesPopover)
        return;
    // A provider, when set, takes precedence over the displayed field as the text to edit.
    QString text = m_notesValueProvider ? m_notesValueProvider() : field(kNotesKey);
    if (text.isNull())
        text = QStringLiteral("");
    const QPointer<KVZCustomerInfoView> self(this);
    const uint edge = m_orientation == Landscape ? PopoverHostedViewController::MinXEdge
                                                 : PopoverHostedViewController::MaxYEdge;
    // The start is announced before the popover is requested; the matching false comes from
    // finishEditingNotesWithText or notesPopoverDidClose.
    if (m_notesEditingChangedHandler)
        m_notesEditingChangedHandler(true);
    PopoverHostedViewController::showPopoverForHostingView<KVZNotesEditorViewController>(
        m_cellNotes,
        [self, text, edge](KVZNotesEditorViewController* editor) {
            editor->setInitialText(text);
            editor->setWindowTitle(tr("Notes"));
            editor->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
            editor->setPreferredEdge(edge);
            // A null text means "cancelled" to finishEditingNotesWithText, so notes saved as null
            // are turned into an empty string; clearing all notes is then still a save.
            editor->setOnSave([self](const QString& notes) {
                if (self)
                    self->finishEditingNotesWithText(notes.isNull() ? QStringLiteral("") : notes);
            });
            editor->setOnCancel([self] {
                if (self)
                    self->finishEditingNotesWithText(QString());
            });
            if (self)
                self->m_notesPopover = editor;
        },
        [self](KVZNotesEditorViewController* editor) {
            if (self)
                self->notesPopoverDidClose(editor);
        });
    // Focus is requested on the next turn of the event loop, and the editor is checked again
    // because it may have closed by then.
    if (m_notesPopover)
        QTimer::singleShot(0, m_notesPopover.data(), [editor = m_notesPopover] {
            if (editor)
                editor->focusTextView();
        });
}

void KVZCustomerInfoView::finishEditingNotesWithText(const QString& text)
{
    KVZNotesEditorViewController* editor = m_notesPopover;
    // Clearing the member before closing makes notesPopoverDidClose treat the editor as no longer
    // its own, which prevents a second "editing ended" message.
    m_notesPopover = nullptr;
    if (editor)
        editor->closePopover();
    if (m_notesEditingChangedHandler)
        m_notesEditingChangedHandler(false);
    // Only focus inside this panel's window is dropped; a field in another window keeps it.
    if (QWidget* focus = QApplication::focusWidget(); focus && window() && window()->isAncestorOf(focus))
        focus->clearFocus();
    if (!text.isNull() && m_notesEditHandler) {
        // The copy keeps the function alive while it runs, even if it installs another handler or
        // destroys the panel. Nothing after the call touches the panel.
        const std::function<void(const QString&)> handler = m_notesEditHandler;
        handler(text);
    }
}

void KVZCustomerInfoView::notesPopoverDidClose(KVZNotesEditorViewController* editor)
{
    // This is true only when the popover closed by itself, without save or cancel. A late message
    // from an earlier editor does not match either, so it cannot clear a newer one.
    const bool own = m_notesPopover == editor;
    if (own)
        m_notesPopover = nullptr;
    // Already told when the panel itself finished the editing.
    if (own && m_notesEditingChangedHandler)
        m_notesEditingChangedHandler(false);
}

void KVZCustomerInfoView::endSessionAction()
{
    // An open editor is cancelled first: its unsaved text is dropped, and the end of editing is
    // reported before the session's end.
    if (m_notesPopover)
        finishEditingNotesWithText(QString());
    if (m_endSessionHandler) {
        // Copied for the same reason as the notes handler: the call may replace the handler or
        // delete the panel.
        const std::function<void()> handler = m_endSessionHandler;
        handler();
    }
}

// ---- Banner ------------------------------------------------------------------------------------

QStringList KVZCustomerInfoView::orientationSuffixesPortrait()
{
    // The order is the order of preference in urlForBaseName. Entries must be lower case, because
    // they are compared with lower-cased names.
    return {QStringLiteral("portrait"), QStringLiteral("prt"), QStringLiteral("p")};
}

QStringList KVZCustomerInfoView::orientationSuffixesLandscape()
{
    return {QStringLiteral("landscape"), QStringLiteral("ls"), QStringLiteral("l")};
}

QString KVZCustomerInfoView::baseNameWithoutOrientationSuffix(const QString& name)
{
    QStringList parts = name.split(QLatin1Char('_'));
    // Without an underscore the whole name is the base, so a file simply called "portrait" keeps
    // its name.
    if (parts.size() < 2)
        return name;
    const QString last = parts.last().toLower();
    if (!orientationSuffixesPortrait().contains(last) && !orientationSuffixesLandscape().contains(last))
        return name;
    // Only the last part goes and the rest keeps its case: "Summer_Party_LS" becomes
    // "Summer_Party", while "Summer_Party" stays whole.
    parts.removeLast();
    return parts.join(QLatin1Char('_'));
}

QHash<QString, QUrl> KVZCustomerInfoView::imagesByBaseNameInFolder(const QUrl& folder)
{
    QHash<QString, QUrl> map;
    if (!folder.isValid() || folder.isEmpty())
        return map;
    int seen = 0;
    MRVKLN_Extras_NSURL::enumerateContentItemsOfType(
        folder, Uti::kImage,
        MRVKLN_Extras_NSURL::SkipsSubdirectoryDescendants | MRVKLN_Extras_NSURL::SkipsPackageDescendants
            | MRVKLN_Extras_NSURL::SkipsHiddenFiles,
        [&](const QUrl& item) {
            // Returning only skips this item. The count goes on, which is how the check after the
            // walk knows that the limit was passed.
            if (++seen > kMaxBannerFolderEntries)
                return;
            // The key drops the last extension and the case: "Promo_LS.png" is stored as
            // "promo_ls". If "promo_ls.jpg" lies beside it, the first one delivered is kept.
            const QString key = QFileInfo(item.toLocalFile()).completeBaseName().toLower();
            if (!key.isEmpty() && !map.contains(key))
                map.insert(key, item);
        });
    if (seen > kMaxBannerFolderEntries)
        Logger::debug(QStringLiteral("banner folder %1 holds more than %2 pictures; the rest are not looked at")
                          .arg(Logger::escaped(folder.toLocalFile()))
                          .arg(kMaxBannerFolderEntries));
    return map;
}

QUrl KVZCustomerInfoView::urlForBaseName(const QString& baseName, const QHash<QString, QUrl>& map, bool wantPortrait)
{
    const QString base = baseName.toLower();
    // For "Promo" in portrait the tries are "promo_portrait", "promo_prt" and "promo_p", then
    // plain "promo". A picture marked for the other orientation is not chosen, and with no match
    // the URL is empty, which imageAtURL answers with a null image.
    for (const QString& suffix : wantPortrait ? orientationSuffixesPortrait() : orientationSuffixesLandscape()) {
        const auto hit = map.constFind(QStringLiteral("%1_%2").arg(base, suffix));
        if (hit != map.cend())
            return *hit;
    }
    return map.value(base);
}

QImage KVZCustomerInfoView::imageAtURL(const QUrl& url)
{
    if (!url.isValid() || !url.isLocalFile() || !MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kImage))
        return {};
    const QString path = url.toLocalFile();
    // The checks go from cheap to costly: type, file size, then pixel size, and only then is the
    // picture decoded.
    if (QFileInfo(path).size() > kMaxBannerFileBytes) {
        Logger::debug(QStringLiteral("banner %1 is too large to show").arg(Logger::escaped(path)));
        return {};
    }
    QImageReader reader(path);
    // Applies the orientation stored in the picture, so a photo taken sideways appears upright.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Some formats cannot tell their size before decoding; an invalid size is let through to the
    // read. Both sides share one limit, so a stored rotation makes no difference to this test.
    if (size.isValid() && (size.width() > kMaxBannerSide || size.height() > kMaxBannerSide)) {
        Logger::debug(QStringLiteral("banner %1 is too large to show (%2 x %3)").arg(Logger::escaped(path)).arg(size.width()).arg(size.height()));
        return {};
    }
    QImage image = reader.read();
    if (image.isNull())
        Logger::debug(QStringLiteral("banner %1 cannot be read: %2").arg(Logger::escaped(path), Logger::escaped(reader.errorString())));
    return image;
}

QImage KVZCustomerInfoView::resolveBannerImagePortraitShaped(bool wantPortrait)
{
    const QUrl configured = Defaults::standard().urlForKey(kBannerSettingKey);
    const QString path = configured.isLocalFile() ? configured.toLocalFile() : QString();
    if (!path.isEmpty()) {
        const QFileInfo file(path);
        // Removing the suffix lets one setting serve both shapes: with "promo_ls.png" configured
        // and portrait wanted, "promo_p.png" from the same folder is found.
        const QString base = baseNameWithoutOrientationSuffix(file.completeBaseName());
        const QHash<QString, QUrl> map = imagesByBaseNameInFolder(QUrl::fromLocalFile(file.absolutePath()));
        QImage image = imageAtURL(urlForBaseName(base, map, wantPortrait));
        if (!image.isNull())
            return image;
        // No suitable or readable variant was found, so the configured picture is used as it is,
        // even when its suffix names the other orientation.
        image = imageAtURL(configured);
        if (!image.isNull())
            return image;
    }
    // Reached when nothing is configured, the setting is not a local file, or its pictures could
    // not be loaded; the Banners folder is then searched for the default base name.
    const QHash<QString, QUrl> map = imagesByBaseNameInFolder(QAVO::qavoDirectoryBanners());
    return imageAtURL(urlForBaseName(kBannerBaseName, map, wantPortrait));
}

QImage KVZCustomerInfoView::resolveBannerImageForOrientation(uint orientation)
{
    // The test looks reversed but is meant this way round: the Landscape layout is a column, whose
    // leftover banner space is tall, while the band's is wide.
    return resolveBannerImagePortraitShaped(orientation == Landscape);
}

void KVZCustomerInfoView::reloadBannerImage()
{
    // Pending layout work is carried out now so that the banner box has its real size when it is
    // measured. The outer layout goes first, because it gives the root the size that the inner one
    // divides.
    if (QLayout* pin = layout())
        pin->activate();
    if (m_rootStack && m_rootStack->layout())
        m_rootStack->layout()->activate();
    layOutPortraitTop();
    const QSize box = m_bannerBox->size();
    // The measured shape decides when there is one: 300 x 500 wants a portrait picture, 400 x 88
    // and a square do not. A box without an area falls back on the orientation.
    const bool wantPortrait = box.width() > 0 && box.height() > 0 ? box.height() > box.width()
                                                                   : m_orientation == Landscape;
    setBannerImage(resolveBannerImagePortraitShaped(wantPortrait));
}
