#pragma once

#include <QList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class MRVKLN_PrintPage;

// A job of several print pages, kept for the shape of the print-page family: no job is ever made
// from anything and none is written.
class MRVKLN_PrintJob
{
public:
    QList<std::shared_ptr<MRVKLN_PrintPage>> pages() const { return m_pages; }

    // No job, whatever the argument.
    static std::shared_ptr<MRVKLN_PrintJob> convertToJob(const QVariant& anything);
    // Writes nothing and does not call the block.
    void writeToURL(const QUrl& url, const std::function<void(bool success)>& result);

private:
    QList<std::shared_ptr<MRVKLN_PrintPage>> m_pages;
};
