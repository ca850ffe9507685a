#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class CIFilter;

// The "Effects" tab: the settings of the two looks the sepia filter renders (the old-time photo
// and the sepia effect), with their resets, a zero ("identity") button per setting, the presets,
// and the filter and photo-effect editors as popovers. Main thread only.
class QAVO_prefsEffects : public QWidget
{
    Q_OBJECT
public:
    static const QString kFilterName;   // "OldTimeSepia"

    Q_INVOKABLE explicit QAVO_prefsEffects(QWidget* parent = nullptr);

    // The reset values, which are also the filter's defaults and the registered values.
    static void resetDefaults();        // old-time R, G, B and EV
    static void resetDefaultsSepia();   // sepia R, G, B
    // 0, the filter's identity value, for that one setting.
    static void setIdentityValueForSetting(const QString& key);
    // A key beginning with "prefOldTime" answers itself (controls pass a setting's name on through
    // it); any other key answers the widget's property of that name.
    QVariant valueForKey(const QString& key) const;
    // {"qavo.effects.presets": {"OldTime": {"preset1": {...}, "tobrin": {...}}}}
    static QVariantMap presets();
    // Writes the four old-time settings of the named preset; an unknown name changes nothing.
    static void applyPreset(const QString& name);

    // The sepia filter loaded with the stored settings of the variant (0 old-time photo, 1 sepia
    // with no share of the original, others the filter's defaults); none without the plug-in.
    static std::shared_ptr<CIFilter> filterForVariant(qint64 variant);
    // The image-filter editor on that filter, next to the sender (or the tab).
    void showFilterEditor(QWidget* sender);
    void showFilterEditor(QWidget* sender, std::shared_ptr<CIFilter> filter);
    void showPhotoEffectsEditor(QWidget* sender);
};
