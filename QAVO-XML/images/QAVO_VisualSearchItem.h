#pragma once

#include "QAVO_FullScreenImageView.h"
#include "QAVO_WorkflowItem.h"

#include <QPointer>

class QLabel;
#include <QUndoStack>

// The visual searcher's grid item. A double click on its thumbnail shows the photo over the screen
// with two buttons: "ADD this Image" (also Return, or a double click on the photo) leaves full
// screen and runs the cell's onDoubleClick, the searcher's add request; "SKIP this Image" only
// leaves full screen. Main thread only.
class QAVO_VisualSearchItem : public QAVO_WorkflowItem
{
    Q_OBJECT
    Q_PROPERTY(bool showImageNumberOnly READ showImageNumberOnly WRITE setShowImageNumberOnly)
public:
    static const QString kAddButtonTitle;    // "ADD this Image"
    static const QString kSkipButtonTitle;   // "SKIP this Image"

    Q_INVOKABLE explicit QAVO_VisualSearchItem(QWidget* parent = nullptr);
    ~QAVO_VisualSearchItem() override;

    // The photo over the main screen with the two buttons (also from the menu's "Display Full
    // Screen"); the view shown, or null without a photo. It deletes itself when it leaves full screen.
    QAVO_FullScreenImageView* displayImageFullScreen(QObject* sender) override;
    QAVO_FullScreenImageView* fullScreenView() const { return m_fullScreenView; }

    // Search results show as taken: no crop marks, no template.
    void setImageItem(const QAVO_ImageURLPtr& item) override;
    // The label under the photo: its time ("h:mm:ss a") with showImageNumberOnly, else its title and
    // creation date (" - MM/dd/y h:mm:ss a").
    QString imageLabel() const;
    bool showImageNumberOnly() const { return m_showImageNumberOnly; }
    void setShowImageNumberOnly(bool on);
    QLabel* imageLabelField() const { return m_imageLabelField; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPointer<QAVO_FullScreenImageView> m_fullScreenView;
    QLabel* m_imageLabelField = nullptr;
    bool m_showImageNumberOnly = false;
};
