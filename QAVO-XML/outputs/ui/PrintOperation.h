#pragma once

#include <QPointer>
#include <QString>

#include <memory>

class QPainter;
class QPrinter;
class QRectF;
class QWidget;

// A view that prints: it tells which pages it has and draws each one. Pages are drawn in points
// (1/72 inch) from the page's top-left corner.
class PrintableView
{
public:
    virtual ~PrintableView() = default;
    // The first page and the number of pages; false lets the operation ask page by page (not used).
    virtual bool knowsPageRange(int* firstPage, int* pageCount) = 0;
    virtual QRectF rectForPage(int page) = 0;
    virtual void beginDocument() {}
    virtual void endDocument() {}
    virtual void drawRect(QPainter* painter, const QRectF& rect) = 0;
};

// One print job of a view on a printer, in the place of the platform's print operation: the view's
// pages painted into the printer, optionally after the print panel.
class PrintOperation
{
public:
    // The printer (the print information) is shared with the caller.
    PrintOperation(PrintableView* view, QPrinter* printInfo);

    PrintableView* view() const { return m_view; }
    QPrinter* printInfo() const { return m_printInfo; }
    bool showsPrintPanel() const { return m_showsPrintPanel; }
    void setShowsPrintPanel(bool shows) { m_showsPrintPanel = shows; }
    // There is no progress panel here; the flag is kept for the callers.
    bool showsProgressPanel() const { return m_showsProgressPanel; }
    void setShowsProgressPanel(bool shows) { m_showsProgressPanel = shows; }
    bool canSpawnSeparateThread() const { return m_canSpawnSeparateThread; }
    void setCanSpawnSeparateThread(bool can) { m_canSpawnSeparateThread = can; }
    QString jobTitle() const;
    void setJobTitle(const QString& title);

    // Prints at once on the calling thread; true when the job reached the printing system.
    bool runOperation();

private:
    PrintableView* m_view;
    QPrinter* m_printInfo;
    bool m_showsPrintPanel = true;
    bool m_showsProgressPanel = true;
    bool m_canSpawnSeparateThread = false;
};
