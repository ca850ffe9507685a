#pragma once

#include "QAVO_PreviewerItem.h"

#include <QColor>
#include <QPointer>
#include <QRectF>

class QMessageBox;
class QPushButton;

// The photo tile of custom layout 1: the selection is drawn as a border outside the photo (5 points
// for the hero or an unmarked photo, 2 for a marked one, in the hero accent colour for the hero and
// marked photos), and a trash button beside "Marked" asks before it moves the photo to the Trash.
// Main thread only.
class QAVO_PreviewerItemCustom1 : public QAVO_PreviewerItem
{
    Q_OBJECT
    Q_PROPERTY(QColor accentColorCustom1 READ accentColorCustom1 WRITE setAccentColorCustom1)
    Q_PROPERTY(QColor heroAccentColor READ heroAccentColor WRITE setHeroAccentColor)

public:
    static const QString kPrefAccentColorKey;       // "prefCustomerInfoAccentColorCode"
    static const QString kPrefHeroAccentColorKey;   // "prefOndrivuHeroAccentColorCode"
    static const QString kDeleteMessage;            // "Delete this photo?"
    static const QString kDeleteInformativeText;    // "It will be moved to the Trash."
    static constexpr double kDeleteConfirmationSeconds = 8;
    // The responses of the delete confirmation; an unanswered one ends as Cancel.
    static constexpr qint64 kDeleteResponse = 1000;
    static constexpr qint64 kCancelResponse = 1001;
    static constexpr double kBorderWidthWide = 5;
    static constexpr double kBorderWidthMarked = 2;

    // What the tile draws outside the photo: the highlight band's frame grown by the border width.
    struct SelectionBorder
    {
        QRectF frame;
        QColor borderColor = Qt::transparent;
        double borderWidth = kBorderWidthWide;
        double cornerRadius = 0;
    };

    Q_INVOKABLE explicit QAVO_PreviewerItemCustom1(QWidget* parent = nullptr);
    ~QAVO_PreviewerItemCustom1() override;

    // Setting it paints the panel behind the photo in the fixed green; the colour is not kept.
    QColor accentColorCustom1() const { return {}; }
    void setAccentColorCustom1(const QColor& color);
    QColor heroAccentColor() const { return m_heroAccentColor; }
    void setHeroAccentColor(const QColor& color);
    const SelectionBorder& layerSelectionBorder() const { return m_layerSelectionBorder; }

    void setImageItem(const QAVO_ImageURLPtr& item) override;
    void setSelected(bool selected) override;
    void setHighlightState(int state) override;
    // Making the photo the hero also marks it.
    void setIsHeroImage(bool hero) override;
    void prepareForReuse() override;

    void updateImageHeightConstraint();
    void updateStateBorder();
    void moveHighlightBorderOutside();

    // The trash button's action: asks in a sheet (Cancel after 8 s) and moves the photo to the Trash.
    void confirmMoveToTrash(QObject* sender);
    QPushButton* trashButton() const { return m_trashButton; }
    QMessageBox* deleteConfirmation() const;
    // Tests shorten the wait of the delete confirmation.
    void setDeleteConfirmationSeconds(double seconds) { m_deleteConfirmationSeconds = seconds; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setUpSelectionBorder();
    void addTrashButton();
    void followImageItem();
    static void moveToTrashConfirmed(const QUrl& url);

    SelectionBorder m_layerSelectionBorder;
    QColor m_heroAccentColor;
    QColor m_panelColor = Qt::transparent;
    QPushButton* m_trashButton = nullptr;
    QPointer<QMessageBox> m_deleteConfirmation;
    QMetaObject::Connection m_itemConnection;
    double m_deleteConfirmationSeconds = kDeleteConfirmationSeconds;
};
