#pragma once

#include <functional>
#include <memory>

class QObject;
class QWidget;

// The template editor's window controller, made on first use and released after close(). The
// template editor library derives its controller from this class and registers a maker; until
// then an empty "Template Editor" window stands in.
class QAVO_TemplateEditor
{
public:
    using Maker = std::function<std::unique_ptr<QAVO_TemplateEditor>()>;
    static void setMaker(Maker maker);
    // A new controller ("init"): the registered one, else the stand-in.
    static std::unique_ptr<QAVO_TemplateEditor> make();

    QAVO_TemplateEditor();
    virtual ~QAVO_TemplateEditor();
    QAVO_TemplateEditor(const QAVO_TemplateEditor&) = delete;
    QAVO_TemplateEditor& operator=(const QAVO_TemplateEditor&) = delete;

    virtual QWidget* window() const;
    // Shows the window, in front and key.
    virtual void showWindow(QObject* sender);
    virtual void close();

protected:
    // For controllers that bring their own window (owned here from now on).
    explicit QAVO_TemplateEditor(std::unique_ptr<QWidget> window);

private:
    std::unique_ptr<QWidget> m_window;
};
