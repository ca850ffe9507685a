/*
 * Fills a menu with the named settings stored as one dictionary under a defaults key, and removes
 * such settings with undo. Each time the menu is about to show, its rows are built afresh from the
 * stored dictionary, so nothing is cached between openings. Choosing a row runs a callback from
 * the entries, and a null callback makes the row do nothing. Holding Alt turns the saved names
 * into remove rows. Removal runs separately: a confirmation first, then an undo command that
 * rewrites the dictionary.
 */
#include "SavedSettingsMenu.h"

#include "Defaults.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_NSString.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>

const QString SavedSettingsMenu::kDefaultSettingName = QStringLiteral("Default");
// Both the visible text of a remove row and the test that tells it from a load row when it is
// triggered.
const QString SavedSettingsMenu::kRemoveAlternatePrefix = QStringLiteral("Remove this item → ");

namespace {

constexpr qint64 kHorriblyWrongCode = 734;
const char* const kSavedNameProperty = "savedSettingName";

// A removal, undone by putting the whole dictionary back as it was.
class RemoveSavedSettingCommand : public QUndoCommand
{
public:
    RemoveSavedSettingCommand(const QString& key, const QString& name, QVariantMap before)
        : QUndoCommand(QStringLiteral("Remove '%1'?").arg(name)), m_key(key), m_name(name), m_before(std::move(before))
    {
    }
    void redo() override
    {
        // Reads the dictionary again instead of editing m_before, so settings saved since the
        // snapshot survive a redo.
        QVariantMap saved = SavedSettingsMenu::savedSettings(m_key);
        saved.remove(m_name);
        SavedSettingsMenu::setSavedSettings(m_key, saved);
    }
    void undo() override { SavedSettingsMenu::setSavedSettings(m_key, m_before); }

private:
    QString m_key;
    QString m_name;
    QVariantMap m_before;
};

} // namespace

SavedSettingsMenu::SavedSettingsMenu(const QString& defaultsKey, QMenu* menu, Entries entries, QObject* parent)
    : QObject(parent), m_defaultsKey(defaultsKey), m_menu(menu), m_entries(std::move(entries))
{
    // Without a menu the object stays inert: no filter, no rebuilding.
    if (!m_menu)
        return;
    m_menu->installEventFilter(this);
    connect(m_menu, &QMenu::aboutToShow, this, &SavedSettingsMenu::rebuild);
}

QVariantMap SavedSettingsMenu::savedSettings(const QString& defaultsKey)
{
    return Defaults::standard().objectForKey(defaultsKey).toMap();
}

void SavedSettingsMenu::setSavedSettings(const QString& defaultsKey, const QVariantMap& saved)
{
    Defaults::standard().setObject(defaultsKey, saved);
}

QStringList SavedSettingsMenu::sortedNames(const QVariantMap& saved)
{
    QStringList names = saved.keys();
    // The default has its own row at the top of the menu, so it is left out here and never gets a
    // remove alternate.
    names.removeAll(kDefaultSettingName);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return MRVKLN_NSString::compareCaseInsensitiveNumerical(a, b) < 0;
    });
    return names;
}

void SavedSettingsMenu::rebuild()
{
    if (!m_menu)
        return;
    // clear() deletes the actions the menu owns, so the list of name rows must be emptied with it
    // or it would hold dangling pointers.
    m_menu->clear();
    m_savedNameActions.clear();
    const QVariantMap saved = savedSettings(m_defaultsKey);
    QAction* byDefault = m_menu->addAction(kDefaultSettingName, this, [this] {
        if (m_entries.load)
            m_entries.load(kDefaultSettingName);
    });
    byDefault->setEnabled(saved.contains(kDefaultSettingName));
    m_menu->addSeparator();
    for (const QString& name : sortedNames(saved)) {
        // One entry per name stands for the item and its remove alternate (shown while Alt is held).
        QAction* entry = m_menu->addAction(name);
        entry->setProperty(kSavedNameProperty, name);
        connect(entry, &QAction::triggered, this, [this, entry, name] {
            // The row's text at the moment of triggering decides: "Warm" loads Warm, "Remove this
            // item → Warm" removes it.
            if (entry->text().startsWith(kRemoveAlternatePrefix)) {
                if (m_entries.remove)
                    m_entries.remove(name);
            } else if (m_entries.load) {
                m_entries.load(name);
            }
        });
        m_savedNameActions.append(entry);
    }
    m_menu->addSeparator();
    m_menu->addAction(m_entries.saveTitle, this, [this] {
        if (m_entries.save)
            m_entries.save();
    });
    m_menu->addSeparator();
    m_menu->addAction(m_entries.exportTitle, this, [this] {
        if (m_entries.exportSettings)
            m_entries.exportSettings();
    });
    m_menu->addAction(m_entries.importTitle, this, [this] {
        if (m_entries.importSettings)
            m_entries.importSettings();
    });
    // Alt may already be down when the menu opens, and then no key press would arrive to switch
    // the rows.
    setShowsRemoveAlternates(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
}

void SavedSettingsMenu::setShowsRemoveAlternates(bool shown)
{
    for (QAction* entry : std::as_const(m_savedNameActions)) {
        // Starts from the stored name, not the current text, so a repeated Alt press cannot add
        // the prefix twice.
        const QString name = entry->property(kSavedNameProperty).toString();
        entry->setText(shown ? kRemoveAlternatePrefix + name : name);
    }
}

bool SavedSettingsMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_menu && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Alt)
            setShowsRemoveAlternates(event->type() == QEvent::KeyPress);
    }
    // The key is only observed; the menu still handles it.
    return QObject::eventFilter(watched, event);
}

// The stack is passed as a function so that it is looked up only after the answer. Nothing is
// removed if the receiver has been destroyed by then, or on any answer but 1 (Remove).
void SavedSettingsMenu::confirmRemoval(QObject* receiver, const QString& defaultsKey, const QString& name,
                                       std::function<QUndoStack*()> stack)
{
    using K = MRVKLN_NSObjectOpenSave;
    const QVariantMap options{
        {K::kMessageTextKey, QStringLiteral("Really Remove Saved Setting '%1'?").arg(name)},
        {K::kInformativeTextKey, QStringLiteral("(This operation can be undone)")},
        {K::kAlertStyleKey, K::kAlertStyleCritical},
        {K::kButtonsKey, QVariantMap{{QStringLiteral("Cancel"), 0}, {QStringLiteral("Remove"), 1}}},
    };
    QPointer<QObject> alive(receiver);
    K::alertPanelWithOptions(receiver, options, [alive, defaultsKey, name, stack](QMessageBox*, qint64 answer) {
        if (alive && answer == 1)
            removeSavedSetting(defaultsKey, name, stack ? stack() : nullptr);
    });
}

void SavedSettingsMenu::removeSavedSetting(const QString& defaultsKey, const QString& name, QUndoStack* stack)
{
    // The snapshot for undo must be taken before the command first runs.
    auto command = std::make_unique<RemoveSavedSettingCommand>(defaultsKey, name, savedSettings(defaultsKey));
    // push() takes ownership and calls redo() at once, so calling it here too would run the
    // removal twice. Without a stack the command runs once and is discarded, leaving no undo.
    if (stack)
        stack->push(command.release());   // the stack runs it
    else
        command->redo();
}

Error SavedSettingsMenu::horriblyWrong(const QString& what)
{
    return Error(Error::kCocoaDomain, kHorriblyWrongCode, QStringLiteral("Something has gone horribly wrong ... %1").arg(what));
}
