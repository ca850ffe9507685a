// Saved chroma-key settings: named settings in the user defaults, the settings menu, saving with a
// name or as the default, undoable removal, export and import as saved-preferences files.
#include "ChromaKeyEditor.h"
#include "ChromaKeyEditor_p.h"

#include "CKSettingsRecord.h"
#include "CKSettingsSaver.h"
#include "QAVO.h"
#include "QAVO_SavedSettings.h"
#include "SavedSettingsMenu.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_NSDateAdditions.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "NSURL_QAVOXMP.h"
#include "Uti.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

// Reads the photo's stored record, so what it returns is what was last written there. It gives
// nothing when both dictionaries are missing or empty; a record that holds just override areas
// counts as empty when includingOverrideAreas is false. Saving then stops without a word, while
// exporting goes on with an empty map.
std::optional<QVariantMap> ChromaKeyEditor::currentSettingsIncludingOverrideAreas(bool includingOverrideAreas) const
{
    const QVariantMap record = NSURL_QAVOXMP::qavoXMP(m_urlImage).value_or(QVariantMap());
    QVariantMap settings;
    for (const QString& key : {kCKZorvantaKey, kCKSettingsKey}) {
        // A dictionary the photo lacks stays out of the result, because loadSavedSettingNamed
        // tells by the presence of the keys whether a saved setting can be used.
        if (!record.contains(key))
            continue;
        // This is a copy, so taking the areas out below leaves the photo's own record as it is.
        QVariantMap dictionary = record.value(key).toMap();
        if (!includingOverrideAreas)
            dictionary.remove(kInputMaskingMapKey);
        settings.insert(key, dictionary);
    }
    const bool anything = std::any_of(settings.cbegin(), settings.cend(), [](const QVariant& d) { return !d.toMap().isEmpty(); });
    return anything ? std::optional<QVariantMap>(settings) : std::nullopt;
}

void ChromaKeyEditor::menuNeedsUpdate()
{
    // The shared menu rebuilds itself as it opens; this builds it now (for callers that look first).
    if (auto* menu = findChild<SavedSettingsMenu*>())
        menu->rebuild();
}

// An unknown name yields an empty map here, so it ends in the same alert as an entry that holds
// neither dictionary. In both cases the editor keeps its present settings.
void ChromaKeyEditor::loadSavedSettingNamed(const QString& name)
{
    Logger::setError(QStringLiteral("-[ChromaKeyEditor loadSavedSettingNamed:] %1").arg(Logger::escaped(name)));
    const QVariantMap stored = SavedSettingsMenu::savedSettings(kSavedSettingsKey).value(name).toMap();
    if (!stored.contains(kCKSettingsKey) && !stored.contains(kCKZorvantaKey)) {
        MRVKLN_AlertNotification::displayErrorAlert(
            SavedSettingsMenu::horriblyWrong(QStringLiteral("the saved settings could not be restored!")));
        return;
    }
    // The defaults may have been edited by other programs: values of the wrong kind are left out.
    loadSettings(CKSettingsRecord::checkedSettings(stored, QStringLiteral("saved setting '%1'").arg(name)));
}

// Saving as the default ignores the typed name and replaces the former default without asking. A
// typed name that exists leads to the question first, and replacing is how the answer comes back
// in: the method then runs a second time and skips the question.
void ChromaKeyEditor::saveCurrentSettingsNamed(const QString& typed, bool asDefault, bool includingOverrideAreas, bool replacing)
{
    const QString name = asDefault ? kDefaultSettingName : typed;
    const std::optional<QVariantMap> settings = currentSettingsIncludingOverrideAreas(includingOverrideAreas);
    if (!settings || name.isNull())
        return;
    // The whole map of saved settings is read, changed in one entry and written back, so the other
    // names survive.
    QVariantMap saved = SavedSettingsMenu::savedSettings(kSavedSettingsKey);
    if (saved.contains(name)) {
        if (!asDefault && !replacing) {
            // Another setting of this name would be lost: the operator decides.
            using K = MRVKLN_NSObjectOpenSave;
            const QVariantMap options{
                {K::kMessageTextKey, QStringLiteral("Replace Saved Setting '%1'?").arg(name)},
                {K::kInformativeTextKey, QStringLiteral("A saved setting of this name exists.")},
                {K::kAlertStyleKey, K::kAlertStyleWarning},
                {K::kButtonsKey, QVariantMap{{QStringLiteral("Cancel"), 0}, {QStringLiteral("Replace"), 1}}},
            };
            // The answer may come when the editor has gone, hence the guarded pointer. The second
            // run starts from the top: it reads the photo's record and the saved settings again,
            // so it stores what they hold at the time of the answer.
            QPointer<ChromaKeyEditor> self(this);
            K::alertPanelWithOptions(this, options, [self, typed, includingOverrideAreas](QMessageBox*, qint64 answer) {
                if (self && answer == 1)
                    self->saveCurrentSettingsNamed(typed, false, includingOverrideAreas, true);
            });
            return;
        }
        Logger::setError(QStringLiteral("Overwriting saved setting '%1'").arg(Logger::escaped(name)));
    }
    saved.insert(name, *settings);
    SavedSettingsMenu::setSavedSettings(kSavedSettingsKey, saved);
}

// Asks for name and options in a popover, hung on the settings button if there is one and
// otherwise on the editor. The first callback fills the view, the second reads it back.
void ChromaKeyEditor::saveCurrentSettings()
{
    Logger::setError(QStringLiteral("-[ChromaKeyEditor saveCurrentSettings:]"));
    QPointer<ChromaKeyEditor> self(this);
    PopoverHostedViewController::showPopoverForHostingView<CKSettingsSaver>(
        m_pullDownSettings ? static_cast<QWidget*>(m_pullDownSettings) : this,
        [self](CKSettingsSaver* saver) {
            saver->setName(QStringLiteral("My Settings"));
            saver->setChromaKeyEditor(self);
        },
        [self](CKSettingsSaver* saver) {
            // Without didSave the popover was left by another way, and the saved settings stay
            // untouched.
            if (self && saver->didSave())
                self->saveCurrentSettingsNamed(saver->name(), saver->saveAsDefault(), saver->includeOverrideAreas());
        });
}

// The undo stack is asked for through a callback, so that it is looked up when the removal needs
// it; an editor closed by then gives null in place of a dangling stack.
void ChromaKeyEditor::deleteSavedSetting(const QString& name)
{
    QPointer<ChromaKeyEditor> self(this);
    SavedSettingsMenu::confirmRemoval(this, kSavedSettingsKey, name, [self]() -> QUndoStack* {
        return self ? self->undoStack() : nullptr;
    });
}

bool ChromaKeyEditor::exportSettingsToURL(const QUrl& url)
{
    Logger::setError(QStringLiteral("got a YES! to save at %1").arg(Logger::escaped(url.toString())));
    // The choice comes from the defaults, where the check box of the save panel has put it, and
    // not through a parameter.
    const bool include = Defaults::standard().boolForKey(kPrefSavedCKSettingsIncludeOverride);
    return QAVO_SavedSettings::saveDictionary(currentSettingsIncludingOverrideAreas(include).value_or(QVariantMap()),
                                              kSettingsFileClass, url);
}

void ChromaKeyEditor::exportCurrentSettings()
{
    Logger::setError(QStringLiteral("-[ChromaKeyEditor exportCurrentSettings:]"));
    // The accessory: whether the file takes the override areas, remembered in the defaults.
    auto* options = new QGroupBox(tr("Options"));
    auto* include = new QCheckBox(tr("Include Override Areas"), options);
    include->setChecked(Defaults::standard().boolForKey(kPrefSavedCKSettingsIncludeOverride));
    // Ticking the box writes the default at once, before the panel is answered.
    // exportSettingsToURL reads it from there afterwards, and the choice stays even if the panel
    // is cancelled.
    connect(include, &QCheckBox::toggled, options,
            [](bool on) { Defaults::standard().setBool(kPrefSavedCKSettingsIncludeOverride, on); });
    auto* box = new QVBoxLayout(options);
    box->setContentsMargins(11, 11, 11, 11);
    box->addWidget(include);

    using K = MRVKLN_NSObjectOpenSave;
    const QUrl folder = QAVO::qavoDirectorySavedCKSettings();
    // With no settings folder the directory entry holds an invalid value in place of an empty URL.
    const QVariantMap panelOptions{
        {K::kDirectoryURLKey, folder.isEmpty() ? QVariant() : QVariant(folder)},
        {K::kMessageKey, QStringLiteral("Choose a location to save current settings")},
        {K::kNameFieldStringValueKey,
         QString(MRVKLN_NSBundle::bundleName()
                 + MRVKLN_NSDateAdditions::stringWithUTSFormat(QDateTime::currentDateTime(), QStringLiteral("'_CKSettings_'y-MM-dd_HHmmss")))},
        {K::kCanSelectHiddenExtensionKey, true},
        {K::kCanCreateDirectoriesKey, true},
        {K::kAllowedFileTypesKey, QStringList{Uti::kPropertyList}},
        {K::kAccessoryViewKey, QVariant::fromValue<QObject*>(options)},
    };
    QPointer<ChromaKeyEditor> self(this);
    K::savePanelWithOptions(this, panelOptions, [self](QFileDialog* panel, qint64 answer) {
        if (self && panel && answer == K::kModalResponseOK && !panel->selectedUrls().isEmpty())
            self->exportSettingsToURL(panel->selectedUrls().first());
    });
}

bool ChromaKeyEditor::importSettingsFromURL(const QUrl& url)
{
    // The file has to pass two steps: it must be readable as a dictionary of this file class, and
    // its contents must pass checkedImport. The editor is touched after both, so a failed import
    // changes nothing in it.
    const std::optional<QVariantMap> file = QAVO_SavedSettings::dictForClass(kSettingsFileClass, url, true);
    QString reason;
    const std::optional<QVariantMap> settings = file ? CKSettingsRecord::checkedImport(*file, &reason) : std::nullopt;
    if (!settings) {
        // The reason is filled by the second step alone; it stays empty when the file could not be
        // read, and then just the alert appears.
        if (!reason.isEmpty())
            Logger::error(QStringLiteral("-[ChromaKeyEditor importCurrentSettings:] %1: %2").arg(Logger::escaped(url.toLocalFile()), Logger::escaped(reason)));
        MRVKLN_AlertNotification::displayErrorAlert(
            SavedSettingsMenu::horriblyWrong(QStringLiteral("the imported settings could not be restored!")));
        return false;
    }
    loadSettings(*settings);
    return true;
}

void ChromaKeyEditor::importCurrentSettings()
{
    Logger::setError(QStringLiteral("-[ChromaKeyEditor importCurrentSettings:]"));
    using K = MRVKLN_NSObjectOpenSave;
    const QUrl folder = QAVO::qavoDirectorySavedCKSettings();
    const QVariantMap options{
        {K::kDirectoryURLKey, folder.isEmpty() ? QVariant() : QVariant(folder)},
        {K::kMessageKey, QStringLiteral("Choose a CK Settings file to load")},
        {K::kAllowedFileTypesKey, QStringList{Uti::kPropertyList}},
    };
    QPointer<ChromaKeyEditor> self(this);
    K::openPanelWithOptions(this, options, [self](QFileDialog* panel, qint64 answer) {
        if (!self || !panel || answer != K::kModalResponseOK || panel->selectedUrls().isEmpty())
            return;
        const QUrl url = panel->selectedUrls().first();
        Logger::setError(QStringLiteral("got a YES! to save at %1").arg(Logger::escaped(url.toString())));
        // The import is posted to the main queue, so the panel's callback returns before settings
        // are loaded or an alert appears. The editor may go in between, so it is tested once more.
        DispatchQueue::main().async([self, url] {
            if (self)
                self->importSettingsFromURL(url);
        });
    });
}
