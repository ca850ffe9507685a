/*
 * Keeps a category pop-up and a template pop-up in step with two defaults keys and the template
 * catalogues. A user's choice is only written to the defaults; the observers of those keys then
 * rebuild the lists and work out the indices. Titles are announced at once, indices one main-queue
 * turn later, when the pop-ups have been refilled. Updates to the pop-ups block their signals, and
 * only a user's activation writes, so the cycle does not feed itself.
 */
#include "QAVO_PreviewTemplateChoice.h"

#include "FileObjectViewController.h"
#include "QAVO.h"
#include "QAVO_XML_object.h"

#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSString.h"

#include "Defaults.h"
#include "DispatchQueue.h"

#include <QFileInfo>
#include <QSet>
#include <QPointer>

#include <algorithm>

const QString QAVO_PreviewTemplateChoice::kLastUsedValue = QStringLiteral("Last Used Value");
const QString QAVO_PreviewTemplateChoice::kSeparator = QStringLiteral("-");

namespace {

const QString kSubfoldersKey = QStringLiteral("subfoldersInTemplatesPreview");
const QString kTemplatesKey = QStringLiteral("previewTemplatesInQavoDirectory");

// Null documents are skipped, so the later steps see only the URLs of real ones.
QList<QUrl> templateFiles()
{
    QList<QUrl> files;
    for (const QAVO_XML_objectPtr& document : QAVO::previewTemplatesInQavoDirectory())
        if (document)
            files.append(document->documentURL());
    return files;
}

// Without its trailing slashes, "/a/b/" equals "/a/b" in comparisons, and QFileInfo::fileName
// gives "b" instead of an empty name. A lone "/" is kept.
QString folderPath(const QUrl& url)
{
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

QAVO_PreviewTemplateChoice::QAVO_PreviewTemplateChoice(QObject* parent)
    : QObject(parent)
{
    connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, &QAVO_PreviewTemplateChoice::reloadFromCatalogues);
    // Read before the lists are built below, because it decides both the selected category and
    // which templates are listed.
    m_urlSelected = Defaults::standard().urlForKey(FileObjectViewController::kDefaultSubfolderKey);
    // A URL is stored as its text: read it back as a URL.
    Defaults::standard().observe(FileObjectViewController::kDefaultSubfolderKey, this, [this](const QVariant&) { setUrlSelected(Defaults::standard().urlForKey(FileObjectViewController::kDefaultSubfolderKey)); });
    Defaults::standard().observe(FileObjectViewController::kDefaultFilenameKey, this, [this](const QVariant&) { resetPopupValues(); });
    m_subfolders = QAVO::subfoldersInTemplatesPreview();
    m_templates = templateFiles();
    setSubfoldersInTemplatesPreview(m_subfolders);
    resetPopupValues();
}

QAVO_PreviewTemplateChoice::~QAVO_PreviewTemplateChoice()
{
    // Nothing is recomputed while the observations go.
    m_isTearingDown = true;
}

// Catalogue changes under other keys are ignored.
void QAVO_PreviewTemplateChoice::reloadFromCatalogues(const QString& key)
{
    if (key == kSubfoldersKey)
        setSubfoldersInTemplatesPreview(QAVO::subfoldersInTemplatesPreview());
    else if (key == kTemplatesKey)
        setTemplatesPreview(templateFiles());
}

void QAVO_PreviewTemplateChoice::setSubfoldersInTemplatesPreview(const QList<QUrl>& folders)
{
    m_subfolders = folders;
    if (m_isTearingDown)
        return;
    QStringList titles;
    for (const QUrl& folder : folders)
        titles.append(QFileInfo(folderPath(folder)).fileName());
    // The two extra entries take positions after the folders: with three folders at 0 to 2, the
    // separator is 3 and "Last Used Value" is 4. updateSelectedTemplateCategoryIndex and
    // chooseCategory rely on this layout.
    titles << kSeparator << kLastUsedValue;
    m_categoryTitles = titles;
    Q_EMIT categoriesChanged();
    updateSelectedTemplateCategoryIndex();
}

void QAVO_PreviewTemplateChoice::setTemplatesPreview(const QList<QUrl>& files)
{
    m_templates = files;
    resetPopupValues();
}

void QAVO_PreviewTemplateChoice::setUrlSelected(const QVariant& urlOrPath)
{
    // A string is taken as a file path, and an empty one clears the category; other values are
    // converted as URLs.
    if (urlOrPath.typeId() == QMetaType::QString)
        m_urlSelected = urlOrPath.toString().isEmpty() ? QUrl() : QUrl::fromLocalFile(urlOrPath.toString());
    else
        m_urlSelected = urlOrPath.toUrl();
    // Both are refreshed because the category filters the template list as well as setting its own
    // index.
    resetPopupValues();
    updateSelectedTemplateCategoryIndex();
}

void QAVO_PreviewTemplateChoice::updateSelectedTemplateCategoryIndex()
{
    if (m_isTearingDown)
        return;
    // Starts at "Last Used Value", which is 3 + 1 = 4 with three folders, and stays there when no
    // category is stored or its folder is no longer listed.
    int index = int(m_subfolders.size()) + 1;
    if (!m_urlSelected.isEmpty()) {
        const QString selected = folderPath(m_urlSelected);
        for (int i = 0; i < m_subfolders.size(); ++i)
            if (folderPath(m_subfolders.at(i)) == selected)
                index = i;
    }
    // Published a turn later: the change that led here has finished first; nothing is stored.
    const quint64 generation = ++m_categoryGeneration;
    // Each call raises the generation, so of several calls in one turn only the last publishes: if
    // calls 5 and 6 are queued, block 5 finds 6 and returns. The QPointer covers an object deleted
    // before the block runs.
    DispatchQueue::main().async([self = QPointer<QAVO_PreviewTemplateChoice>(this), index, generation] {
        if (!self || self->m_isTearingDown || generation != self->m_categoryGeneration)
            return;
        self->m_categoryIndex = index;
        Q_EMIT self->selectedCategoryIndexChanged(index);
    });
}

void QAVO_PreviewTemplateChoice::resetPopupValues()
{
    if (m_isTearingDown)
        return;
    // A set, so that templates of the same name in different folders give one entry when no
    // category limits the list.
    QSet<QString> names;
    const QString selected = folderPath(m_urlSelected);
    for (const QUrl& file : std::as_const(m_templates)) {
        // With a category, only the templates directly in its folder.
        if (!m_urlSelected.isEmpty() && QFileInfo(file.toLocalFile()).absolutePath() != selected)
            continue;
        names.insert(file.fileName());
    }
    QStringList titles(names.cbegin(), names.cend());
    // The set has no order of its own, so the titles are sorted here.
    std::sort(titles.begin(), titles.end(), [](const QString& a, const QString& b) {
        return MRVKLN_NSString::compareCaseInsensitiveNumerical(a, b) < 0;
    });
    const QString stored = Defaults::standard().stringForKey(FileObjectViewController::kDefaultFilenameKey);
    // Looked up before the extra entries are added, so only real templates can match. With three
    // templates, a stored name that is missing, or "Last Used Value" itself, gives -1 and then 5 -
    // 1 = 4, the last entry.
    int index = int(titles.indexOf(stored));
    titles << kSeparator << kLastUsedValue;
    if (index < 0)
        index = int(titles.size()) - 1;
    m_templateTitles = titles;
    Q_EMIT templatesChanged();
    // Uses its own counter, so a category update cannot cancel a pending template index.
    const quint64 generation = ++m_templateGeneration;
    DispatchQueue::main().async([self = QPointer<QAVO_PreviewTemplateChoice>(this), index, generation] {
        if (!self || self->m_isTearingDown || generation != self->m_templateGeneration)
            return;
        self->m_templateIndex = index;
        Q_EMIT self->selectedTemplateIndexChanged(index);
    });
}

void QAVO_PreviewTemplateChoice::chooseCategory(int index)
{
    m_categoryIndex = index;
    // "Last Used Value" lies beyond the folders, so choosing it removes the stored category. The
    // write reaches setUrlSelected through the observer, which then filters the templates.
    if (index >= 0 && index < m_subfolders.size() && m_subfolders.at(index).isValid())
        Defaults::standard().setURL(FileObjectViewController::kDefaultSubfolderKey, m_subfolders.at(index));
    else
        Defaults::standard().removeObjectForKey(FileObjectViewController::kDefaultSubfolderKey);
}

void QAVO_PreviewTemplateChoice::chooseTemplate(int index)
{
    m_templateIndex = index;
    // Here the title itself is stored, "Last Used Value" included, unlike the category, where that
    // choice removes the key. The index must refer to the current m_templateTitles, which the
    // pop-up mirrors entry for entry.
    if (index >= 0 && index < m_templateTitles.size())
        Defaults::standard().setString(FileObjectViewController::kDefaultFilenameKey, m_templateTitles.at(index));
    else
        Defaults::standard().removeObjectForKey(FileObjectViewController::kDefaultFilenameKey);
}

void QAVO_PreviewTemplateChoice::fill(QComboBox* popup, const QStringList& titles, int selected)
{
    // Clearing and refilling move the current index; blocking keeps those steps from being
    // signalled as changes.
    const QSignalBlocker quiet(popup);
    popup->clear();
    for (const QString& title : titles) {
        if (title == kSeparator)
            popup->insertSeparator(popup->count());
        else
            popup->addItem(title);
    }
    // The index may still belong to the previous, longer list, as the new one is published a turn
    // later. Until then an index out of range shows no selection.
    popup->setCurrentIndex(selected < popup->count() ? selected : -1);
}

void QAVO_PreviewTemplateChoice::attach(QComboBox* category, QComboBox* templates)
{
    m_categoryPopup = category;
    m_templatePopup = templates;
    // The pop-ups' indices are the lists' indices: the separators take a place too.
    fill(category, m_categoryTitles, m_categoryIndex);
    fill(templates, m_templateTitles, m_templateIndex);
    // Each pop-up is the context of its own connections, so they end when it is destroyed.
    connect(this, &QAVO_PreviewTemplateChoice::categoriesChanged, category, [this, category] { fill(category, m_categoryTitles, m_categoryIndex); });
    connect(this, &QAVO_PreviewTemplateChoice::templatesChanged, templates, [this, templates] { fill(templates, m_templateTitles, m_templateIndex); });
    connect(this, &QAVO_PreviewTemplateChoice::selectedCategoryIndexChanged, category, [category](int index) {
        const QSignalBlocker quiet(category);
        category->setCurrentIndex(index);
    });
    connect(this, &QAVO_PreviewTemplateChoice::selectedTemplateIndexChanged, templates, [templates](int index) {
        const QSignalBlocker quiet(templates);
        templates->setCurrentIndex(index);
    });
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so indices
    // published from here are not written back to the defaults.
    connect(category, &QComboBox::activated, this, &QAVO_PreviewTemplateChoice::chooseCategory);
    connect(templates, &QComboBox::activated, this, &QAVO_PreviewTemplateChoice::chooseTemplate);
}
