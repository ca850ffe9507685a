/*
 * Builds a settings tab whose controls read and write values in Defaults: the source of photo base
 * names, the window layout, three preview templates and the packages sent on events. The
 * constructor loads the two template URLs, builds the widgets, then registers followers that bring
 * the base name box and the layout buttons into line with their stored values. User actions go the
 * other way, writing the setting from the control. The two template URLs are also held as members,
 * so code that changes one has to update the setting, the member and the path control together.
 */
#include "QAVO_prefsOperationsWindow.h"

#include "PackagesPicker.h"
#include "PreviewTemplatesList.h"
#include "PopUpButtonItem.h"
#include "QAVO_PreviewTemplateChoice.h"
#include "QAVO_prefs_p.h"
#include "TokenEditor.h"

#include "QAVO.h"
#include "QAVOTokens_extraTag.h"
#include "QAVO_Template.h"

#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Extras_NSView.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_binding.h"
#include "PartialPathControl.h"
#include "QAVOPackageButton.h"

#include "Defaults.h"
#include "Uti.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QPointer>

const QString QAVO_prefsOperationsWindow::kBaseNameModeKey = QStringLiteral("prefBaseNameMode");
const QString QAVO_prefsOperationsWindow::kLayoutModeKey = QStringLiteral("prefLayoutModeOperationsWindow");
const QString QAVO_prefsOperationsWindow::kAlternatePreviewTemplateKey = QStringLiteral("prefURLAlternatePreviewTemplate");
const QString QAVO_prefsOperationsWindow::kTemplateSlideshowKey = QStringLiteral("prefURLTemplateSlideshow");
const QString QAVO_prefsOperationsWindow::kAlternatePlaceholder = QStringLiteral("None (Double-click to Set)");

namespace {

// The layout buttons are named with this prefix plus their tag, for example buttonLayoutMode0.
// Both methods that set the checked states find the buttons by it, so a button named otherwise
// would be passed over.
const QString kLayoutButtonPrefix = QStringLiteral("buttonLayoutMode");
const QString kTemplatePickerTooltip = QStringLiteral("Choose a preview template from the list; Delete chooses none");
// Identifiers and titles are parallel arrays matched by index in buildView. The loop runs over the
// length of this one, so an identifier added here needs its title at the same position below.
const QString kOperationsSendOnIdentifiers[] = {QStringLiteral("ReturnToMain"), QStringLiteral("SetNewCustomer"),
                                      QStringLiteral("AddNewImage"), QStringLiteral("UploadVideo")};
const QString kOperationsSendOnTitles[] = {QStringLiteral("Return to main"), QStringLiteral("New customer"), QStringLiteral("New photo"),
                                 QStringLiteral("Video upload")};

} // namespace

// The order is tied to popupBasenameSelectedIndexForMode, which returns fixed positions in this
// list. The en dash entry becomes a separator and still takes up an index: scanBarcode is 0,
// qavoBrowser 1, the separator 2 and customString 3.
QList<PopUpButtonItem> QAVO_prefsOperationsWindow::popupBasenameContentValues()
{
    return {PopUpButtonItem::itemWithString(QStringLiteral("scanBarcode")), PopUpButtonItem::itemWithString(QStringLiteral("qavoBrowser")),
            PopUpButtonItem::itemWithString(QStringLiteral("\u2013")), PopUpButtonItem::itemWithString(QStringLiteral("customString"))};
}

// Translates the stored mode into a row of the pop-up, since the two are numbered differently:
// mode 1 gives row 0, mode 3 row 1 and mode 2 row 3, past the separator. Another mode is returned
// unchanged, so 0 selects the first row just as 1 does, while 7 is out of range and the caller
// then shows no selection.
int QAVO_prefsOperationsWindow::popupBasenameSelectedIndexForMode(qint64 mode)
{
    switch (mode) {
    case 1:
        return 0;
    case 3:
        return 1;
    case 2:
        return 3;
    default:
        return int(mode);
    }
}

QAVO_prefsOperationsWindow::QAVO_prefsOperationsWindow(QWidget* parent)
    : QWidget(parent)
{
    // Both URLs are read before buildView, which puts them straight into the path controls.
    m_urlAlternateTemplate = Defaults::standard().urlForKey(kAlternatePreviewTemplateKey);
    m_urlTemplateSlideshow = Defaults::standard().urlForKey(kTemplateSlideshowKey);
    buildView();

    // The value passed in is ignored and the setting is read again as an integer. Signals are
    // blocked while the row is moved, so that a change coming from the setting is not announced as
    // a change of the box. A row outside the box becomes -1, which clears the selection.
    QAVO_prefs::follow(kBaseNameModeKey, this, [this](const QVariant&) {
        const int index = popupBasenameSelectedIndexForMode(Defaults::standard().integerForKey(kBaseNameModeKey));
        const QSignalBlocker quiet(m_popupBasenameForPhotos);
        m_popupBasenameForPhotos->setCurrentIndex(index >= 0 && index < m_popupBasenameForPhotos->count() ? index : -1);
    });
    QAVO_prefs::follow(kLayoutModeKey, this, [this](const QVariant&) {
        setLayoutModeOperationsWindow(Defaults::standard().integerForKey(kLayoutModeKey));
    });
    // The tag object is shared through classObject, so its text can change outside this tab. The
    // label is filled once here and then on each change signal; with this widget as the context
    // object, the connection ends when the tab is destroyed.
    QAVOTokens_extraTag* tag = QAVOTokens_extraTag::classObject();
    m_labelBasenameExtraTag->setText(tag->tokenizedString());
    connect(tag, &MRVKLN_TokenizedString::tokenizedStringChanged, this, [this, tag] { m_labelBasenameExtraTag->setText(tag->tokenizedString()); });
    // The signal reports changes by key name, so the key is compared first and the buttons are
    // refreshed just for a change in the package directory.
    connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, [this](const QString& key) {
        if (key == QLatin1String("packagesInQavoDirectory"))
            updatePackageButtons();
    });
    updatePackageButtons();
}

QAVO_prefsOperationsWindow::~QAVO_prefsOperationsWindow() = default;

void QAVO_prefsOperationsWindow::buildView()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);

    // Naming and modes.
    auto* naming = new QGroupBox(QStringLiteral("Names and modes"), content);
    auto* form = new QFormLayout(naming);
    auto* baseName = new QHBoxLayout;
    m_popupBasenameForPhotos = new QComboBox(naming);
    m_popupBasenameForPhotos->setObjectName(QStringLiteral("popupBasenameForPhotos"));
    for (const PopUpButtonItem& item : popupBasenameContentValues()) {
        // The visible text is the item's description, while its title is kept as item data. Later
        // decisions compare that data, so the wording shown can change without affecting them.
        if (item.title() == QStringLiteral("\u2013"))
            m_popupBasenameForPhotos->insertSeparator(m_popupBasenameForPhotos->count());
        else
            m_popupBasenameForPhotos->addItem(item.description(), item.title());
    }
    // QComboBox emits activated for a choice by the user and not for setCurrentIndex, so the
    // follower in the constructor can move the row without writing the mode back. The custom entry
    // goes to the token editor, which has its own mode; the other rows go through setSelectedMode.
    connect(m_popupBasenameForPhotos, &QComboBox::activated, this, [this](int index) {
        if (m_popupBasenameForPhotos->itemData(index).toString() == QLatin1String("customString"))
            showTokenEditorPopover();
        else
            setSelectedMode(index);
    });
    baseName->addWidget(m_popupBasenameForPhotos);
    auto* editPattern = new QPushButton(QStringLiteral("Pattern…"), naming);
    editPattern->setObjectName(QStringLiteral("buttonEditBasenamePattern"));
    connect(editPattern, &QPushButton::clicked, this, &QAVO_prefsOperationsWindow::showTokenEditorPopover);
    baseName->addWidget(editPattern);
    baseName->addStretch();
    form->addRow(QStringLiteral("Base names from:"), baseName);
    auto* tagRow = new QHBoxLayout;
    m_labelBasenameExtraTag = new QLabel(naming);
    m_labelBasenameExtraTag->setObjectName(QStringLiteral("labelBasenameExtraTag"));
    auto* editTag = new QPushButton(QStringLiteral("Tag…"), naming);
    editTag->setObjectName(QStringLiteral("buttonEditBasenameTag"));
    connect(editTag, &QPushButton::clicked, this, [this, editTag] { showBasenameTagPopover(editTag); });
    tagRow->addWidget(m_labelBasenameExtraTag, 1);
    tagRow->addWidget(editTag);
    form->addRow(QStringLiteral("Extra tag:"), tagRow);
    // Makes a check box tied to a settings key by a binding on its checked property, so these
    // boxes need neither a member nor a slot here. The object name identifies the box in the
    // widget tree.
    const auto bound = [naming](const QString& title, const QString& name, const QString& key) {
        auto* box = new QCheckBox(title, naming);
        box->setObjectName(name);
        MRVKLN_binding::bind(box, "checked", key);
        return box;
    };
    form->addRow(bound(QStringLiteral("Customer order mode"), QStringLiteral("buttonCustomerOrderMode"), QStringLiteral("prefCustomerOrderMode")));
    form->addRow(bound(QStringLiteral("Shopping cart mode"), QStringLiteral("buttonShoppingCartMode"), QStringLiteral("prefShoppingCartMode")));
    form->addRow(bound(QStringLiteral("Hide the print canvas tab"), QStringLiteral("buttonHideCanvasTab"),
                       QStringLiteral("prefOperationsWindowHideCanvasTab")));
    layout->addWidget(naming);

    // The workflow window's layout.
    auto* layoutBox = new QGroupBox(QStringLiteral("Window layout"), content);
    layoutBox->setObjectName(QStringLiteral("layoutMode"));
    auto* layoutButtons = new QHBoxLayout(layoutBox);
    const QList<std::pair<int, QString>> layouts = {{0, QStringLiteral("Packages below the photos")}, {1, QStringLiteral("Packages beside the photos")}};
    for (const auto& [tag, title] : layouts) {
        auto* button = new QPushButton(title, layoutBox);
        button->setObjectName(kLayoutButtonPrefix + QString::number(tag));
        button->setCheckable(true);
        // The tag is the layout mode that a click stores, and the checked state is later found by
        // comparing it with the stored mode. Tag and object name both come from the same number.
        button->setProperty("tag", tag);
        connect(button, &QPushButton::clicked, this, [this, button] { setLayoutMode(button); });
        layoutButtons->addWidget(button);
    }
    layoutButtons->addStretch();
    layout->addWidget(layoutBox);

    // Templates.
    auto* templates = new QGroupBox(QStringLiteral("Preview templates"), content);
    auto* templateForm = new QFormLayout(templates);
    m_popupTemplateCategory = new QComboBox(templates);
    m_popupTemplateCategory->setObjectName(QStringLiteral("defaultPreviewTemplateCategory"));
    m_popupTemplate = new QComboBox(templates);
    m_popupTemplate->setObjectName(QStringLiteral("defaultPreviewTemplate"));
    m_templateChoice = new QAVO_PreviewTemplateChoice(this);
    m_templateChoice->attach(m_popupTemplateCategory, m_popupTemplate);
    templateForm->addRow(QStringLiteral("Default category:"), m_popupTemplateCategory);
    templateForm->addRow(QStringLiteral("Default template:"), m_popupTemplate);

    auto* alternate = new QHBoxLayout;
    m_pathControlAlternateTemplate = new PartialPathControl(templates);
    m_pathControlAlternateTemplate->setObjectName(QStringLiteral("pathControlAlternateTemplate"));
    m_pathControlAlternateTemplate->setMaxComponentCount(3);
    m_pathControlAlternateTemplate->setPlaceholderString(kAlternatePlaceholder);
    m_pathControlAlternateTemplate->setObjectValue(m_urlAlternateTemplate);
    m_pathControlAlternateTemplate->setToolTip(QStringLiteral("Double-click to choose a file; Ctrl-click reveals the clicked item"));
    // The two signals share one control: a double click opens the file panel, while a single click
    // goes to the reveal method, which does nothing unless Ctrl is held.
    connect(m_pathControlAlternateTemplate, &PartialPathControl::doubleClicked, this, &QAVO_prefsOperationsWindow::chooseAlternatePreviewTemplate);
    connect(m_pathControlAlternateTemplate, &PartialPathControl::clicked, this,
            [this] { revealAlternatePreviewTemplate(m_pathControlAlternateTemplate); });
    auto* pickAlternate = new QPushButton(QStringLiteral("Choose…"), templates);
    pickAlternate->setObjectName(QStringLiteral("chooseTemplateAlternate"));
    pickAlternate->setToolTip(kTemplatePickerTooltip);
    // The member is read at the moment of the click, so the list opens on the template now in use.
    // A chosen file has to pass acceptAlternatePreviewTemplate. An empty URL means none was
    // wanted, and then the key is removed instead of an empty value being stored.
    connect(pickAlternate, &QPushButton::clicked, this, [this, pickAlternate] {
        showPreviewTemplatesList(pickAlternate, m_urlAlternateTemplate, [this](const QUrl& chosen) {
            if (!chosen.isEmpty()) {
                acceptAlternatePreviewTemplate(chosen);
                return;
            }
            Defaults::standard().removeObjectForKey(kAlternatePreviewTemplateKey);
            m_urlAlternateTemplate = QUrl();
            m_pathControlAlternateTemplate->setObjectValue(QUrl());
        });
    });
    alternate->addWidget(m_pathControlAlternateTemplate, 1);
    alternate->addWidget(pickAlternate);
    templateForm->addRow(QStringLiteral("Alternate preview:"), alternate);

    auto* slideshow = new QHBoxLayout;
    m_pathControlSlideshow = new PartialPathControl(templates);
    m_pathControlSlideshow->setObjectName(QStringLiteral("pathControlTemplateSlideshow"));
    m_pathControlSlideshow->setMaxComponentCount(3);
    m_pathControlSlideshow->setPlaceholderString(QStringLiteral("None"));
    m_pathControlSlideshow->setObjectValue(m_urlTemplateSlideshow);
    auto* pickSlideshow = new QPushButton(QStringLiteral("Choose…"), templates);
    pickSlideshow->setObjectName(QStringLiteral("chooseTemplateSlideshow"));
    pickSlideshow->setToolTip(kTemplatePickerTooltip);
    // Same course as for the alternate template, with one lambda serving both outcomes: an empty
    // URL removes the key, another is stored, and the member and the path control take the value
    // either way.
    connect(pickSlideshow, &QPushButton::clicked, this, [this, pickSlideshow] {
        showPreviewTemplatesList(pickSlideshow, m_urlTemplateSlideshow, [this](const QUrl& chosen) {
            if (chosen.isEmpty())
                Defaults::standard().removeObjectForKey(kTemplateSlideshowKey);
            else
                Defaults::standard().setURL(kTemplateSlideshowKey, chosen);
            m_urlTemplateSlideshow = chosen;
            m_pathControlSlideshow->setObjectValue(chosen);
        });
    });
    slideshow->addWidget(m_pathControlSlideshow, 1);
    slideshow->addWidget(pickSlideshow);
    templateForm->addRow(QStringLiteral("Slide show:"), slideshow);
    layout->addWidget(templates);

    // Packages sent on events.
    auto* sendOn = new QGroupBox(QStringLiteral("Packages sent on"), content);
    auto* sendOnRow = new QHBoxLayout(sendOn);
    for (qsizetype i = 0; i < qsizetype(std::size(kOperationsSendOnIdentifiers)); ++i)
        sendOnRow->addWidget(PackagesPicker::sendOnButtonCell(kOperationsSendOnIdentifiers[i], kOperationsSendOnTitles[i], sendOn, false));
    sendOnRow->addStretch();
    layout->addWidget(sendOn);
    layout->addStretch();
    outer->addWidget(QAVO_prefs::scrolled(content, this));
}

void QAVO_prefsOperationsWindow::showEvent(QShowEvent* event)
{
    // The base class handles the event first; then the focus is taken from whichever control in
    // the window holds it, so that opening the tab does not leave one ready to take keystrokes.
    QWidget::showEvent(event);
    if (QWidget* focused = window()->focusWidget())
        focused->clearFocus();
}

// Reverse of popupBasenameSelectedIndexForMode for the two plain entries. It goes by the item
// data, not the row number: the qavoBrowser row stores 3 and any other row stores 1. The custom
// row must not come here, as it would be stored as 1; the activated handler sends it to
// showTokenEditorPopover.
void QAVO_prefsOperationsWindow::setSelectedMode(int index)
{
    const bool browser = m_popupBasenameForPhotos->itemData(index).toString() == QLatin1String("qavoBrowser");
    Defaults::standard().setInteger(kBaseNameModeKey, browser ? 3 : 1);
}

// Reached from the custom row and from the Pattern button. Mode 2 is stored before the editor
// opens, so pressing the button also switches the base names to the custom pattern, and nothing
// here switches back when the popover closes.
void QAVO_prefsOperationsWindow::showTokenEditorPopover()
{
    Defaults::standard().setInteger(kBaseNameModeKey, 2);
    PopoverHostedViewController::showPopoverForHostingView<TokenEditor>(m_popupBasenameForPhotos, {}, {});
}

void QAVO_prefsOperationsWindow::showBasenameTagPopover(QWidget* sender)
{
    // The popover needs a widget to be anchored to; without a sender it is the tab itself.
    PopoverHostedViewController::showPopoverForHostingView<BasenameTagEditor>(sender ? sender : this, {}, {});
}

void QAVO_prefsOperationsWindow::chooseAlternatePreviewTemplate()
{
    QVariantMap options{
        {MRVKLN_NSObjectOpenSave::kMessageKey, QStringLiteral("Choose the Alternate Preview Template")},
        {MRVKLN_NSObjectOpenSave::kCanChooseFilesKey, true},
        {MRVKLN_NSObjectOpenSave::kCanChooseDirectoriesKey, false},
        {MRVKLN_NSObjectOpenSave::kCanCreateDirectoriesKey, false},
        {MRVKLN_NSObjectOpenSave::kAllowsMultipleSelectionKey, false},
        {MRVKLN_NSObjectOpenSave::kCanSelectHiddenExtensionKey, true},
        {MRVKLN_NSObjectOpenSave::kDirectoryURLKey, QAVO::qavoDirectoryTemplatesPreviewTemplates()},
    };
    // The window is passed just when there is one, so the options never carry a null widget
    // pointer.
    if (QWidget* window = QAVO_prefs::windowOf(this))
        options.insert(MRVKLN_NSObjectOpenSave::kWindowKey, QVariant::fromValue<QWidget*>(window));
    // The answer arrives through a callback, by which time the tab may be gone; the QPointer is
    // then null and the answer is dropped. The OK response, the panel and a non-empty selection
    // are checked before the first URL is used.
    MRVKLN_NSObjectOpenSave::openPanelWithOptions(this, options, [self = QPointer<QAVO_prefsOperationsWindow>(this)](QFileDialog* panel, qint64 response) {
        if (self && response == MRVKLN_NSObjectOpenSave::kModalResponseOK && panel && !panel->selectedUrls().isEmpty())
            self->acceptAlternatePreviewTemplate(panel->selectedUrls().first());
    });
}

// Opens the template list on a button with the current template selected, and calls chosen when
// the list closes with a different result. With a.xml current, picking a.xml again does nothing,
// picking b.xml passes b.xml, and Delete passes an empty URL. Delete with no template set also
// does nothing, because the empty URL equals the current one.
void QAVO_prefsOperationsWindow::showPreviewTemplatesList(QWidget* button, const QUrl& current, const std::function<void(const QUrl&)>& chosen)
{
    // A template object is made just for a local file; an unset or remote URL gives null, and the
    // list starts with no template in use.
    const QAVO_TemplatePtr inUse = current.isLocalFile() ? QAVO_Template::fromObject(QAVO_XML_object::templateWithXMLObject(current)) : nullptr;
    PopoverHostedViewController::showPopoverForHostingView<PreviewTemplatesList>(
        button, [inUse](PreviewTemplatesList* list) { list->setTemplate2(inUse); },
        [self = QPointer<QAVO_prefsOperationsWindow>(this), current, chosen](PreviewTemplatesList* list) {
            // A list closed without a template (Return with no row selected, a click outside)
            // leaves the setting as it was; only Delete clears it.
            const QAVO_TemplatePtr picked = list->templateObject();
            const QUrl url = picked ? picked->documentURL() : QUrl();
            // The check of self has to come before the call, because the chosen callbacks made in
            // buildView capture the tab as a plain pointer.
            if (!self || (url.isEmpty() && !list->choseNone()))
                return;
            if (url != current)
                chosen(url);
        });
}

// Gate shared by the file panel and the template list. The file has to be of an XML type and load
// as a document with a root element; otherwise false is returned with the setting, the member and
// the path control untouched, so the earlier template stays in force.
bool QAVO_prefsOperationsWindow::acceptAlternatePreviewTemplate(const QUrl& url)
{
    if (!MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kXML))
        return false;
    // The loader takes any text and parses it later: a template is one whose XML has a root.
    const QAVO_TemplatePtr loaded = QAVO_Template::instanceWithXMLObject(url);
    // The order matters: the pointer is tested before the document is asked for, and the document
    // before its root element.
    if (!loaded || loaded->xmlDoc().isNull() || loaded->xmlDoc().rootElement().isNull())
        return false;
    Defaults::standard().setURL(kAlternatePreviewTemplateKey, url);
    m_urlAlternateTemplate = url;
    m_pathControlAlternateTemplate->setObjectValue(url);
    return true;
}

// Reveals the clicked part of the path, which can be a parent folder instead of the template. It
// needs a PartialPathControl as sender, Ctrl held during the click, and a full path that still
// leads to an existing file; if one of these fails, the click has no effect.
void QAVO_prefsOperationsWindow::revealAlternatePreviewTemplate(QObject* sender)
{
    auto* path = qobject_cast<PartialPathControl*>(sender);
    if (!path || !(path->clickModifiers() & Qt::ControlModifier) || !QFileInfo(path->objectValue().toLocalFile()).isFile())
        return;
    MRVKLN_Extras_NSURL::revealInFinder(path->clickedPathItem().url);
}

// Stores the mode of the clicked button and then sets the checked state of the layout buttons
// under the same parent. A button without a tag counts as mode 0.
void QAVO_prefsOperationsWindow::setLayoutMode(QObject* sender)
{
    auto* button = qobject_cast<QAbstractButton*>(sender);
    if (!button)
        return;
    const QVariant tag = button->property("tag");
    const qint64 mode = tag.isValid() ? tag.toLongLong() : 0;
    Defaults::standard().setInteger(kLayoutModeKey, mode);
    if (QWidget* parent = button->parentWidget()) {
        // A checkable button toggles itself on a click, so clicking the active layout would leave
        // it unchecked; setting the states from the mode checks it again and unchecks the other.
        // setChecked does not emit clicked, so this does not call the slot again.
        MRVKLN_Extras_NSView::enumerateSubviewsOfKind<QAbstractButton>(parent, [mode](QAbstractButton* other, bool*) {
            if (other->objectName().startsWith(kLayoutButtonPrefix))
                other->setChecked(other->property("tag").toLongLong() == mode);
        });
    }
}

// Counterpart of setLayoutMode for changes that come from the setting, where there is no clicked
// button to start from. It searches the tab for the group box named layoutMode and sets the
// buttons inside it. A mode that matches no tag, such as 5, leaves both layout buttons unchecked.
// The setting itself is not written, so the follower cannot set off another change through here.
void QAVO_prefsOperationsWindow::setLayoutModeOperationsWindow(qint64 mode)
{
    // The buttons follow the setting however it changes.
    MRVKLN_Extras_NSView::enumerateSubviewsOfKind<QGroupBox>(this, [mode](QGroupBox* box, bool*) {
        if (box->objectName() != QLatin1String("layoutMode"))
            return;
        MRVKLN_Extras_NSView::enumerateSubviewsOfKind<QAbstractButton>(box, [mode](QAbstractButton* button, bool*) {
            if (button->objectName().startsWith(kLayoutButtonPrefix))
                button->setChecked(button->property("tag").toLongLong() == mode);
        });
    });
}

void QAVO_prefsOperationsWindow::updatePackageButtons()
{
    // The buttons made by sendOnButtonCell are not kept in members, so the whole tab is handed
    // over as the root for refreshing them.
    PackagesPicker::refreshSendOnButtons(this);
}
