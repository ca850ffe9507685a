#pragma once

#include "PopoverHostedViewController.h"

#include "QAVO_ImageURL.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

class QCheckBox;
class QGroupBox;
#include <QMessageBox>
#include <QPointer>
class QRadioButton;

// The popover that chooses which parts of a photo's settings (zoom/shift/rotate, image adjustments,
// chroma key, chroma-key override areas) go to the marked or to all photos, and the operation that
// writes them into each photo's settings record. Main thread only.
class ApplyImageSettings : public PopoverHostedViewController
{
    Q_OBJECT
    Q_PROPERTY(bool useDefault READ useDefault WRITE setUseDefault NOTIFY titleBoxChanged)
    Q_PROPERTY(QString titleBox READ titleBox NOTIFY titleBoxChanged)
public:
    // Keys of the settings record that the parts cover.
    static const QString kCropKey;             // "crop"
    static const QString kRotationKey;         // "rotation"
    static const QString kFiltersKey;          // "filters"
    static const QString kCKSettingsKey;       // "CKSettings"
    static const QString kCKZorvantaKey;       // "CKZorvanta"
    static const QString kInputMaskingMapKey;  // "inputMaskingMap"
    // The entry of a saved settings collection that is the default set.
    static const QString kDefaultSetKey;       // "Default"

    Q_INVOKABLE explicit ApplyImageSettings(QWidget* parent = nullptr);
    ~ApplyImageSettings() override;

    bool useDefault() const { return m_useDefault; }
    void setUseDefault(bool useDefault);
    bool applyToAll() const { return m_applyToAll; }
    // Switching to the marked photos while none are marked is refused with an alert, after which
    // "all" is chosen again.
    void setApplyToAll(bool applyToAll);
    bool canSelectMarked() const { return m_canSelectMarked; }
    void setCanSelectMarked(bool can);
    bool applyZoomShiftRotate() const { return m_applyZoomShiftRotate; }
    void setApplyZoomShiftRotate(bool apply);
    bool applyImagefilters() const { return m_applyImagefilters; }
    void setApplyImagefilters(bool apply);
    bool applyChromaKey() const { return m_applyChromaKey; }
    // Switching the chroma key on switches its override areas on too.
    void setApplyChromaKey(bool apply);
    bool applyChromaKeyOverrides() const { return m_applyChromaKeyOverrides; }
    void setApplyChromaKeyOverrides(bool apply);

    virtual QString titleBox() const;

    // The alert of a refused switch to the marked photos, while it is open.
    QMessageBox* alertNoMarkedImages() const { return m_alert; }

    // Closes the popover; a sender whose "tag" property is 0 cancels.
    void applySettings(QObject* sender);

    // ---- The operation
    // The entry "Default" of a saved settings collection; empty when there is none.
    static QVariantMap defaultSetOf(const QVariant& savedSettings);
    // What the chosen parts take from the source: the two default sets (chroma key over zoom/shift)
    // or the current photo's record.
    QVariantMap settingsToApply(const QVariantMap& currentSettings, const QVariantMap& defaultZSRF,
                                const QVariantMap& defaultCK) const;
    // Writes the settings into each photo's record, replacing the same keys; nothing when empty.
    // Answers how many records were written; a photo that cannot be written is logged and skipped.
    static int applySettingsToItems(const QVariantMap& settings, const QList<QAVO_ImageURL*>& items);

    // Shows the popover on `host` and applies the chosen settings to `marked`, or to `available`
    // when "all" is chosen. The photos are held until the popover has closed.
    struct Sources
    {
        QVariantMap currentSettings;
        QVariantMap defaultZSRF;
        QVariantMap defaultCK;
        QList<QAVO_ImageURLPtr> marked;
        QList<QAVO_ImageURLPtr> available;
    };
    static void applyImageSettingsIsDefault(QWidget* host, bool isDefault, const Sources& sources);

Q_SIGNALS:
    void titleBoxChanged();
    void choicesChanged();

protected:
    void viewDidLoad() override;
    // Removes "inputMaskingMap" from both chroma-key dictionaries when either holds entries.
    static void dropOverrideAreas(QVariantMap& record);
    void syncControls();

    QGroupBox* m_box = nullptr;
    QRadioButton* m_marked = nullptr;
    QRadioButton* m_all = nullptr;
    QCheckBox* m_zoomShiftRotate = nullptr;
    QCheckBox* m_filters = nullptr;
    QCheckBox* m_chromaKey = nullptr;
    QCheckBox* m_overrides = nullptr;

private:
    bool m_useDefault = false;
    bool m_applyToAll = false;
    bool m_canSelectMarked = false;
    bool m_applyZoomShiftRotate = false;
    bool m_applyImagefilters = false;
    bool m_applyChromaKey = false;
    bool m_applyChromaKeyOverrides = false;
    QPointer<QMessageBox> m_alert;
};

// The same popover for removing settings, with "remove everything" on top, and the confirmed
// removal from each photo's record.
class RemoveImageSettings : public ApplyImageSettings
{
    Q_OBJECT
public:
    // Posted (object: the file's path) for every photo whose record was changed here.
    static const QString kDidUpdateFileXMPNotification;   // "com.vantorel.qavo.didUpdate.fileXMP"

    Q_INVOKABLE explicit RemoveImageSettings(QWidget* parent = nullptr);
    ~RemoveImageSettings() override;

    bool removeAllSettings() const { return m_removeAllSettings; }
    void setRemoveAllSettings(bool removeAll);

    QString titleBox() const override;

    // The confirmation alert's message and informative text for `count` photos.
    QString confirmationMessage(qsizetype count) const;
    QString confirmationInformativeText() const;
    // Asks on `window` (critical: "REMOVE" or "Cancel") and removes the chosen settings on "REMOVE".
    // The photos are held until the answer.
    QMessageBox* confirmRemoval(QWidget* window, const QList<QAVO_ImageURLPtr>& targets);
    // Removes the chosen settings now (all three parts remove the whole record) and answers how many
    // records were written; a photo that cannot be written is logged and skipped.
    int removeSettingsFromItems(const QList<QAVO_ImageURL*>& targets);
    // The record without the chosen parts, nested dictionaries included.
    QVariantMap recordWithoutChosenParts(const QVariantMap& record) const;

    // Shows the popover on `host`, then the confirmation on the host's window.
    static void removeImageSettings(QWidget* host, const QList<QAVO_ImageURLPtr>& marked,
                                    const QList<QAVO_ImageURLPtr>& available);

protected:
    void viewDidLoad() override;

private:
    QCheckBox* m_removeAll = nullptr;
    bool m_removeAllSettings = false;
};
