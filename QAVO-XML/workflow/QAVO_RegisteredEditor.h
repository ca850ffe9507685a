#pragma once

#include "PopoverHostedViewController.h"

#include <QMetaObject>

#include <functional>

// Shared by every registered editor (QAVO_RegisteredEditor.cpp).
void qavoRegisteredEditorLogRefusedClass(const char* given, const char* expected);
void qavoRegisteredEditorBuildStandInView(PopoverHostedViewController* editor, const QString& name);

// The popover editors that the workflow window shows but a library above it provides: `Editor` is
// the class with the members the workflow uses, the providing library registers its subclass at
// start-up, and until then `Editor` itself stands in (it shows what is missing and can only be
// cancelled). Main thread only.
template <class Editor>
class QAVO_RegisteredEditor
{
public:
    // A class that does not derive from Editor is refused (and logged).
    static void setEditorClass(const QMetaObject* editorClass)
    {
        if (editorClass && !editorClass->inherits(&Editor::staticMetaObject)) {
            qavoRegisteredEditorLogRefusedClass(editorClass->className(), Editor::staticMetaObject.className());
            return;
        }
        slot() = editorClass;
    }
    static const QMetaObject* editorClass() { return slot() ? slot() : &Editor::staticMetaObject; }

    // Shows the registered editor next to the host (showPopoverForHostingView of the original).
    static void showPopoverForHostingView(QWidget* host, const std::function<void(Editor*)>& configure,
                                          const std::function<void(Editor*)>& onClose)
    {
        PopoverHostedViewController::showPopoverForClass(
            editorClass(), host,
            [configure](PopoverHostedViewController* editor) {
                if (configure)
                    configure(static_cast<Editor*>(editor));
            },
            [onClose](PopoverHostedViewController* editor) {
                if (onClose)
                    onClose(static_cast<Editor*>(editor));
            });
    }

protected:
    // The stand-in's view, built only when the editor is exactly the stand-in class.
    static void buildStandInIfNeeded(Editor* editor)
    {
        if (editor->metaObject() == &Editor::staticMetaObject)
            qavoRegisteredEditorBuildStandInView(editor, QString::fromLatin1(Editor::staticMetaObject.className()));
    }

private:
    static const QMetaObject*& slot()
    {
        static const QMetaObject* registered = nullptr;
        return registered;
    }
};
