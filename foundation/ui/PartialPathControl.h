#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

// A path shown as its last few components, for long folder paths in narrow places. A click tells
// which component was hit (`clickedPathItem`) and with which modifiers; a double click follows the
// click. Drops are off until the owner turns them on, and then only one existing local folder is
// taken: files, several items and web addresses change nothing.
class PartialPathControl : public QWidget
{
    Q_OBJECT
public:
    struct PathItem
    {
        QString title;
        QUrl url;   // the path up to and including this component
        bool operator==(const PathItem&) const = default;
    };

    explicit PartialPathControl(QWidget* parent = nullptr);

    // The number of trailing components shown (0 shows none); the owner sets it.
    quint64 maxComponentCount() const { return m_maxComponentCount; }
    void setMaxComponentCount(quint64 count) { m_maxComponentCount = count; }

    // Shown in the placeholder colour while there is no path.
    QString placeholderString() const { return m_placeholderString; }
    void setPlaceholderString(const QString& placeholder);

    // Keeps only the last maxComponentCount items.
    void setPathItems(const QList<PathItem>& items);
    QList<PathItem> pathItems() const { return m_items; }

    // A file URL shows its components, limited as above.
    void setObjectValue(const QUrl& url);
    QUrl objectValue() const { return m_url; }

    // The items of every component of a URL's path.
    static QList<PathItem> pathItemsForURL(const QUrl& url);

    QSize sizeHint() const override;

    // The component under the last click (an empty item when the click hit none) and the keyboard
    // modifiers held then.
    PathItem clickedPathItem() const { return m_clickedItem; }
    Qt::KeyboardModifiers clickModifiers() const { return m_clickModifiers; }
    // The component drawn at a point of the control; an empty item when none is.
    PathItem pathItemAt(const QPoint& point) const;

    bool acceptsDroppedFolders() const { return acceptDrops(); }
    void setAcceptsDroppedFolders(bool accepts) { setAcceptDrops(accepts); }
    // The one existing local folder a drop of these URLs would give; empty for anything else.
    static QUrl droppableFolder(const QList<QUrl>& urls);

Q_SIGNALS:
    void clicked();
    void doubleClicked();
    // A folder was dropped and became the value.
    void folderDropped(const QUrl& folder);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString separator() const;
    // Where each shown item (icon and title) is drawn, in order.
    QList<QRect> itemRects() const;
    void noteClick(QMouseEvent* event);

    quint64 m_maxComponentCount = 0;
    QString m_placeholderString;
    QList<PathItem> m_items;
    QUrl m_url;
    PathItem m_clickedItem;
    Qt::KeyboardModifiers m_clickModifiers;
    bool m_pressed = false;
};
