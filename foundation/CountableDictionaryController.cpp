/*
 * Holds a dictionary as rows of an owned two-column model and shows them through the proxy,
 * publishing the row count whenever it changes.
 */
#include "CountableDictionaryController.h"

#include <QStandardItemModel>

CountableDictionaryController::CountableDictionaryController(QObject* parent)
    : QSortFilterProxyModel(parent), m_pairs(std::make_unique<QStandardItemModel>(0, 2))
{
    const auto arranged = [this] { setCount(quint64(rowCount())); };
    connect(this, &QAbstractItemModel::rowsInserted, this, arranged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, arranged);
    connect(this, &QAbstractItemModel::modelReset, this, arranged);
    connect(this, &QAbstractItemModel::layoutChanged, this, arranged);
    setSourceModel(m_pairs.get());
}

CountableDictionaryController::~CountableDictionaryController()
{
    // m_pairs is destroyed before the base class, so the proxy lets go of it first. The reset this
    // causes can still signal a count of 0.
    setSourceModel(nullptr);
}

void CountableDictionaryController::setContent(const QVariantMap& content)
{
    setCount(quint64(content.size()));
    m_content = content;
    beginResetModel();
    {
        // With the inner model silent, clearing and refilling it sends no count for each row; the
        // proxy announces a single reset.
        const QSignalBlocker quiet(m_pairs.get());
        m_pairs->removeRows(0, m_pairs->rowCount());
        for (auto it = content.cbegin(); it != content.cend(); ++it) {
            auto* key = new QStandardItem(it.key());
            auto* value = new QStandardItem();
            value->setData(it.value(), Qt::DisplayRole);
            // The model takes ownership of both items. Rows follow the map's ascending key order.
            m_pairs->appendRow({key, value});
        }
    }
    endResetModel();
}

void CountableDictionaryController::setCount(quint64 count)
{
    if (count == m_count)
        return;
    m_count = count;
    Q_EMIT countOfArrangedObjectsChanged(count);
}
