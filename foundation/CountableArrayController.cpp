/*
 * Keeps a published row count in step with what the proxy shows. Insertions, removals, resets and
 * layout changes all lead to one recount, and the setter signals only a real difference.
 */
#include "CountableArrayController.h"

CountableArrayController::CountableArrayController(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(this, signal, this, &CountableArrayController::arranged);
    connect(this, &QAbstractItemModel::modelReset, this, &CountableArrayController::arranged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &CountableArrayController::arranged);
}

void CountableArrayController::setContent(QAbstractItemModel* content)
{
    // Setting the same non-empty model again avoids a reset; an empty or null one takes the full
    // path.
    if (content && content == sourceModel() && content->rowCount() > 0) {
        m_shouldUpdateCount = false;
        return;
    }
    const quint64 count = content ? quint64(content->rowCount()) : 0;
    m_shouldUpdateCount = count != m_count;
    setSourceModel(content);
    // setSourceModel() resets the proxy, so arranged() may already have counted and lowered the
    // flag.
    if (m_shouldUpdateCount)
        setCountOfArrangedObjects(quint64(rowCount()));
    arranged();
}

void CountableArrayController::setCountOfArrangedObjects(quint64 count)
{
    if (count == m_count)
        return;
    m_count = count;
    Q_EMIT countOfArrangedObjectsChanged(count);
}

void CountableArrayController::arranged()
{
    const quint64 count = quint64(rowCount());
    if (count != m_count) {
        m_shouldUpdateCount = false;
        setCountOfArrangedObjects(count);
    }
}
