// The template area's file commands: New, Save, Save As, the PNG export, reveal and Trash.
#include "EditorTemplateViewController.h"

#include "Logger.h"
#include "MRVKLN_Image.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateFileCommands.h"
#include "QAVO_TemplateSaveCheck.h"

#include "Defaults.h"
#include "Error.h"
#include "Uti.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QUndoStack>

// Asks for a file through the save check and writes a blank template to it. The template on show
// is not replaced here: apart from the new file, this method changes just the last loaded default.
void EditorTemplateViewController::newDocument(QObject*)
{
    Logger::debug(QStringLiteral("-[QAVO_TemplateViewController newDocument:]"));
    QPointer<EditorTemplateViewController> self(this);
    m_saveCheck->chooseNewTemplateFile(QAVO_TemplateSaveCheck::kNewTemplateTitle, [self](const QUrl& file) {
        if (!self || file.isEmpty())
            return;
        Defaults& defaults = Defaults::standard();
        const QUrl remembered = defaults.urlForKey(kLastLoadedKey);
        // The default moves to the new file before the save has a result, so the old value has to
        // be read first and travel into the reply by value. The reply needs nothing of the
        // controller and can still restore the default once the area is gone.
        defaults.setURL(kLastLoadedKey, file);
        const QAVO_TemplatePtr made = QAVO_Template::make();
        made->saveChangesToURL(file, [remembered](const QUrl& saved, const Error& error) {
            Logger::debug(QStringLiteral("-[QAVO_TemplateViewController newDocument:] %1").arg(Logger::escaped(saved.isEmpty() ? error.localizedDescription() : saved.toLocalFile())));
            // A failed save keeps the last loaded template as it was.
            if (saved.isEmpty()) {
                // An empty URL stands for no earlier value, so the key is removed instead of being
                // written back empty.
                if (remembered.isEmpty())
                    Defaults::standard().removeObjectForKey(kLastLoadedKey);
                else
                    Defaults::standard().setURL(kLastLoadedKey, remembered);
            }
        });
    });
}

// Success is judged by the returned URL, not by the error. The reply does no more than log, so it
// needs no guard on the controller's lifetime.
void EditorTemplateViewController::saveDocument(QObject*)
{
    const QAVO_TemplatePtr shown = templateObject();
    if (!shown)
        return;
    shown->saveChanges([](const QUrl& saved, const Error& error) {
        if (!saved.isEmpty())
            Logger::debug(QStringLiteral("-[QAVO_TemplateViewController saveDocument:] SUCCESS (path: %1)").arg(Logger::escaped(saved.toLocalFile())));
        else
            Logger::error(QStringLiteral("-[QAVO_TemplateViewController saveDocument:] FAILED (error: %1)").arg(Logger::escaped(error.localizedDescription())));
    });
}

void EditorTemplateViewController::saveDocumentAs(QObject*)
{
    const QAVO_TemplatePtr shown = templateObject();
    if (!shown)
        return;
    QPointer<EditorTemplateViewController> self(this);
    // The weak pointer keeps a pending save from holding the template alive. If the area shows
    // another template by the time the reply runs, that one stays.
    m_saveCheck->saveTemplateToTemplatesFolder(shown, [self, weak = std::weak_ptr<QAVO_Template>(shown)](const QUrl& saved, const Error&) {
        const QAVO_TemplatePtr original = weak.lock();
        if (!self || saved.isEmpty() || !original || original != self->templateObject())
            return;
        // Saving onto the template's own file keeps the same object, and with it the undo stack.
        // cleanPath makes /a/./b and /a/b compare equal. A template without a local file goes on
        // to the copy.
        const QUrl file = original->documentURL();
        if (file.isLocalFile() && QDir::cleanPath(file.toLocalFile()) == QDir::cleanPath(saved.toLocalFile()))
            return;
        // The area edits the copy it wrote from now on; the original file is never written by it
        // again (the area's template was a copy of the listed one: nothing else holds its edits).
        QAVO_TemplatePtr copy = QAVO_TemplateFileCommands::readTemplate(saved);
        // When the written file can't be read back, a copy in memory takes its place. The saved
        // URL is set before the last-saved snapshot is taken, so the snapshot carries it too.
        if (!copy) {
            copy = original->copy();
            copy->setDocumentURL(saved);
            copy->setLastSaved(copy->copy());
        }
        self->loadTemplate(copy);
    });
}

// Just picks the file. writePNG looks the template up again, so what is exported is the template
// on show when the panel is accepted.
void EditorTemplateViewController::savePNG(QObject*)
{
    if (!templateObject())
        return;
    using K = MRVKLN_NSObjectOpenSave;
    const QVariantMap options{
        {K::kMessageKey, QStringLiteral("Save PNG version")},
        {K::kCanSelectHiddenExtensionKey, true},
        {K::kCanCreateDirectoriesKey, true},
        {K::kAllowedFileTypesKey, QStringList{Uti::kPNG}},
        {K::kWindowKey, QVariant::fromValue<QWidget*>(window())},
    };
    QPointer<EditorTemplateViewController> self(this);
    K::savePanelWithOptions(this, options, [self](QFileDialog* panel, qint64 response) {
        if (!self || response != K::kModalResponseOK || !panel || panel->selectedFiles().isEmpty())
            return;
        self->writePNG(QUrl::fromLocalFile(panel->selectedFiles().first()));
    });
}

// Without a template, `done` runs before this returns; otherwise it runs from the preview's reply,
// which holds no reference to the controller.
void EditorTemplateViewController::writePNG(const QUrl& file, std::function<void(const Error& error)> done)
{
    const QAVO_TemplatePtr shown = templateObject();
    if (!shown) {
        if (done)
            done(Error(QStringLiteral("QAVO_errors"), 0, QStringLiteral("No template to export")));
        return;
    }
    shown->getPreviewImage([file, done](const QImage& picture) {
        Error error;
        const QVariantMap options{{MRVKLN_Image::kUTTypeOption, Uti::kPNG}, {MRVKLN_Image::kOverwriteExistingFileOption, true}};
        // A null picture never reaches the writer. An empty result from the writer counts as
        // failure, and the general message is used only if the writer gave no error of its own.
        if (picture.isNull())
            error = Error(QStringLiteral("QAVO_errors"), 0, QStringLiteral("The template could not be rendered"));
        else if (MRVKLN_Image::writeImage(picture, file, options, &error).isEmpty() && error.isNull())
            error = Error(QStringLiteral("QAVO_errors"), 0, QStringLiteral("Could not write %1").arg(file.toLocalFile()));
        if (!error.isNull())
            Logger::error(QStringLiteral("-[QAVO_TemplateViewController savePNG:] %1: %2").arg(Logger::escaped(file.toLocalFile()), Logger::escaped(error.localizedDescription())));
        if (done)
            done(error);
    });
}

// A sender that is not a QAction is passed on as null.
void EditorTemplateViewController::revealInFinder(QObject* sender)
{
    QAVO_TemplateFileCommands::revealItem(qobject_cast<QAction*>(sender), "-[QAVO_TemplateViewController revealInFinder:]", __LINE__);
}

void EditorTemplateViewController::moveToTrash(QObject* sender)
{
    // The window's own history: a Trash step is no template edit and outlives the template's stack.
    QAVO_TemplateFileCommands::moveItemToTrash(qobject_cast<QAction*>(sender), this, QAVO_EditMenu::ownUndoStack(window()),
                                               "-[QAVO_TemplateViewController moveToTrash:]", __LINE__);
}
