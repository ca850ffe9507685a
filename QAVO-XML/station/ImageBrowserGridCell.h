#pragma once

#include "QAVO_ImageURL.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

// The plain thumbnail cell of the grid: the item's thumbnail fitted into the cell, its one-based
// position, a highlight while selected and a tick while marked. It asks its item for the thumbnail
// when it gets the item, that is when it comes on screen, and repaints when the thumbnail arrives.
class ImageBrowserGridCell : public QWidget
{
    Q_OBJECT
public:
    explicit ImageBrowserGridCell(QWidget* parent = nullptr);
    ~ImageBrowserGridCell() override;

    QAVO_ImageURL* imageItem() const { return m_item; }
    void setImageItem(QAVO_ImageURL* item);
    int index() const { return m_index; }
    void setIndex(int index);
    // True once the thumbnail shown is the item's picture.
    bool showsThumbnail() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QAVO_ImageURL> m_item;
    QMetaObject::Connection m_itemChanges;
    int m_index = 0;
};
