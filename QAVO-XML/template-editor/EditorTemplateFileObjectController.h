#pragma once

#include "FileObjectViewController.h"
#include "TemplateFileObjectController.h"

#include <QPointer>

class EditorTemplateViewController;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QToolButton;
class QUndoStack;
class TemplateLayersViewController;

// The workflow window's templates list (scene "FileObjectViewController"): the preview templates of
// one category folder, with a search field, a folder button that switches between the categories
// and a context menu to reveal templates or move them to the Trash. The template the operator picks
// becomes the list's template, a copy of the listed one, 0.05 s after the last pick, once the
// template area's save check lets the area's template go (a refusal selects its row again); the list
// remembers it per folder ("lastUsedTemplateFileObjectController") and picks it again, or the file
// named by "prefDefaultPreviewTemplateFilename". The folder shown is the one of
// "prefDefaultPreviewTemplatesSubfolder" when set. Below the list the template layers panel shows
// the layers of the template the window shows, with its "Revert to Saved". Files that are no templates are left out, with a
// log line. The list's file work is its FileObjectViewController's. Main thread only.
class EditorTemplateFileObjectController : public TemplateFileObjectController
{
    Q_OBJECT

public:
    static const QString kStoryboardName;   // "FileObjectViewController"
    static const QString kKey;              // "template"
    // The template copy is made this long after the last pick.
    static constexpr double kSetObjectWait = 0.05;
    static constexpr int kRowHeight = 100;
    static constexpr int kLayersPanelMinimumHeight = 120;

    // Registers the scene's maker.
    static void install();

    explicit EditorTemplateFileObjectController(QWidget* parent = nullptr);
    ~EditorTemplateFileObjectController() override;

    FileObjectViewController* fileObjects() const { return m_fileObjects; }
    QListView* tableView() const { return m_tableView; }
    QLineEdit* searchField() const { return m_searchField; }
    QToolButton* pathControl() const { return m_pathControl; }
    QLabel* titleLabel() const { return m_title; }
    QMenu* contextMenu() const { return m_contextMenu; }
    // The layers of the template the window shows (the template area's, else this list's).
    TemplateLayersViewController* layersPanel() const { return m_layersPanel; }

    QAVO_TemplatePtr templateObject() const override { return m_template; }
    void resetTemplatesList() override;
    void revertToSavedTemplate() override;
    // The listed template of that file (paths compared regardless of case) is picked.
    void setMatchingURL(const QUrl& templateFile) override;

    // The folder button's menu, rebuilt before it opens: the preview-templates folder, then every
    // category folder, the one shown checked.
    void pathControlWillPopUpMenu(QMenu* menu);
    void changeTemplateFolder(QObject* sender);
    // The open panel for a folder ("Please choose the Template folder").
    void chooseFolder(QObject* sender);
    // The context menu's actions (the menu's items carry the files).
    void revealInFinder(QObject* sender);
    void moveToTrash(QObject* sender);
    // Where the Trash files its undo step: the window's own stack, which Edit > Undo takes too.
    QUndoStack* undoStack() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildInterface();
    void objectChosen(const FileObjectViewController::FileObjectPtr& object);
    void setTemplate(const QAVO_TemplatePtr& templateObject);
    // The template area of the workflow window this list lies in, if any.
    EditorTemplateViewController* templateArea() const;
    // Selects the row of the template the area keeps (a refused pick) without choosing it.
    void selectShownTemplateRow();
    // The layers panel follows the template area once the window has wired it.
    void followShownTemplate();
    void reloaded(const QList<FileObjectViewController::FileObjectPtr>& removed,
                  const QList<FileObjectViewController::FileObjectPtr>& added);
    void showContextMenu(const QPoint& position);

    FileObjectViewController* m_fileObjects = nullptr;
    QAVO_TemplatePtr m_template;
    quint64 m_setObjectGeneration = 0;
    bool m_restoringRow = false;
    bool m_appeared = false;
    QLabel* m_title = nullptr;
    QLineEdit* m_searchField = nullptr;
    QToolButton* m_pathControl = nullptr;
    QListView* m_tableView = nullptr;
    QMenu* m_contextMenu = nullptr;
    TemplateLayersViewController* m_layersPanel = nullptr;
    QPointer<EditorTemplateViewController> m_followedArea;
    QMetaObject::Connection m_followedAreaConnection;
};
