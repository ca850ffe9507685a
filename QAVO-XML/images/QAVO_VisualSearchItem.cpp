/*
 * Extends the grid cell with a caption under the photo and a full-screen view in which the user
 * adds or skips it. Setting a photo or the number-only option rewrites the caption from the item's
 * title and creation date. A double click on the thumbnail opens a separate window that deletes
 * itself after leaving full screen. Its add paths share one helper and a copy of the cell's
 * callback, because the request may delete the cell while the window is still closing.
 */
#include "QAVO_VisualSearchItem.h"

#include "Defaults.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_NSDateAdditions.h"
#include "QAVO_FullScreenImageView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

const QString QAVO_VisualSearchItem::kAddButtonTitle = QStringLiteral("ADD this Image");
const QString QAVO_VisualSearchItem::kSkipButtonTitle = QStringLiteral("SKIP this Image");

namespace {

// Leaves full screen, then asks for the photo: the request may reload the grid and so delete the
// cell, so nothing of the cell is touched after it.
void leaveAndAdd(const QPointer<QAVO_FullScreenImageView>& view, const QAVO_WorkflowItem::Callback& add)
{
    // The window goes by deleteLater, so the lambda that holds the callback is still there when
    // the callback runs below.
    if (view)
        view->exitFullScreenMode();
    if (add)
        add();
}

} // namespace

QAVO_VisualSearchItem::QAVO_VisualSearchItem(QWidget* parent)
    : QAVO_WorkflowItem(parent)
{
    m_imageLabelField = new QLabel(this);
    m_imageLabelField->setObjectName(QStringLiteral("imageLabel"));
    m_imageLabelField->setAlignment(Qt::AlignCenter);
    // The base cell lays out the thumbnail at index 0 and the mark bar at index 1, so inserting at
    // 1 puts the caption between them.
    if (auto* column = qobject_cast<QVBoxLayout*>(layout()))
        column->insertWidget(1, m_imageLabelField);
}

void QAVO_VisualSearchItem::setImageItem(const QAVO_ImageURLPtr& item)
{
    QAVO_WorkflowItem::setImageItem(item);
    if (item) {
        // Both flags are set on the item itself, so others that hold the same item see them too.
        item->setShowCropMarks(false);
        item->setApplyTemplate(false);
    }
    // Runs for a null item as well, which empties the caption.
    m_imageLabelField->setText(imageLabel());
}

QString QAVO_VisualSearchItem::imageLabel() const
{
    const QAVO_ImageURLPtr item = imageItem();
    if (!item)
        return {};
    const QDateTime created = item->dateCreated();
    if (m_showImageNumberOnly)
        return MRVKLN_NSDateAdditions::stringWithUTSFormat(created, QStringLiteral("h:mm:ss a"));
    return item->title() + MRVKLN_NSDateAdditions::stringWithUTSFormat(created, QStringLiteral(" - MM/dd/y h:mm:ss a"));
}

void QAVO_VisualSearchItem::setShowImageNumberOnly(bool on)
{
    m_showImageNumberOnly = on;
    m_imageLabelField->setText(imageLabel());
}

QAVO_VisualSearchItem::~QAVO_VisualSearchItem() = default;

void QAVO_VisualSearchItem::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (isDoubleClickOnImageThumbnail(event)) {
        displayImageFullScreen(this);
        event->accept();
        return;
    }
    // Double clicks beside the thumbnail keep the base class's handling.
    QAVO_WorkflowItem::mouseDoubleClickEvent(event);
}

QAVO_FullScreenImageView* QAVO_VisualSearchItem::displayImageFullScreen(QObject*)
{
    const QAVO_ImageURLPtr item = imageItem();
    if (!item)
        return nullptr;
    // While the window is up, a second request gets the same one back; the QPointer turns null
    // once it is deleted.
    if (m_fullScreenView)
        return m_fullScreenView;
    // A window of its own, let go once it has left full screen.
    auto* view = new QAVO_FullScreenImageView();
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setBackgroundColor(Qt::black);
    const QPointer<QAVO_FullScreenImageView> weakView(view);
    view->setOnExitingFullScreen([weakView] {
        if (weakView)
            weakView->deleteLater();
    });
    // The add request is copied now: it must outlive the cell it came from.
    const Callback add = onDoubleClick();
    // A double click on the photo takes the same path as the add button.
    view->setOnDoubleClick([weakView, add] { leaveAndAdd(weakView, add); });
    view->setImage(MRVKLN_Extras_NSURL_Image::asCGImage(item->URL()));

    // Both buttons are children of the window and go with it, as does the layout.
    auto* addButton = new QPushButton(kAddButtonTitle, view);
    addButton->setObjectName(QStringLiteral("addThisImage"));
    addButton->setShortcut(QKeySequence(Qt::Key_Return));
    addButton->setDefault(true);
    auto* skipButton = new QPushButton(kSkipButtonTitle, view);
    skipButton->setObjectName(QStringLiteral("skipThisImage"));
    connect(addButton, &QPushButton::clicked, view, [weakView, add] { leaveAndAdd(weakView, add); });
    connect(skipButton, &QPushButton::clicked, view, [weakView] {
        if (weakView)
            weakView->exitFullScreenMode();
    });
    // Large enough for a finger on a touch screen.
    for (QPushButton* button : {addButton, skipButton})
        button->setMinimumSize(220, 56);
    auto* column = new QVBoxLayout(view);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(skipButton);
    buttons->addSpacing(24);
    buttons->addWidget(addButton);
    buttons->addStretch(1);
    // The stretch comes before the button row, so the row sits at the bottom edge.
    column->addStretch(1);
    column->addLayout(buttons);
    column->setContentsMargins(24, 24, 24, 36);

    m_fullScreenView = view;
    view->enterFullScreenMode(QGuiApplication::primaryScreen(),
                              {{kFullScreenModeAllScreensOption, Defaults::standard().boolForKey(kPrefObscuresExternalDisplaysKey)}});
    addButton->setFocus();
    return view;
}
