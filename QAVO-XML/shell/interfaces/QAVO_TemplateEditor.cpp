/*
 * Hands out controllers that each own one top-level window. make() asks the registered maker for a
 * controller and otherwise builds one around an empty main window; showing and closing then act on
 * the window that instance owns.
 */
#include "QAVO_TemplateEditor.h"

#include <QMainWindow>

namespace {

QAVO_TemplateEditor::Maker& registeredMaker()
{
    // Built on the first call, so a maker can be registered even during static initialisation.
    static QAVO_TemplateEditor::Maker maker;
    return maker;
}

std::unique_ptr<QWidget> emptyEditorWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("Template Editor"));
    window->resize(1024, 768);
    return window;
}

} // namespace

void QAVO_TemplateEditor::setMaker(Maker maker)
{
    registeredMaker() = std::move(maker);
}

std::unique_ptr<QAVO_TemplateEditor> QAVO_TemplateEditor::make()
{
    if (const Maker& maker = registeredMaker()) {
        if (auto editor = maker())
            return editor;
    }
    return std::make_unique<QAVO_TemplateEditor>();
}

QAVO_TemplateEditor::QAVO_TemplateEditor()
    : m_window(emptyEditorWindow())
{
}

QAVO_TemplateEditor::QAVO_TemplateEditor(std::unique_ptr<QWidget> window)
    : m_window(std::move(window))
{
}

QAVO_TemplateEditor::~QAVO_TemplateEditor() = default;

QWidget* QAVO_TemplateEditor::window() const
{
    return m_window.get();
}

void QAVO_TemplateEditor::showWindow(QObject*)
{
    // A derived controller may have handed over a null window.
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void QAVO_TemplateEditor::close()
{
    if (m_window)
        m_window->close();
}
