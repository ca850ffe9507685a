#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class CIFilter;
class QLabel;

// A table cell that shows one filter: its display name over its name and description. The cell
// holds the filter weakly: once the filter is gone, `filter()` answers none.
class CIFilterTableCellView : public QWidget
{
    Q_OBJECT
public:
    explicit CIFilterTableCellView(QWidget* parent = nullptr);
    ~CIFilterTableCellView() override;

    std::shared_ptr<CIFilter> filter() const { return m_filter.lock(); }
    // Takes the name, display name and description from the filter's attributes.
    void setFilter(const std::shared_ptr<CIFilter>& filter);

    // Set by whoever configures the cell; the cell itself does not read them.
    QString bindingPath() const { return m_bindingPath; }
    void setBindingPath(const QString& path) { m_bindingPath = path; }
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

    QString name() const { return m_name; }
    QString displayName() const { return m_displayName; }
    QString displayDescription() const { return m_displayDescription; }

private:
    std::weak_ptr<CIFilter> m_filter;
    QString m_bindingPath;
    QString m_title;
    QString m_name;
    QString m_displayName;
    QString m_displayDescription;
    QLabel* m_displayNameLabel = nullptr;
    QLabel* m_detailLabel = nullptr;
};
