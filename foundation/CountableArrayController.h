#pragma once

#include <QSortFilterProxyModel>

// A model of arranged (filtered, sorted) content that publishes how many objects it shows, so that
// labels and window titles can follow the number: `countOfArrangedObjects` changes, with its
// signal, only when the number does.
class CountableArrayController : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(quint64 countOfArrangedObjects READ countOfArrangedObjects WRITE setCountOfArrangedObjects NOTIFY countOfArrangedObjectsChanged)
    Q_PROPERTY(bool shouldUpdateCount READ shouldUpdateCount WRITE setShouldUpdateCount)
public:
    explicit CountableArrayController(QObject* parent = nullptr);

    // New content; the count follows it (and every later change of what is arranged).
    void setContent(QAbstractItemModel* content);
    QAbstractItemModel* content() const { return sourceModel(); }

    quint64 countOfArrangedObjects() const { return m_count; }
    void setCountOfArrangedObjects(quint64 count);
    bool shouldUpdateCount() const { return m_shouldUpdateCount; }
    void setShouldUpdateCount(bool value) { m_shouldUpdateCount = value; }

Q_SIGNALS:
    void countOfArrangedObjectsChanged(quint64 count);

private:
    void arranged();

    quint64 m_count = 0;
    bool m_shouldUpdateCount = false;
};
