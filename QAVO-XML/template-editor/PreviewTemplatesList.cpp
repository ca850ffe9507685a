/*
 * Adds a category popup and a sub-folder popup above the templates list and narrows the list to
 * the folder they select. The popups only write to m_categories; its signals come back to
 * reloadPopups, which refills both, and to rearrange, which applies the filter again. A choice
 * made elsewhere on that object therefore shows here in the same way.
 */
#include "PreviewTemplatesList.h"

#include "QAVO.h"
#include "QAVO_DocumentListModel.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateCategories.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QTableView>
#include <QVBoxLayout>

PreviewTemplatesList::PreviewTemplatesList(QWidget* parent)
    : TemplatesList(parent)
{
    setObjectName(QStringLiteral("PreviewTemplatesList"));
}

PreviewTemplatesList::~PreviewTemplatesList() = default;

void PreviewTemplatesList::viewDidLoad()
{
    // The categories first: the list's content and filter ask them.
    m_categories = new QAVO_TemplateCategories(false, this);
    TemplatesList::viewDidLoad();

    auto* popups = new QHBoxLayout;
    m_popupCategory = new QComboBox(this);
    m_popupCategory->setObjectName(QStringLiteral("popupTemplateCategory"));
    m_popupCategory->addItem(QStringLiteral("Preview Templates"), quint64(QAVO_TemplateCategories::CategoryPreview));
    m_popupCategory->addItem(QStringLiteral("Print Templates"), quint64(QAVO_TemplateCategories::CategoryPrint));
    m_popupCategory->addItem(QStringLiteral("Nodes"), quint64(QAVO_TemplateCategories::CategoryNodes));
    m_popupSubfolder = new QComboBox(this);
    m_popupSubfolder->setObjectName(QStringLiteral("popupTemplateSubfolder"));
    popups->addWidget(m_popupCategory);
    popups->addWidget(m_popupSubfolder, 1);
    contentLayout()->insertLayout(0, popups);

    // The activated signal fires for the user's choices only, not when reloadPopups sets an index,
    // so the two directions do not feed each other. The category travels as item data, the
    // sub-folder as its position.
    connect(m_popupCategory, &QComboBox::activated, this, [this](int index) {
        m_categories->setIndexPopupTemplateCategory(m_popupCategory->itemData(index).toULongLong());
    });
    connect(m_popupSubfolder, &QComboBox::activated, this, [this](int index) {
        m_categories->setIndexPopupTemplateSubfolder(quint64(qMax(0, index)));
    });
    for (auto signal : {&QAVO_TemplateCategories::categoryChanged, &QAVO_TemplateCategories::subfolderChanged,
                        &QAVO_TemplateCategories::subfoldersChanged})
        connect(m_categories, signal, this, &PreviewTemplatesList::reloadPopups);
    connect(m_categories, &QAVO_TemplateCategories::folderChanged, this, &PreviewTemplatesList::rearrange);
    m_categories->synchronizeExtraPopup();
    reloadPopups();
    reloadContent();
    rearrange();
}

void PreviewTemplatesList::reloadPopups()
{
    // Clearing and refilling would otherwise report index changes the user never made.
    const QSignalBlocker categoryBlocker(m_popupCategory);
    m_popupCategory->setCurrentIndex(m_popupCategory->findData(m_categories->indexPopupTemplateCategory()));
    const QSignalBlocker subfolderBlocker(m_popupSubfolder);
    m_popupSubfolder->clear();
    m_popupSubfolder->addItems(m_categories->valuesPopupTemplateCategorySubfolders());
    const quint64 index = m_categories->indexPopupTemplateSubfolder();
    // The comparison is made in 64 bits before narrowing to int. With three sub-folders an index
    // of 5 gives -1, which shows no choice.
    m_popupSubfolder->setCurrentIndex(index < quint64(m_popupSubfolder->count()) ? int(index) : -1);
    // Print templates and nodes show their folder itself: no sub-folder to choose.
    m_popupSubfolder->setVisible(!m_categories->isHiddenPopupTemplateSubfolder());
}

void PreviewTemplatesList::reloadContent()
{
    if (!model())
        return;
    // Has to be read before setObjects, because the model reset drops the table's selection. The
    // row is looked up again afterwards, and nothing is selected if the template is no longer
    // listed.
    const QAVO_TemplatePtr selected = selectedTemplate();
    model()->setObjects(QAVO::allTemplatesInQavoDirectory());
    if (const qsizetype row = controller()->rowOfObject(selected); row >= 0)
        tableView()->selectRow(int(row));
}

bool PreviewTemplatesList::accepts(const QAVO_TemplatePtr& templateObject) const
{
    // Until viewDidLoad has created m_categories, no template is accepted.
    return m_categories && m_categories->isInTemplateFolderCurrent(templateObject) && TemplatesList::accepts(templateObject);
}

void PreviewTemplatesList::setTemplate2(const QAVO_TemplatePtr& templateObject)
{
    TemplatesList::setTemplate2(templateObject);
    // m_categories is created with the view, so the view must be loaded before the sub-folder is
    // set below.
    loadViewIfNeeded();
    const QUrl document = templateObject ? templateObject->documentURL() : QUrl();
    if (!document.isLocalFile())
        return;
    // The name of the folder holding the file: "/T/Set A/x.xml" gives "Set A". If the current
    // category has no sub-folder of that name, the choice stays as it is.
    const QString folderName = QFileInfo(QFileInfo(QDir::cleanPath(document.toLocalFile())).path()).fileName();
    const qsizetype index = m_categories->valuesPopupTemplateCategorySubfolders().indexOf(folderName);
    if (index >= 0)
        m_categories->setIndexPopupTemplateSubfolder(quint64(index));
}
