#pragma once

#include "QAVO_FullScreenImageView.h"
#include "QAVO_WorkflowItem.h"

#include <QPointer>
#include <QUndoStack>

// The visual searcher's grid item. A double click on its thumbnail shows the photo over the screen
// with two buttons: "ADD this Image" (also Return, or a double click on the photo) leaves full
// screen and runs the cell's onDoubleClick, the searcher's add request; "SKIP this Image" only
// leaves full screen. Main thread only.
class QAVO_VisualSearchItem : public QAVO_WorkflowItem
{
    Q_OBJECT
public:
    static const QString kAddButtonTitle;    // "ADD this Image"
    static const QString kSkipButtonTitle;   // "SKIP this Image"

    Q_INVOKABLE explicit QAVO_VisualSearchItem(QWidget* parent = nullptr);
    ~QAVO_VisualSearchItem() override;

    // The photo over the main screen with the two buttons (also from the menu's "Display Full
    // Screen"); the view shown, or null without a photo. It deletes itself when it leaves full screen.
    QAVO_FullScreenImageView* displayImageFullScreen(QObject* sender) override;
    QAVO_FullScreenImageView* fullScreenView() const { return m_fullScreenView; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPointer<QAVO_FullScreenImageView> m_fullScreenView;
};
