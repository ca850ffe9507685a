#pragma once

#include <QSortFilterProxyModel>
#include <QVariantMap>

#include <memory>

class QStandardItemModel;

// The key-value pairs of a dictionary as arranged rows (column 0 the key, column 1 the value), with
// the number shown published as `countOfArrangedObjects` for bindings.
class CountableDictionaryController : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(quint64 countOfArrangedObjects READ countOfArrangedObjects NOTIFY countOfArrangedObjectsChanged)
public:
    explicit CountableDictionaryController(QObject* parent = nullptr);
    ~CountableDictionaryController() override;

    void setContent(const QVariantMap& content);
    QVariantMap content() const { return m_content; }

    quint64 countOfArrangedObjects() const { return m_count; }

Q_SIGNALS:
    void countOfArrangedObjectsChanged(quint64 count);

private:
    void setCount(quint64 count);

    std::unique_ptr<QStandardItemModel> m_pairs;
    QVariantMap m_content;
    quint64 m_count = 0;
};
