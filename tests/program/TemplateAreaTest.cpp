// The workflow window's template area and templates list as the program wires them: a pick in the
// list runs the area's save check before an edited template goes, and the layers panel below the
// list shows the area's template and reverts it to its file.
#include "ProgramStart.h"

#include "AppDelegate.h"
#include "EditorTemplateFileObjectController.h"
#include "EditorTemplateViewController.h"
#include "QAVO.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateSaveCheck.h"
#include "TemplateLayersViewController.h"
#include "WorkflowViewControllerQV.h"

#include "Defaults.h"
#include "Error.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

QString templateAreaFolder(const QString& name)
{
    const QString folder = QDir(QAVO::qavoDirectoryTemplatesPreviewTemplates().toLocalFile()).filePath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

QString writeAreaTemplate(const QString& folder, const QString& name)
{
    const QAVO_TemplatePtr made = QAVO_Template::make();
    made->setWidth(300);
    made->setHeight(200);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".xml"));
    QUrl written;
    made->saveChangesToURL(QUrl::fromLocalFile(path), [&](const QUrl& saved, const Error&) { written = saved; });
    EXPECT_FALSE(written.isEmpty()) << path.toStdString();
    return path;
}

qsizetype layersOnDisk(const QString& path)
{
    const QAVO_TemplatePtr read = QAVO_Template::fromObject(QAVO_XML_object::templateWithXMLObject(QUrl::fromLocalFile(path)));
    return read ? read->layers().size() : -1;
}

class ProgramTemplateArea : public testing::Test
{
protected:
    void SetUp() override
    {
        startTheProgram();
        delegate = std::make_unique<AppDelegate>();
        delegate->instantiateWorkflowWindowController();
        delegate->showWorkflowWindow(nullptr);
        workflow = qobject_cast<WorkflowViewControllerQV*>(delegate->vcqv());
        ASSERT_TRUE(workflow);
        list = qobject_cast<EditorTemplateFileObjectController*>(workflow->templatesListViewController());
        area = qobject_cast<EditorTemplateViewController*>(workflow->templateViewController());
        ASSERT_TRUE(list && area) << "the workflow window holds the templates list and the template area";
    }
    void TearDown() override
    {
        delegate.reset();
        spinFor(100);
    }
    // The list shows the folder, as the operator chooses it with the folder button.
    bool showFolder(const QString& folder, qsizetype count)
    {
        list->fileObjects()->setUrlFolder(QUrl::fromLocalFile(folder));
        return spinUntil([&] { return list->fileObjects()->arrangedObjects().size() == count; }, 20000);
    }
    // A click on the file's row.
    void pick(const QString& path)
    {
        const int row = list->fileObjects()->rowOfURL(QUrl::fromLocalFile(path));
        ASSERT_GE(row, 0) << path.toStdString();
        list->fileObjects()->selectArrangedRows({row});
    }
    QString shownPath() const
    {
        const QAVO_TemplatePtr shown = area->templateObject();
        return shown ? shown->documentURL().toLocalFile() : QString();
    }
    QString selectedPath() const
    {
        const auto selected = list->fileObjects()->selectedObjects();
        return selected.size() == 1 ? selected.first()->url.toLocalFile() : QString();
    }

    std::unique_ptr<AppDelegate> delegate;
    WorkflowViewControllerQV* workflow = nullptr;
    EditorTemplateFileObjectController* list = nullptr;
    EditorTemplateViewController* area = nullptr;
};

} // namespace

// An edited template replaced by a pick in the list: asked first; Cancel keeps it with its edits and
// its row; Save writes it and the pick goes on; "Save Always" saves without asking. Choosing the same
// file again (a revert) asks nothing.
TEST_F(ProgramTemplateArea, APickInTheListRunsTheSaveCheckOfTheEditedTemplate)
{
    const QString folder = templateAreaFolder(QStringLiteral("AreaCheck"));
    const QString alpha = writeAreaTemplate(folder, QStringLiteral("Alpha"));
    const QString beta = writeAreaTemplate(folder, QStringLiteral("Beta"));
    ASSERT_TRUE(showFolder(folder, 2));
    pick(alpha);
    ASSERT_TRUE(spinUntil([&] { return shownPath() == alpha; }, 20000));
    int panels = 0;
    QDialog* shown = nullptr;
    QObject::connect(area->saveCheck(), &QAVO_TemplateSaveCheck::panelShown, area, [&](QDialog* panel) {
        ++panels;
        shown = panel;
    });
    const auto answer = [&](const char* button) {
        if (!spinUntil([&] { return shown && shown->isVisible(); }, 20000))
            return false;
        auto* pressed = shown->findChild<QPushButton*>(QLatin1String(button));
        if (!pressed)
            return false;
        pressed->click();
        return spinUntil([&] { return !shown->isVisible(); });
    };

    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerAsk);
    area->setOperationMode(QAVO_WorkflowCanvasOwner::kModeArrange);
    const QAVO_TemplatePtr edited = area->templateObject();
    area->addTextLayer();
    ASSERT_EQ(edited->layers().size(), 1);

    pick(beta);
    ASSERT_TRUE(answer("buttonCancel"));
    spinFor(200);
    EXPECT_EQ(area->templateObject(), edited) << "Cancel keeps the edited template";
    EXPECT_EQ(edited->layers().size(), 1);
    EXPECT_EQ(selectedPath(), alpha) << "and its row";
    EXPECT_EQ(layersOnDisk(alpha), 0);

    pick(beta);
    ASSERT_TRUE(answer("buttonSave"));
    ASSERT_TRUE(spinUntil([&] { return shownPath() == beta; }, 20000));
    EXPECT_EQ(layersOnDisk(alpha), 1) << "Save wrote the edits before the pick went on";
    EXPECT_EQ(panels, 2);

    // "Save Always": no question, the edits are written. (The list has read Alpha's saved file anew.)
    ASSERT_TRUE(spinUntil([&] {
        const int row = list->fileObjects()->rowOfURL(QUrl::fromLocalFile(alpha));
        const auto listed = row >= 0 ? std::static_pointer_cast<QAVO_Template>(std::const_pointer_cast<void>(list->fileObjects()->arrangedObjects().at(row)->object))
                                     : nullptr;
        return listed && listed->layers().size() == 1;
    }, 20000));
    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerSave);
    area->addTextLayer();
    pick(alpha);
    ASSERT_TRUE(spinUntil([&] { return shownPath() == alpha; }, 20000));
    EXPECT_EQ(layersOnDisk(beta), 1);
    EXPECT_EQ(panels, 2);

    // The same file chosen again (the list's revert) drops the edits without a question.
    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerAsk);
    area->addTextLayer();
    const QAVO_TemplatePtr before = area->templateObject();
    list->revertToSavedTemplate();
    ASSERT_TRUE(spinUntil([&] { return area->templateObject() != before && shownPath() == alpha; }, 20000));
    EXPECT_EQ(area->templateObject()->layers().size(), 1);
    EXPECT_EQ(panels, 2);
}

// The template layers panel lies below the templates list, shows the layers of the area's
// template as they change, and its "Revert to Saved" gives the area its template as the file holds it.
TEST_F(ProgramTemplateArea, TheLayersPanelShowsTheAreasTemplateAndRevertsItToSaved)
{
    const QString folder = templateAreaFolder(QStringLiteral("AreaLayers"));
    const QString gamma = writeAreaTemplate(folder, QStringLiteral("Gamma"));
    ASSERT_TRUE(showFolder(folder, 1));
    pick(gamma);
    ASSERT_TRUE(spinUntil([&] { return shownPath() == gamma; }, 20000));

    TemplateLayersViewController* panel = list->layersPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->templateObject(), area->templateObject());
    EXPECT_EQ(panel->tableView()->rowCount(), 0);

    Defaults::standard().setInteger(QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey, QAVO_TemplateSaveCheck::kAnswerAsk);
    area->setOperationMode(QAVO_WorkflowCanvasOwner::kModeArrange);
    area->addTextLayer();
    area->addImageLayer();
    ASSERT_TRUE(spinUntil([&] { return panel->tableView()->rowCount() == 2; }));
    EXPECT_EQ(panel->tableView()->item(0, 0)->text(), area->templateObject()->layers().last()->type()) << "the last layer first";

    auto* revert = panel->findChild<QPushButton*>(QStringLiteral("buttonRevertTemplate"));
    ASSERT_TRUE(revert && revert->isVisible());
    const QAVO_TemplatePtr edited = area->templateObject();
    QTest::mouseClick(revert, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return area->templateObject() != edited && shownPath() == gamma; }, 20000));
    EXPECT_EQ(area->templateObject()->layers().size(), 0);
    EXPECT_EQ(panel->templateObject(), area->templateObject());
    EXPECT_EQ(panel->tableView()->rowCount(), 0);
    EXPECT_EQ(layersOnDisk(gamma), 0) << "reverting writes nothing";
}
