#pragma once

#include "Error.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class QAction;
class QMenu;
class QUndoStack;
class QWidget;

// The menu of named saved settings that the photo editors share: "Default", the other names in
// natural order (each turning into "Remove this item → <name>" while Alt is held), then saving,
// exporting and importing. The settings live in the user defaults as one dictionary from name to
// setting, under the editor's key. The menu is built afresh each time it opens.
class SavedSettingsMenu : public QObject
{
    Q_OBJECT
public:
    static const QString kDefaultSettingName;    // "Default"
    static const QString kRemoveAlternatePrefix; // "Remove this item → "

    struct Entries
    {
        QString saveTitle;
        QString exportTitle;
        QString importTitle;
        std::function<void(const QString& name)> load;
        std::function<void(const QString& name)> remove;
        std::function<void()> save;
        std::function<void()> exportSettings;
        std::function<void()> importSettings;
    };

    // Builds `menu` before it shows; both belong to the caller.
    SavedSettingsMenu(const QString& defaultsKey, QMenu* menu, Entries entries, QObject* parent = nullptr);

    void rebuild();
    void setShowsRemoveAlternates(bool shown);

    static QVariantMap savedSettings(const QString& defaultsKey);
    static void setSavedSettings(const QString& defaultsKey, const QVariantMap& saved);
    // The names other than "Default", in natural order ("Setting 1, setting 2, Setting 10").
    static QStringList sortedNames(const QVariantMap& saved);
    // Asks before removing; on "Remove" the removal goes on the stack (done at once without one).
    static void confirmRemoval(QObject* receiver, const QString& defaultsKey, const QString& name,
                               std::function<QUndoStack*()> stack);
    static void removeSavedSetting(const QString& defaultsKey, const QString& name, QUndoStack* stack);
    // The "Something has gone horribly wrong ..." error of code 734.
    static Error horriblyWrong(const QString& what);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_defaultsKey;
    QMenu* m_menu;
    Entries m_entries;
    QList<QAction*> m_savedNameActions;
};
