#pragma once

#include "ImageFilterEditor.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>

class QListWidget;

// One photo effect of the effect list: its name as outputs know it, the name shown, and whether
// the station offers it. Switching it stores the flag in "PhotoEffectIsEnabled".
class QAVO_PhotoEffect
{
public:
    static const QString kPhotoEffectIsEnabledKey;   // "PhotoEffectIsEnabled"
    static const QString kSeparatorName;             // "–", a single en dash
    static const QString kSeparatorDisplayName;      // sixteen em dashes

    QString name() const { return m_name; }
    // "none" and the separator get their own display names and are required.
    void setName(const QString& name);
    QString displayName() const;
    void setDisplayName(const QString& displayName);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // The flag as the settings hold it, without writing it again.
    void restoreEnabled(bool enabled) { m_enabled = enabled; }
    bool isRequired() const { return m_isRequired; }
    void setIsRequired(bool required) { m_isRequired = required; }
    QString description() const { return displayName(); }
    // A new effect with the same display name, name and enabled flag.
    std::shared_ptr<QAVO_PhotoEffect> copy() const;

private:
    QString m_name;
    mutable QMutex m_displayNameMutex;
    QString m_displayName;
    bool m_enabled = true;
    bool m_isRequired = false;
};

// The effects that outputs can apply, each switched on or off for the station, with the selected
// one previewed on the sample photo.
class PhotoEffectEditor : public ImageFilterEditor
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit PhotoEffectEditor(QWidget* parent = nullptr);
    ~PhotoEffectEditor() override;

    QStringList supportedPhotoEffects() const { return m_supportedPhotoEffects; }
    // Builds the list shown: display names, special names, enabled flags from the settings.
    void setSupportedPhotoEffects(const QStringList& names);
    const QList<std::shared_ptr<QAVO_PhotoEffect>>& availablePhotoEffects() const { return m_availablePhotoEffects; }
    // The first selected effect's first filter becomes the edited filter.
    void setPhotoEffect(const QStringList& selectedNames);
    QListWidget* listView() const { return m_list; }

private:
    void fillList();

    QStringList m_supportedPhotoEffects;
    QList<std::shared_ptr<QAVO_PhotoEffect>> m_availablePhotoEffects;
    QListWidget* m_list = nullptr;
};
