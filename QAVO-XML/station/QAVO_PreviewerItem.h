#pragma once

#include "QAVO_WorkflowItem.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

class QCheckBox;
class QLabel;
class QMouseEvent;

// The customer's large photo tile of the previewer and of custom layout 1: the workflow cell with a
// label under the photo (its number or its title), a hero switch and a compare switch, the photo
// sized to the tile, a full-screen view on a double click on the photo, and no context menu.
// Main thread only.
class QAVO_PreviewerItem : public QAVO_WorkflowItem
{
    Q_OBJECT
    Q_PROPERTY(QString colorCodeText READ colorCodeText WRITE setColorCodeText)
    Q_PROPERTY(bool showImageNumberOnly READ showImageNumberOnly WRITE setShowImageNumberOnly)

public:
    static const QString kPrefColorCodeTextKey;          // "prefQavoPreviewerItemColorCodeText"
    static const QString kPrefShowImageNumberOnlyKey;    // "prefQavoPreviewerShowImageNumberOnly"
    static const QString kPrefFullScreenAutoExitKey;     // "prefQavoPreviewerModeFullScreenAutoExit"
    static const QString kPrefFullScreenDurationKey;     // "prefQavoPreviewerModeFullScreenDuration"
    static const QString kMarkedTitle;                   // "Marked": the mark switch's title
    // Room under the photo for the label and the switches.
    static constexpr double kControlsHeight = 68;

    Q_INVOKABLE explicit QAVO_PreviewerItem(QWidget* parent = nullptr);
    ~QAVO_PreviewerItem() override;

    static QString toolTipHero();
    QString imageLabel() const;
    QString colorCodeText() const { return m_colorCodeText; }
    // The titles of every button of the tile take the colour, without shadow.
    void setColorCodeText(const QString& code);
    bool showImageNumberOnly() const { return m_showImageNumberOnly; }
    void setShowImageNumberOnly(bool on);
    QDateTime dateAppeared() const { return m_dateAppeared; }
    // The photo area's height (the image-height constraint).
    double constraintImageHeight() const { return m_constraintImageHeight; }
    void setConstraintImageHeight(double height);
    bool isHeroImage() const;
    // The browser's hero is cleared first: one hero per session.
    virtual void setIsHeroImage(bool hero);
    bool isCompareItem() const;
    void setIsCompareItem(bool compare);
    bool trashImage() const { return m_trashImage; }
    void setTrashImage(bool trash) { m_trashImage = trash; }
    // The compare switch's action: on adds the photo to the browser's comparison, off removes it.
    void compareImages(QObject* sender);
    // Sizes the photo to the tile, then shows it (with crop marks and its template).
    void setImageItem(const QAVO_ImageURLPtr& item) override;
    QVariant fullScreenDuration() const override;
    void prepareForReuse() override;
    // The tile's switches and label, for the grid and tests.
    QCheckBox* heroSwitch() const { return m_heroSwitch; }
    QCheckBox* compareSwitch() const { return m_compareSwitch; }
    QLabel* imageLabelField() const { return m_imageLabelField; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void followImageItem();
    void refreshControls();
    void sizePhotoToTile();

    QLabel* m_imageLabelField = nullptr;
    QCheckBox* m_heroSwitch = nullptr;
    QCheckBox* m_compareSwitch = nullptr;
    QMetaObject::Connection m_itemConnection;
    QString m_colorCodeText = QStringLiteral("FFFFFF");
    bool m_showImageNumberOnly = true;
    QDateTime m_dateAppeared;
    double m_constraintImageHeight = 0;
    bool m_trashImage = false;
};

// The previewer's tile with its controls hidden: only the photo.
class QAVO_PreviewerItemImageOnly : public QAVO_PreviewerItem
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit QAVO_PreviewerItemImageOnly(QWidget* parent = nullptr);
};
