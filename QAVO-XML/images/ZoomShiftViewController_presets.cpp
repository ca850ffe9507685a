/*
 * Moves adjustment settings records between the focused photo and three stores: named settings
 * kept under kSavedSettingsKey, settings files picked in a panel, and the focused layer's template
 * file. What goes out is gathered by currentSettings(), which reads the photo's stored record
 * through the focused layer; what comes in ends in loadSettings(). Panels and popovers answer
 * through callbacks, so these hold a QPointer to the controller and check it before use. A missing
 * saved name, an unusable import and a failed template save are reported in an alert.
 */
#include "ZoomShiftViewController.h"

#include "QAVO.h"
#include "QAVO_SavedSettings.h"

#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_NSDateAdditions.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "NSURL_QAVOXMP.h"
#include "SavedSettingsMenu.h"
#include "SettingsSaver.h"
#include "Uti.h"

#include <QDateTime>
#include <QFileDialog>
#include <QPushButton>
#include <QUndoStack>

const QString ZoomShiftViewController::kSavedSettingsKey = QStringLiteral("zsrfSavedSettings");
const QString ZoomShiftViewController::kDefaultSettingName = QStringLiteral("Default");
const QString ZoomShiftViewController::kSettingsFileClass = QStringLiteral("ZoomShiftViewController");

namespace {

QVariantMap savedSettings()
{
    return SavedSettingsMenu::savedSettings(ZoomShiftViewController::kSavedSettingsKey);
}

void setSavedSettings(const QVariantMap& saved)
{
    SavedSettingsMenu::setSavedSettings(ZoomShiftViewController::kSavedSettingsKey, saved);
}

} // namespace

const QStringList& ZoomShiftViewController::adjustmentKeys()
{
    // Built at the first call instead of at program start, because it copies constants such as
    // kFiltersKey that are initialized in another source file. A static initializer that called
    // this could still copy keys that are not constructed yet.
    static const QStringList keys{kFiltersKey, kCropKey, kRotationKey, QStringLiteral("CKSettings"), QStringLiteral("CKZorvanta")};
    return keys;
}

Error ZoomShiftViewController::horriblyWrong(const QString& what)
{
    return SavedSettingsMenu::horriblyWrong(what);
}

// Asks the layer for each adjustment key when it can answer, since it may hold values outside the
// record's top level; otherwise reads the key straight from the record. Keys without a value are
// left out, not stored as blanks: with no layer, a record holding only a crop and a rotation gives
// a map of two entries.
QVariantMap ZoomShiftViewController::currentSettingsFromDictionary(const QVariantMap& record) const
{
    const auto layer = focusedLayer();
    QVariantMap settings;
    for (const QString& key : adjustmentKeys()) {
        const QVariant value = layer && layer->imageProperties ? layer->imageProperties(record, key) : record.value(key);
        if (value.isValid())
            settings.insert(key, value);
    }
    return settings;
}

QVariantMap ZoomShiftViewController::currentSettings() const
{
    // The values come from the photo's stored record, not from the filters in memory, so a change
    // counts here only once it has been written. A photo without a record is read as an empty one,
    // which still lets the layer supply values.
    return currentSettingsFromDictionary(NSURL_QAVOXMP::qavoXMP(m_urlImage).value_or(QVariantMap()));
}

// ---- The presets menu

void ZoomShiftViewController::menuNeedsUpdate(QMenu* menu)
{
    if (menu && menu == m_presetsMenu && m_savedSettingsMenu)
        m_savedSettingsMenu->rebuild();
}

void ZoomShiftViewController::setShowsRemoveAlternates(bool shown)
{
    if (m_savedSettingsMenu)
        m_savedSettingsMenu->setShowsRemoveAlternates(shown);
}

// ---- Named settings

void ZoomShiftViewController::loadSavedSettingNamed(const QString& name)
{
    Logger::verbose(QStringLiteral("-[ZoomShiftViewController loadSavedSettingNamed:] %1").arg(Logger::escaped(name)));
    const QVariantMap saved = savedSettings();
    // Tests for the name, not for an empty result, because a setting saved from a photo without
    // adjustments is a legitimate empty map and must still load.
    if (!saved.contains(name)) {
        MRVKLN_AlertNotification::displayErrorAlert(horriblyWrong(QStringLiteral("the saved settings could not be restored!")));
        return;
    }
    loadSettings(saved.value(name).toMap());
}

void ZoomShiftViewController::saveCurrentSettingsNamed(const QString& typed, bool asDefault)
{
    // The default flag wins over the typed name: "Warm" with asDefault set is stored as "Default",
    // and an empty name is refused only when the flag is off.
    const QString name = asDefault ? kDefaultSettingName : typed;
    if (name.isEmpty())
        return;
    // The full map is read, changed and written back, so the other saved names go back with it. An
    // existing name is replaced without a question.
    QVariantMap saved = savedSettings();
    if (saved.contains(name))
        Logger::verbose(QStringLiteral("Overwriting saved setting '%1'").arg(Logger::escaped(name)));
    saved.insert(name, currentSettings());
    setSavedSettings(saved);
}

void ZoomShiftViewController::saveCurrentSettings()
{
    Logger::verbose(QStringLiteral("-[ZoomShiftViewController saveCurrentSettings:]"));
    QPointer<ZoomShiftViewController> self(this);
    // The popover hangs from the presets button, or from the whole panel if there is no button.
    // Its second callback runs when the user is done, when the controller may already be gone.
    PopoverHostedViewController::showPopoverForHostingView<SettingsSaver>(
        m_pullDownSettings ? static_cast<QWidget*>(m_pullDownSettings) : this,
        [](SettingsSaver* saver) { saver->setName(QStringLiteral("My Settings")); },
        [self](SettingsSaver* saver) {
            if (self && !saver->didCancel())
                self->saveCurrentSettingsNamed(saver->name(), saver->saveAsDefault());
        });
}

void ZoomShiftViewController::deleteSavedSetting(const QString& name)
{
    QPointer<ZoomShiftViewController> self(this);
    // The undo stack is handed over as a lookup, not a pointer, so a stack set or destroyed while
    // the question is open is taken into account.
    SavedSettingsMenu::confirmRemoval(this, kSavedSettingsKey, name, [self]() -> QUndoStack* {
        return self ? self->m_undoStack.data() : nullptr;
    });
}

void ZoomShiftViewController::removeSavedSettingConfirmed(const QString& name)
{
    SavedSettingsMenu::removeSavedSetting(kSavedSettingsKey, name, m_undoStack);
}

// ---- Settings files

bool ZoomShiftViewController::exportSettingsToURL(const QUrl& url)
{
    Logger::verbose(QStringLiteral("got a YES! to save at %1").arg(Logger::escaped(url.toString())));
    // Export and import pass the same class name, which must stay unchanged for files exported
    // earlier to be found again.
    return QAVO_SavedSettings::saveDictionary(currentSettings(), kSettingsFileClass, url);
}

bool ZoomShiftViewController::importSettingsFromURL(const QUrl& url)
{
    const QVariantMap settings = QAVO_SavedSettings::dictForClass(kSettingsFileClass, url, true).value_or(QVariantMap());
    // No dictionary for the class and an empty one are treated alike: the present adjustments stay
    // as they are and the user is told.
    if (settings.isEmpty()) {
        MRVKLN_AlertNotification::displayErrorAlert(horriblyWrong(QStringLiteral("the imported settings could not be restored!")));
        return false;
    }
    loadSettings(settings);
    return true;
}

void ZoomShiftViewController::exportCurrentSettings()
{
    Logger::verbose(QStringLiteral("-[ZoomShiftViewController exportCurrentSettings:]"));
    const QUrl folder = QAVO::qavoDirectorySavedImageAdjustments();
    // An empty folder becomes an invalid variant in the options instead of an empty URL. In the
    // suggested file name the quoted part of the pattern is literal text and the rest is local
    // time, so seven minutes and nine seconds past two in the afternoon ends the name with 140709.
    const QVariantMap options{
        {MRVKLN_NSObjectOpenSave::kDirectoryURLKey, folder.isEmpty() ? QVariant() : QVariant(folder)},
        {MRVKLN_NSObjectOpenSave::kMessageKey, QStringLiteral("Choose a location to save current settings")},
        {MRVKLN_NSObjectOpenSave::kNameFieldStringValueKey,
         QString(MRVKLN_NSBundle::bundleName()
                 + MRVKLN_NSDateAdditions::stringWithUTSFormat(QDateTime::currentDateTime(), QStringLiteral("'_ZSRSettings_'y-MM-dd_HHmmss")))},
        {MRVKLN_NSObjectOpenSave::kCanSelectHiddenExtensionKey, true},
        {MRVKLN_NSObjectOpenSave::kCanCreateDirectoriesKey, true},
        {MRVKLN_NSObjectOpenSave::kAllowedFileTypesKey, QStringList{Uti::kPropertyList}},
    };
    QPointer<ZoomShiftViewController> self(this);
    // The settings are gathered when the panel is answered, not when it opens, so they are those
    // of the photo focused at that moment.
    MRVKLN_NSObjectOpenSave::savePanelWithOptions(this, options, [self](QFileDialog* panel, qint64 answer) {
        if (self && panel && answer == MRVKLN_NSObjectOpenSave::kModalResponseOK && !panel->selectedUrls().isEmpty())
            self->exportSettingsToURL(panel->selectedUrls().first());
    });
}

void ZoomShiftViewController::importCurrentSettings()
{
    Logger::verbose(QStringLiteral("-[ZoomShiftViewController importCurrentSettings:]"));
    const QUrl folder = QAVO::qavoDirectorySavedImageAdjustments();
    const QVariantMap options{
        {MRVKLN_NSObjectOpenSave::kDirectoryURLKey, folder.isEmpty() ? QVariant() : QVariant(folder)},
        {MRVKLN_NSObjectOpenSave::kMessageKey, QStringLiteral("Choose a Image Adjustments file to load")},
        {MRVKLN_NSObjectOpenSave::kAllowedFileTypesKey, QStringList{Uti::kPropertyList}}};
    QPointer<ZoomShiftViewController> self(this);
    MRVKLN_NSObjectOpenSave::openPanelWithOptions(this, options, [self](QFileDialog* panel, qint64 answer) {
        if (!self || !panel || answer != MRVKLN_NSObjectOpenSave::kModalResponseOK || panel->selectedUrls().isEmpty())
            return;
        const QUrl url = panel->selectedUrls().first();
        Logger::verbose(QStringLiteral("got a YES! to save at %1").arg(Logger::escaped(url.toString())));
        // The import is queued so that it, and any alert it raises, runs after the panel's
        // callback has returned. The URL is copied because the panel may not outlive the callback,
        // and the controller is checked again because it may go in between.
        DispatchQueue::main().async([self, url] {
            if (self)
                self->importSettingsFromURL(url);
        });
    });
}

// ---- The template layer

void ZoomShiftViewController::loadSettingsFromTemplate()
{
    const auto layer = focusedLayer();
    // The template's record passes through the same key lookup as a photo's, so only adjustment
    // keys reach loadSettings().
    loadSettings(currentSettingsFromDictionary(layer ? layer->imageAdjustments.value_or(QVariantMap()) : QVariantMap()));
}

void ZoomShiftViewController::saveSettingsToTemplate()
{
    templateSaveSettings(currentSettings());
}

void ZoomShiftViewController::removeSettingsFromTemplate()
{
    // Passes no record, which clears the stored one; an empty map would instead be stored as a
    // record.
    templateSaveSettings(std::nullopt);
}

// Common end of saving and removing. Without a focused layer, or one that cannot save, it returns
// silently; an error from the save is both logged and shown.
void ZoomShiftViewController::templateSaveSettings(const std::optional<QVariantMap>& record)
{
    const auto layer = focusedLayer();
    if (!layer || !layer->saveAdjustmentsToTemplateFile)
        return;
    Logger::verbose(QStringLiteral("-[ZoomShiftViewController templateSaveSettings:] %1").arg(Logger::escaped(layer->documentURL.toString())));
    const Error error = layer->saveAdjustmentsToTemplateFile(record);
    if (error) {
        Logger::error(Logger::escaped(error.localizedDescription()));
        MRVKLN_AlertNotification::displayErrorAlert(error);
        return;
    }
    Logger::verbose(QStringLiteral("settings saved!"));
}
