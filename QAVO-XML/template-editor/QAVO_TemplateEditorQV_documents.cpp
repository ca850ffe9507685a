// The template editor window's documents: the loaded template with its undo stack, the title and
// the edited mark, New, Save, Save As and Save PNG, and the enabling of the window's commands.
#include "QAVO_TemplateEditorQV.h"

#include "MRVKLN_Image.h"
#include "QAVO.h"
#include "QAVO_DocumentListModel.h"
#include "QAVO_EditMenu.h"
#include "QAVO_LayerViewController.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateCategories.h"
#include "QAVO_TemplateEditorView.h"
#include "QAVO_TemplateFileCommands.h"
#include "QAVO_TemplateLayersModel.h"
#include "QAVO_TemplatePasteboard.h"
#include "QAVO_TemplateSaveCheck.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSObjectOpenSave.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "Error.h"
#include "Uti.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMimeData>
#include <QTableView>
#include <QUndoGroup>
#include <QUndoStack>

namespace {

// A stack whose template was saved in this window: its first step is no longer the file's state.
const char* const kSavedInWindowProperty = "qavoSavedInWindow";

QString pathOf(const QAVO_TemplatePtr& templateObject)
{
    const QUrl url = templateObject ? templateObject->documentURL() : QUrl();
    return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
}

// "SUCCESS (path: <step> <path>)" or "FAILED (error: <step> <error>)".
void logSaveOutcome(const QString& step, const QUrl& saved, const Error& error)
{
    Logger::error(QStringLiteral("%1 %2 %3)").arg(saved.isEmpty() ? QStringLiteral("FAILED (error:") : QStringLiteral("SUCCESS (path:"),
                                                 step, Logger::escaped(saved.isEmpty() ? error.localizedDescription() : saved.toLocalFile())));
}

QUrl chosenURL(QFileDialog* panel)
{
    const QList<QUrl> urls = panel ? panel->selectedUrls() : QList<QUrl>();
    return urls.isEmpty() ? QUrl() : urls.first();
}

} // namespace

// ---- Loading

void QAVO_TemplateEditorQV::loadTemplate(const QAVO_TemplatePtr& templateObject)
{
    if (templateObject == m_template)
        return;
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor loadTemplate:]"));

    // One stack per file: the same object keeps its history, an object read anew starts afresh.
    QUndoStack* stack = nullptr;
    const QString path = pathOf(templateObject);
    if (!path.isEmpty()) {
        const QAVO_TemplatePtr last = m_addresses.value(path).lock();
        m_addresses.insert(path, templateObject);
        stack = m_undoStacks.value(path);
        if (!stack || last != templateObject) {
            if (stack) {
                m_undoGroup->removeStack(stack);
                stack->deleteLater();
            }
            stack = new QUndoStack(this);
            stack->setObjectName(path);
            // Clean where the template is as saved; one read with changes of its own has no clean step.
            if (templateObject->hasUnsavedChanges())
                stack->resetClean();
            m_undoGroup->addStack(stack);
            m_undoStacks.insert(path, stack);
        }
    }
    m_undo = stack;
    m_undoGroup->setActiveStack(stack);

    for (const QMetaObject::Connection& connection : std::as_const(m_templateConnections))
        disconnect(connection);
    m_templateConnections.clear();

    m_canvas->setUndoStack(stack);
    m_canvas->setTemplate(templateObject);
    m_template = templateObject;
    if (templateObject)
        Defaults::standard().setURL(kLastLoadedKey, templateObject->documentURL());
    m_inspector->setLayer(nullptr);

    m_modelLayers->reload();
    if (!templateObject) {
        m_canvas->setImagePreview(QImage());
    } else {
        // The edited mark follows the template's unsaved state.
        m_templateConnections.append(connect(templateObject.get(), &QAVO_XML_object::didChangeValueForKey, this, [this](const QString& key) {
            if (key == QLatin1String("hasUnsavedChanges") || key == QLatin1String("layers"))
                refreshUnsavedChanges();
        }));
        // A layer's own edit changes the layer, not the template's keys: every step of the file's
        // history, undone or redone, asks again, so the mark goes at the saved step.
        if (stack)
            m_templateConnections.append(connect(stack, &QUndoStack::indexChanged, this, [this] { refreshUnsavedChanges(); }));
    }
    refreshUnsavedChanges();
    refreshTitle();
    validateMenuItems();
    Q_EMIT templateChanged();
}

void QAVO_TemplateEditorQV::selectTemplateAtIndex(qsizetype row)
{
    // The loaded template's own row chooses nothing new: no save, no question.
    if (m_template && m_controllerTemplates->arrangedObject(row) == m_template) {
        reselectLoadedTemplateRow();
        return;
    }
    verifyShouldCloseCurrentTemplate([self = QPointer<QAVO_TemplateEditorQV>(this), row](bool proceed, const QUrl&) {
        if (!self)
            return;
        if (!proceed) {
            self->reselectLoadedTemplateRow();
            return;
        }
        self->loadTemplate(QAVO_Template::fromObject(self->m_controllerTemplates->arrangedObject(row)));
        self->reselectLoadedTemplateRow();
    });
}

void QAVO_TemplateEditorQV::verifyShouldCloseCurrentTemplate(const VerifyReply& reply)
{
    if (!reply)
        return;
    // Unchanged by the edited mark's rule: nothing to save and nothing to ask.
    if (!loadedTemplateHasUnsavedChanges()) {
        reply(true, {});
        return;
    }
    const QAVO_TemplatePtr current = m_template;
    QPointer<QUndoStack> stack(m_undo);
    m_saveCheck->verifyShouldCloseCurrentTemplate(current, [current, stack, reply](bool proceed, const QUrl& saved) {
        // Closed without saving: the template goes back to what its file holds, so coming back to
        // it shows the file, and its history (steps of the dropped changes) starts afresh.
        if (proceed && saved.isEmpty() && current->revertToSaved() && stack)
            stack->clear();
        reply(proceed, saved);
    });
}

// ---- Title and edited mark

QString QAVO_TemplateEditorQV::titleWindow() const
{
    QString part = QStringLiteral("No Current Template");
    const QUrl url = m_template ? m_template->documentURL() : QUrl();
    if (url.isLocalFile()) {
        const QStringList components = QDir::cleanPath(url.toLocalFile()).split(u'/', Qt::SkipEmptyParts);
        const bool printTemplate = MRVKLN_Extras_NSURL::hasParentDirectory(url, QAVO::qavoDirectoryTemplatesPrintTemplates());
        if (printTemplate && components.size() > 1)
            part = QStringLiteral("editing \"%1\"").arg(components.mid(components.size() - 2).join(u'/'));
        else if (components.size() > 2)
            part = QStringLiteral("editing \"%1\"").arg(components.mid(components.size() - 3).join(u'/'));
    }
    return kTitlePrefix + part;
}

void QAVO_TemplateEditorQV::refreshTitle()
{
    mainWindow()->setWindowTitle(titleWindow() + QStringLiteral("[*]"));
}

void QAVO_TemplateEditorQV::refreshUnsavedChanges()
{
    // Back at the stack's clean step the template is as saved, even where reading it anew stored a
    // value the saved file leaves out.
    setTemplateUnsavedChanges(loadedTemplateHasUnsavedChanges());
}

bool QAVO_TemplateEditorQV::loadedTemplateHasUnsavedChanges() const
{
    return m_template && m_template->hasUnsavedChanges() && !(m_undo && m_undo->isClean());
}

void QAVO_TemplateEditorQV::templateWasSaved(const QAVO_TemplatePtr& saved)
{
    if (saved && saved == m_template && m_undo) {
        m_undo->setClean();
        m_undo->setProperty(kSavedInWindowProperty, true);
    }
    refreshUnsavedChanges();
}

void QAVO_TemplateEditorQV::templateWasSavedAs(const QAVO_TemplatePtr& original, const QUrl& saved)
{
    if (!original || original != m_template) {
        refreshUnsavedChanges();
        return;
    }
    // Saved over its own file: a plain save.
    const QString originalPath = pathOf(original);
    if (!originalPath.isEmpty() && originalPath == QDir::cleanPath(saved.toLocalFile())) {
        templateWasSaved(original);
        return;
    }
    // From here on the window edits the copy: the file as written, else the template re-pointed at it.
    QAVO_TemplatePtr copy = QAVO_TemplateFileCommands::readTemplate(saved);
    if (!copy) {
        copy = original->copy();
        copy->setDocumentURL(saved);
        copy->setLastSaved(copy->copy());
    }
    // The original goes back to its file, so nothing of these edits is written into it later; its
    // steps were this copy's story and go with them.
    if (QUndoStack* stack = m_undoStacks.value(originalPath)) {
        int fileStep = stack->cleanIndex();
        if (fileStep < 0 && !stack->property(kSavedInWindowProperty).toBool())
            fileStep = 0;   // never saved here: the template as it was read
        if (fileStep >= 0)
            stack->setIndex(fileStep);
        else
            Logger::error(QStringLiteral("-[QAVO_TemplateEditor saveDocumentAs:] %1 keeps edits it cannot take back").arg(originalPath));
        stack->clear();
        stack->setProperty(kSavedInWindowProperty, false);
    }
    loadTemplate(copy);
    // The copy is what its file holds, even where reading it stored a value the file leaves out.
    if (m_template == copy && m_undo)
        m_undo->setClean();
    refreshUnsavedChanges();
    reselectLoadedTemplateRow();
}

void QAVO_TemplateEditorQV::setTemplateUnsavedChanges(bool unsaved)
{
    if (unsaved == m_templateUnsavedChanges)
        return;
    m_templateUnsavedChanges = unsaved;
    mainWindow()->setWindowModified(unsaved);
    validateMenuItems();
    Q_EMIT templateUnsavedChangesChanged(unsaved);
}

// ---- Saving

void QAVO_TemplateEditorQV::newDocument()
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor newDocument:]"));
    const QUrl folder = templateFolderForSaving();
    const bool preview = !folder.isEmpty() && MRVKLN_Extras_NSURL::hasParentDirectory(folder, QAVO::qavoDirectoryTemplatesPreviewTemplates());
    const QString title = QStringLiteral("New %1 Template").arg(preview ? QStringLiteral("Preview") : QStringLiteral("Print"));
    savePanelChooseFolder(title, folder, [](const QUrl& chosen) {
        const QAVO_TemplatePtr made = QAVO_Template::make();
        const QUrl former = Defaults::standard().urlForKey(kLastLoadedKey);
        Defaults::standard().setURL(kLastLoadedKey, chosen);
        made->saveChangesToURL(chosen, [former](const QUrl& saved, const Error& error) {
            Logger::error(QStringLiteral("-[QAVO_TemplateEditor newDocument:] %1").arg(Logger::escaped(saved.isEmpty() ? error.localizedDescription() : saved.toLocalFile())));
            if (saved.isEmpty()) {
                if (former.isEmpty())
                    Defaults::standard().removeObjectForKey(kLastLoadedKey);
                else
                    Defaults::standard().setURL(kLastLoadedKey, former);
            }
        });
    });
}

void QAVO_TemplateEditorQV::saveDocument()
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor saveDocument:]"));
    if (!m_template)
        return;
    m_template->saveChanges([self = QPointer<QAVO_TemplateEditorQV>(this), weak = std::weak_ptr<QAVO_Template>(m_template)](const QUrl& saved,
                                                                                                                          const Error& error) {
        logSaveOutcome(QStringLiteral("saveChanges:"), saved, error);
        if (self && !saved.isEmpty())
            self->templateWasSaved(weak.lock());
    });
    refreshUnsavedChanges();
}

void QAVO_TemplateEditorQV::saveDocumentAs()
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor saveDocumentAs:]"));
    saveTemplateToTemplatesFolder({});
}

void QAVO_TemplateEditorQV::saveTemplateToTemplatesFolder(const SaveReply& reply)
{
    const QAVO_TemplatePtr templateObject = m_template;
    if (!templateObject)
        return;
    m_saveCheck->saveTemplateToTemplatesFolder(templateObject, [self = QPointer<QAVO_TemplateEditorQV>(this), reply,
                                                                 weak = std::weak_ptr<QAVO_Template>(templateObject)](const QUrl& saved, const Error& error) {
        logSaveOutcome(QStringLiteral("saveChangesToURL:"), saved, error);
        if (self && !saved.isEmpty())
            self->templateWasSavedAs(weak.lock(), saved);
        else if (self)
            self->refreshUnsavedChanges();
        if (reply)
            reply(saved, error);
    });
}

void QAVO_TemplateEditorQV::savePanelChooseFolder(const QString& title, const QUrl& folder, const PanelReply& reply)
{
    QVariantMap options{{MRVKLN_NSObjectOpenSave::kTitleKey, title},
                        {MRVKLN_NSObjectOpenSave::kMessageKey, title},
                        {MRVKLN_NSObjectOpenSave::kCanSelectHiddenExtensionKey, true},
                        {MRVKLN_NSObjectOpenSave::kCanCreateDirectoriesKey, false},
                        {MRVKLN_NSObjectOpenSave::kAllowedFileTypesKey, QStringList{QStringLiteral("xml")}}};
    if (folder.isLocalFile())
        options.insert(MRVKLN_NSObjectOpenSave::kDirectoryURLKey, folder);
    MRVKLN_NSObjectOpenSave::savePanelWithOptions(mainWindow(), options, [reply](QFileDialog* panel, qint64 response) {
        const QUrl chosen = QAVO_TemplateSaveCheck::withTemplateExtension(chosenURL(panel));
        if (response == MRVKLN_NSObjectOpenSave::kModalResponseOK && !chosen.isEmpty())
            reply(chosen);
    });
}

void QAVO_TemplateEditorQV::savePNG()
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor savePNG:]"));
    const QAVO_TemplatePtr templateObject = m_template;
    if (!templateObject)
        return;
    const QVariantMap options{{MRVKLN_NSObjectOpenSave::kMessageKey, QStringLiteral("Save PNG version")},
                              {MRVKLN_NSObjectOpenSave::kCanSelectHiddenExtensionKey, true},
                              {MRVKLN_NSObjectOpenSave::kCanCreateDirectoriesKey, true},
                              {MRVKLN_NSObjectOpenSave::kAllowedFileTypesKey, QStringList{Uti::kPNG}}};
    MRVKLN_NSObjectOpenSave::savePanelWithOptions(mainWindow(), options, [templateObject](QFileDialog* panel, qint64 response) {
        const QUrl chosen = chosenURL(panel);
        if (response != MRVKLN_NSObjectOpenSave::kModalResponseOK || chosen.isEmpty())
            return;
        templateObject->getComposedImage([chosen](const QImage& image) {
            DispatchQueue::main().async([chosen, image] {
                Error error;
                const QVariantMap writing{{QString(MRVKLN_Image::kUTTypeOption), Uti::kPNG}};
                if (image.isNull() || MRVKLN_Image::writeImage(image, QVariant(chosen), writing, &error).isEmpty())
                    Logger::error(QStringLiteral("-[QAVO_TemplateEditor savePNG:] %1").arg(Logger::escaped(image.isNull() ? chosen.toLocalFile() : error.localizedDescription())));
            });
        });
    });
}

// ---- Command enabling

bool QAVO_TemplateEditorQV::canPaste() const
{
    // What the pasteboard reader reads, and only that: a picture in a form only this process holds
    // would enable Paste and paste nothing.
    return QAVO_TemplatePasteboard::canReadObject(QApplication::clipboard()->mimeData());
}

void QAVO_TemplateEditorQV::validateMenuItems()
{
    if (m_closing || m_actions.isEmpty())
        return;
    const bool loaded = m_template != nullptr;
    const QList<QAVO_TemplatePtr> selected = selectedLayers();
    const bool hasFile = loaded && m_template->documentURL().isLocalFile();
    const auto enable = [this](const QString& name, bool enabled) {
        if (QAction* item = m_actions.value(name))
            item->setEnabled(enabled);
    };
    // Undo and Redo name the step they would take, from whichever stack of the window holds it.
    const auto titleStep = [this](const QString& name, const QString& base, QUndoStack* stack, bool undoing) {
        QAction* item = m_actions.value(name);
        if (!item)
            return;
        const QString step = !stack ? QString() : undoing ? stack->undoText() : stack->redoText();
        item->setEnabled(stack != nullptr);
        item->setText(step.isEmpty() ? base : QStringLiteral("%1 %2").arg(base, step));
    };
    titleStep(QStringLiteral("undo:"), QStringLiteral("Undo"), QAVO_EditMenu::undoStackFor(mainWindow()), true);
    titleStep(QStringLiteral("redo:"), QStringLiteral("Redo"), QAVO_EditMenu::redoStackFor(mainWindow()), false);
    m_actions.value(QStringLiteral("newDocument:"))->setText(QStringLiteral("New Template…"));
    enable(QStringLiteral("newDocument:"), true);
    enable(QStringLiteral("saveDocument:"), loaded && m_template->hasUnsavedChanges());
    enable(QStringLiteral("saveDocumentAs:"), loaded);
    enable(QStringLiteral("savePNG:"), loaded);
    for (const char* name : {"addTextLayer:", "addStampLayer:", "addGraphicLayer:", "addImageLayer:"})
        enable(QLatin1String(name), loaded);
    enable(QStringLiteral("addNodeLayer:"), loaded && m_categories->indexPopupTemplateCategory() != QAVO_TemplateCategories::CategoryNodes);
    enable(QStringLiteral("paste:"), loaded && canPaste());
    enable(QStringLiteral("selectAll:"), loaded && countTemplateLayers() > 0);
    enable(QStringLiteral("copy:"), !selected.isEmpty());
    enable(QStringLiteral("cut:"), !selected.isEmpty());
    enable(QStringLiteral("revealInFinder:"), hasFile);
    enable(QStringLiteral("moveToTrash:"), hasFile);
    enable(QStringLiteral("reveal"), hasFile);
    QAction* remove = m_actions.value(QStringLiteral("delete:"));
    remove->setEnabled(!selected.isEmpty());
    remove->setText(selected.size() > 1 ? QStringLiteral("Delete Layers") : QStringLiteral("Delete Layer"));
    QAction* outlines = m_actions.value(QStringLiteral("showLayerOutines:"));
    if (outlines->isChecked() != m_showsLayerFrames) {
        const QSignalBlocker blocker(outlines);
        outlines->setChecked(m_showsLayerFrames);
    }
}
