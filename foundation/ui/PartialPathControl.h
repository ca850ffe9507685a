#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

// A path shown as its last few components, for long folder paths in narrow places.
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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString separator() const;

    quint64 m_maxComponentCount = 0;
    QString m_placeholderString;
    QList<PathItem> m_items;
    QUrl m_url;
};
