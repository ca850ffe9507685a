#include "ZoomShiftViewController.h"

#include "QAVO.h"
#include "QAVO_SavedSettings.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_NSDateAdditions.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_NSString.h"
#include "NSURL_QAVOXMP.h"
#include "SettingsSaver.h"
#include "Uti.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QUndoStack>

#include <algorithm>

const QString ZoomShiftViewController::kSavedSettingsKey = QStringLiteral("zsrfSavedSettings");
const QString ZoomShiftViewController::kDefaultSettingName = QStringLiteral("Default");
const QString ZoomShiftViewController::kSettingsFileClass = QStringLiteral("ZoomShiftViewController");

namespace {

constexpr qint64 kHorriblyWrongCode = 734;
const QString kRemoveAlternatePrefix = QStringLiteral("Remove this item → ");
const char* const kSavedNameProperty = "savedSettingName";

QVariantMap savedSettings()
{
    return Defaults::standard().objectForKey(ZoomShiftViewController::kSavedSettingsKey).toMap();
}

void setSavedSettings(const QVariantMap& saved)
{
    Defaults::standard().setObject(ZoomShiftViewController::kSavedSettingsKey, saved);
}

// A removal, undone by putting the whole dictionary back as it was.
class RemoveSavedSettingCommand : public QUndoCommand
{
public:
    RemoveSavedSettingCommand(const QString& name, QVariantMap before)
        : QUndoCommand(QStringLiteral("Remove '%1'?").arg(name)), m_name(name), m_before(std::move(before))
    {
    }
    void redo() override
    {
        QVariantMap saved = savedSettings();
        saved.remove(m_name);
        setSavedSettings(saved);
    }
    void undo() override { setSavedSettings(m_before); }

private:
    QString m_name;
    QVariantMap m_before;
};

} // namespace

const QStringList& ZoomShiftViewController::adjustmentKeys()
{
    static const QStringList keys{kFiltersKey, kCropKey, kRotationKey, QStringLiteral("CKSettings"), QStringLiteral("CKZorvanta")};
    return keys;
}

Error ZoomShiftViewController::horriblyWrong(const QString& what)
{
    return Error(Error::kCocoaDomain, kHorriblyWrongCode, QStringLiteral("Something has gone horribly wrong ... %1").arg(what));
}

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
    return currentSettingsFromDictionary(NSURL_QAVOXMP::qavoXMP(m_urlImage).value_or(QVariantMap()));
}

// ---- The presets menu

void ZoomShiftViewController::menuNeedsUpdate(QMenu* menu)
{
    if (!menu)
        return;
    menu->clear();
    m_savedNameActions.clear();
    const QVariantMap saved = savedSettings();
    QStringList names = saved.keys();
    names.removeAll(kDefaultSettingName);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return MRVKLN_NSString::compareCaseInsensitiveNumerical(a, b) < 0;
    });

    QAction* byDefault = menu->addAction(kDefaultSettingName, this, [this] { loadSavedSettingNamed(kDefaultSettingName); });
    byDefault->setEnabled(saved.contains(kDefaultSettingName));
    menu->addSeparator();
    for (const QString& name : names) {
        // One entry per name stands for the item and its remove alternate (shown while Alt is held).
        QAction* entry = menu->addAction(name);
        entry->setProperty(kSavedNameProperty, name);
        connect(entry, &QAction::triggered, this, [this, entry, name] {
            if (entry->text().startsWith(kRemoveAlternatePrefix))
                deleteSavedSetting(name);
            else
                loadSavedSettingNamed(name);
        });
        m_savedNameActions.append(entry);
    }
    menu->addSeparator();
    menu->addAction(tr("Save as…"), this, [this] { saveCurrentSettings(); });
    menu->addSeparator();
    menu->addAction(tr("Save to File…"), this, [this] { exportCurrentSettings(); });
    menu->addAction(tr("Load from File…"), this, [this] { importCurrentSettings(); });
    setShowsRemoveAlternates(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
}

void ZoomShiftViewController::setShowsRemoveAlternates(bool shown)
{
    for (QAction* entry : std::as_const(m_savedNameActions)) {
        const QString name = entry->property(kSavedNameProperty).toString();
        entry->setText(shown ? kRemoveAlternatePrefix + name : name);
    }
}

bool ZoomShiftViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_presetsMenu && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Alt)
            setShowsRemoveAlternates(event->type() == QEvent::KeyPress);
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Named settings

void ZoomShiftViewController::loadSavedSettingNamed(const QString& name)
{
    Logger::verbose(QStringLiteral("-[ZoomShiftViewController loadSavedSettingNamed:] %1").arg(name));
    const QVariantMap saved = savedSettings();
    if (!saved.contains(name)) {
        MRVKLN_AlertNotification::displayErrorAlert(horriblyWrong(QStringLiteral("the saved settings could not be restored!")));
        return;
    }
    loadSettings(saved.value(name).toMap());
}

void ZoomShiftViewController::saveCurrentSettingsNamed(const QString& typed, bool asDefault)
{
    const QString name = asDefault ? kDefaultSettingName : typed;
    if (name.isEmpty())
        return;
    QVariantMap saved = savedSettings();
    if (saved.contains(name))
        Logger::verbose(QStringLiteral("Overwriting saved setting '%1'").arg(name));
    saved.insert(name, currentSettings());
    setSavedSettings(saved);
}

void ZoomShiftViewController::saveCurrentSettings()
{
    Logger::verbose(QStringLiteral("-[ZoomShiftViewController saveCurrentSettings:]"));
    QPointer<ZoomShiftViewController> self(this);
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
    const QVariantMap options{
        {MRVKLN_NSObjectOpenSave::kMessageTextKey, QStringLiteral("Really Remove Saved Setting '%1'?").arg(name)},
        {MRVKLN_NSObjectOpenSave::kInformativeTextKey, QStringLiteral("(This operation can be undone)")},
        {MRVKLN_NSObjectOpenSave::kAlertStyleKey, MRVKLN_NSObjectOpenSave::kAlertStyleCritical},
        {MRVKLN_NSObjectOpenSave::kButtonsKey, QVariantMap{{QStringLiteral("Cancel"), 0}, {QStringLiteral("Remove"), 1}}},
    };
    QPointer<ZoomShiftViewController> self(this);
    MRVKLN_NSObjectOpenSave::alertPanelWithOptions(this, options, [self, name](QMessageBox*, qint64 answer) {
        if (self && answer == 1)
            self->removeSavedSettingConfirmed(name);
    });
}

void ZoomShiftViewController::removeSavedSettingConfirmed(const QString& name)
{
    auto command = std::make_unique<RemoveSavedSettingCommand>(name, savedSettings());
    if (m_undoStack)
        m_undoStack->push(command.release());   // the stack runs it
    else
        command->redo();
}

// ---- Settings files

bool ZoomShiftViewController::exportSettingsToURL(const QUrl& url)
{
    Logger::verbose(QStringLiteral("got a YES! to save at %1").arg(url.toString()));
    return QAVO_SavedSettings::saveDictionary(currentSettings(), kSettingsFileClass, url);
}

bool ZoomShiftViewController::importSettingsFromURL(const QUrl& url)
{
    const QVariantMap settings = QAVO_SavedSettings::dictForClass(kSettingsFileClass, url, true).value_or(QVariantMap());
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
        Logger::verbose(QStringLiteral("got a YES! to save at %1").arg(url.toString()));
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
    loadSettings(currentSettingsFromDictionary(layer ? layer->imageAdjustments.value_or(QVariantMap()) : QVariantMap()));
}

void ZoomShiftViewController::saveSettingsToTemplate()
{
    templateSaveSettings(currentSettings());
}

void ZoomShiftViewController::removeSettingsFromTemplate()
{
    templateSaveSettings(std::nullopt);
}

void ZoomShiftViewController::templateSaveSettings(const std::optional<QVariantMap>& record)
{
    const auto layer = focusedLayer();
    if (!layer || !layer->saveAdjustmentsToTemplateFile)
        return;
    Logger::verbose(QStringLiteral("-[ZoomShiftViewController templateSaveSettings:] %1").arg(layer->documentURL.toString()));
    const Error error = layer->saveAdjustmentsToTemplateFile(record);
    if (error) {
        Logger::error(error.localizedDescription());
        MRVKLN_AlertNotification::displayErrorAlert(error);
        return;
    }
    Logger::verbose(QStringLiteral("settings saved!"));
}
