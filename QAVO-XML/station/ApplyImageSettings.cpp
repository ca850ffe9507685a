/*
 * Lets the user choose which parts of a photo's settings record to copy to other photos, or to
 * remove from them, and then does it. Both popovers keep their choices as flags; the flag setters
 * emit choicesChanged, from which syncControls() refreshes the widgets. When a popover closes
 * without a cancel, the close block reads the flags: applying builds one settings map and merges
 * it into each target's record, while removing first asks for confirmation and then strips or
 * drops each record. Photos travel as held pointers until that work is done, and a failed write is
 * logged without stopping the rest.
 */
#include "ApplyImageSettings.h"

#include "Logger.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "NSURL_QAVOXMP.h"
#include "NotificationCenter.h"
#include "QAVO_ImageURL.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using OpenSave = MRVKLN_NSObjectOpenSave;

const QString ApplyImageSettings::kCropKey = QStringLiteral("crop");
const QString ApplyImageSettings::kRotationKey = QStringLiteral("rotation");
const QString ApplyImageSettings::kFiltersKey = QStringLiteral("filters");
const QString ApplyImageSettings::kCKSettingsKey = QStringLiteral("CKSettings");
const QString ApplyImageSettings::kCKZorvantaKey = QStringLiteral("CKZorvanta");
// Unlike the keys above, this one is looked up inside the two chroma-key maps, not at the top
// level of a record.
const QString ApplyImageSettings::kInputMaskingMapKey = QStringLiteral("inputMaskingMap");
const QString ApplyImageSettings::kDefaultSetKey = QStringLiteral("Default");
const QString RemoveImageSettings::kDidUpdateFileXMPNotification = QStringLiteral("com.vantorel.qavo.didUpdate.fileXMP");

namespace {

// A button that closes the editor; tag 0 cancels.
QPushButton* closingButton(const QString& title, int tag, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    // The tag is read back in two places: cancels() decides from it whether closing counts as a
    // cancel, and the RemoveImageSettings constructor finds the confirm button by its value 1.
    button->setProperty("tag", tag);
    return button;
}

QList<QAVO_ImageURL*> rawSettingsItems(const QList<QAVO_ImageURLPtr>& items)
{
    // Null entries are dropped here because the write loops dereference each item unchecked. The
    // raw pointers own nothing, so the list passed in has to outlive their use.
    QList<QAVO_ImageURL*> raw;
    for (const QAVO_ImageURLPtr& item : items)
        if (item)
            raw.append(item.get());
    return raw;
}

bool cancels(QObject* sender)
{
    // A null sender or one without a tag counts as confirming, because toInt() alone would turn a
    // missing tag into 0 and so into a cancel.
    const QVariant tag = sender ? sender->property("tag") : QVariant();
    return tag.isValid() && tag.toInt() == 0;
}

bool holdsEntries(const QVariantMap& record, const QString& key)
{
    // A missing key or a value that is not a map converts to an empty map, so both answer false.
    return !record.value(key).toMap().isEmpty();
}

void logWriteFailure(const QAVO_ImageURL* item, const Error& error)
{
    Logger::error(QStringLiteral("Image settings not written to %1: %2")
                      .arg(Logger::escaped(item->URL().toLocalFile()), Logger::escaped(error.localizedDescription())));
}

} // namespace

// ---- ApplyImageSettings

ApplyImageSettings::ApplyImageSettings(QWidget* parent) : PopoverHostedViewController(parent)
{
    auto* column = new QVBoxLayout(this);
    m_box = new QGroupBox(this);
    auto* boxColumn = new QVBoxLayout(m_box);
    auto* targets = new QHBoxLayout;
    m_marked = new QRadioButton(tr("Marked Images"), m_box);
    m_all = new QRadioButton(tr("All Images"), m_box);
    targets->addWidget(m_marked);
    targets->addWidget(m_all);
    boxColumn->addLayout(targets);
    m_zoomShiftRotate = new QCheckBox(tr("Zoom, Shift and Rotate"), m_box);
    m_filters = new QCheckBox(tr("Image Adjustments"), m_box);
    m_chromaKey = new QCheckBox(tr("CK Settings"), m_box);
    m_overrides = new QCheckBox(tr("CK Override Areas"), m_box);
    for (QCheckBox* box : {m_zoomShiftRotate, m_filters, m_chromaKey, m_overrides})
        boxColumn->addWidget(box);
    column->addWidget(m_box);

    auto* buttons = new QHBoxLayout;
    QPushButton* cancel = closingButton(tr("Cancel"), 0, this);
    QPushButton* apply = closingButton(tr("Apply"), 1, this);
    apply->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, [this, cancel] { applySettings(cancel); });
    connect(apply, &QPushButton::clicked, this, [this, apply] { applySettings(apply); });
    // One connection serves both radio buttons: they share a parent and are therefore exclusive,
    // so choosing "Marked Images" switches m_all off and arrives here as false.
    connect(m_all, &QRadioButton::toggled, this, [this](bool on) { setApplyToAll(on); });
    connect(m_zoomShiftRotate, &QCheckBox::toggled, this, &ApplyImageSettings::setApplyZoomShiftRotate);
    connect(m_filters, &QCheckBox::toggled, this, &ApplyImageSettings::setApplyImagefilters);
    connect(m_chromaKey, &QCheckBox::toggled, this, &ApplyImageSettings::setApplyChromaKey);
    connect(m_overrides, &QCheckBox::toggled, this, &ApplyImageSettings::setApplyChromaKeyOverrides);
    // titleBox() is virtual and is called when the signal fires, so a subclass's title is used
    // once that subclass has been constructed.
    connect(this, &ApplyImageSettings::titleBoxChanged, this, [this] { m_box->setTitle(titleBox()); });
    connect(this, &ApplyImageSettings::choicesChanged, this, &ApplyImageSettings::syncControls);
    m_box->setTitle(titleBox());
    syncControls();
}

ApplyImageSettings::~ApplyImageSettings() = default;

void ApplyImageSettings::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    // These three calls give the popover its starting choice; the last one also turns the override
    // areas on, so all four boxes end up checked.
    setApplyZoomShiftRotate(true);
    setApplyImagefilters(true);
    setApplyChromaKey(true);
}

void ApplyImageSettings::setUseDefault(bool useDefault)
{
    if (m_useDefault == useDefault)
        return;
    m_useDefault = useDefault;
    Q_EMIT titleBoxChanged();
}

void ApplyImageSettings::setApplyToAll(bool applyToAll)
{
    if (m_applyToAll != applyToAll) {
        m_applyToAll = applyToAll;
        Q_EMIT choicesChanged();
    }
    // This test also runs when the value did not change: passing false while no marked photos can
    // be chosen raises the alert even if m_applyToAll was false already. Callers therefore set
    // canSelectMarked first. An alert that is still open is not doubled.
    if (applyToAll || m_canSelectMarked || m_alert)
        return;
    // Until the alert is answered m_applyToAll stays false; OK then switches it back to true. The
    // QPointer covers an editor destroyed before the answer arrives.
    m_alert = OpenSave::alertPanelWithOptions(
        this,
        {{OpenSave::kMessageTextKey, QStringLiteral("LOL!")},
         {OpenSave::kInformativeTextKey, QStringLiteral("There are no marked images")},
         {OpenSave::kAlertStyleKey, OpenSave::kAlertStyleCritical},
         {OpenSave::kButtonsKey, QVariantMap{{QStringLiteral("OK"), 1}}}},
        [self = QPointer<ApplyImageSettings>(this)](QMessageBox*, qint64 response) {
            if (self && response == 1)
                self->setApplyToAll(true);
        });
}

void ApplyImageSettings::setCanSelectMarked(bool can)
{
    m_canSelectMarked = can;
    Q_EMIT choicesChanged();
}

void ApplyImageSettings::setApplyZoomShiftRotate(bool apply)
{
    m_applyZoomShiftRotate = apply;
    Q_EMIT choicesChanged();
}

void ApplyImageSettings::setApplyImagefilters(bool apply)
{
    m_applyImagefilters = apply;
    Q_EMIT choicesChanged();
}

void ApplyImageSettings::setApplyChromaKey(bool apply)
{
    m_applyChromaKey = apply;
    // This works in one direction: switching the chroma key off leaves the override flag as it
    // was. RemoveImageSettings uses that combination to remove the override areas alone.
    if (apply)
        m_applyChromaKeyOverrides = true;
    Q_EMIT choicesChanged();
}

void ApplyImageSettings::setApplyChromaKeyOverrides(bool apply)
{
    m_applyChromaKeyOverrides = apply;
    Q_EMIT choicesChanged();
}

QString ApplyImageSettings::titleBox() const
{
    return (m_useDefault ? QStringLiteral("Apply Default Settings\u2026") : QStringLiteral("Apply Current Settings\u2026"))
           + QString(19, u' ') + QStringLiteral("to\u2026");
}

void ApplyImageSettings::syncControls()
{
    // Without the blockers each setChecked() that changes a box would emit toggled, call the
    // matching setter and re-enter this method while the remaining controls still show old values.
    const QSignalBlocker b1(m_marked), b2(m_all), b3(m_zoomShiftRotate), b4(m_filters), b5(m_chromaKey), b6(m_overrides);
    m_all->setChecked(m_applyToAll);
    // Both radio buttons are set because Qt keeps the checked button of an exclusive pair checked
    // until the other is chosen; checking m_marked is what releases m_all.
    m_marked->setChecked(!m_applyToAll);
    m_zoomShiftRotate->setChecked(m_applyZoomShiftRotate);
    m_filters->setChecked(m_applyImagefilters);
    m_chromaKey->setChecked(m_applyChromaKey);
    m_overrides->setChecked(m_applyChromaKeyOverrides);
}

void ApplyImageSettings::applySettings(QObject* sender)
{
    // The cancel flag has to be in place before the popover closes, since the close blocks test
    // didCancel() before doing their work.
    setDidCancel(cancels(sender));
    closePopover();
}

QVariantMap ApplyImageSettings::defaultSetOf(const QVariant& savedSettings)
{
    // Each toMap() gives an empty map for a value of another type, so an invalid or foreign
    // variant yields an empty set without a separate check.
    return savedSettings.toMap().value(kDefaultSetKey).toMap();
}

void ApplyImageSettings::dropOverrideAreas(QVariantMap& record)
{
    if (!holdsEntries(record, kCKZorvantaKey) && !holdsEntries(record, kCKSettingsKey))
        return;
    for (const QString& key : {kCKZorvantaKey, kCKSettingsKey}) {
        // Inserting without this check would add an empty map under a key the record never had.
        if (!record.contains(key))
            continue;
        // toMap() returns a copy, so the trimmed map must be inserted again to take effect. For
        // example, CKSettings {a, inputMaskingMap} becomes CKSettings {a}.
        QVariantMap settings = record.value(key).toMap();
        settings.remove(kInputMaskingMapKey);
        record.insert(key, settings);
    }
}

QVariantMap ApplyImageSettings::settingsToApply(const QVariantMap& currentSettings, const QVariantMap& defaultZSRF,
                                                const QVariantMap& defaultCK) const
{
    QVariantMap settings;
    if (m_useDefault) {
        settings = defaultZSRF;
        // On a shared key the chroma-key default replaces the value from the zoom/shift default,
        // because the map inserted later wins.
        settings.insert(defaultCK);
    } else {
        settings = currentSettings;
    }
    // The choices work by taking keys away from the full source, so entries that belong to none of
    // the parts pass through. With defaults {crop, filters} and {CKSettings} and the image
    // adjustments switched off, the result is {crop, CKSettings}.
    if (!m_applyImagefilters)
        settings.remove(kFiltersKey);
    if (!m_applyZoomShiftRotate) {
        settings.remove(kCropKey);
        settings.remove(kRotationKey);
    }
    if (!m_applyChromaKey) {
        settings.remove(kCKSettingsKey);
        settings.remove(kCKZorvantaKey);
    } else if (!m_applyChromaKeyOverrides) {
        // Reached when the chroma key is kept but its override areas are not: the two maps stay
        // and lose just their masking entry.
        dropOverrideAreas(settings);
    }
    return settings;
}

int ApplyImageSettings::applySettingsToItems(const QVariantMap& settings, const QList<QAVO_ImageURL*>& items)
{
    if (settings.isEmpty())
        return 0;
    int written = 0;
    for (QAVO_ImageURL* item : items) {
        Error error;
        // The merge is at the top level: a key in the settings replaces the photo's whole value,
        // nested map included, and the record's other keys survive. A record {crop: 1, rotation:
        // 2} given {crop: 5} becomes {crop: 5, rotation: 2}.
        if (NSURL_QAVOXMP::updateQavoXMP(item->URL(), [&settings](QVariantMap& record) { record.insert(settings); },
                                         true, &error))
            ++written;
        else
            logWriteFailure(item, error);
    }
    return written;
}

void ApplyImageSettings::applyImageSettingsIsDefault(QWidget* host, bool isDefault, const Sources& sources)
{
    // The first block borrows sources by reference and so must run before this function returns.
    // The second one copies it, which keeps the photos and the settings maps alive until the
    // popover closes.
    PopoverHostedViewController::showPopoverForHostingView<ApplyImageSettings>(
        host,
        [isDefault, &sources](ApplyImageSettings* editor) {
            editor->setBehavior(Behavior::Semitransient);
            editor->setPreferredEdge(MaxYEdge);
            editor->setUseDefault(isDefault);
            // This must come before setApplyToAll(): with marked photos the next call passes
            // false, and while canSelectMarked is still false that would raise the alert about
            // missing marked images.
            editor->setCanSelectMarked(!sources.marked.isEmpty());
            editor->setApplyToAll(sources.marked.isEmpty());
        },
        [sources](ApplyImageSettings* editor) {
            if (editor->didCancel())
                return;
            const QVariantMap settings = editor->settingsToApply(sources.currentSettings, sources.defaultZSRF,
                                                                 sources.defaultCK);
            // The choice of targets is read at closing time, so it reflects the last state of the
            // radio buttons.
            applySettingsToItems(settings, rawSettingsItems(editor->applyToAll() ? sources.available : sources.marked));
        });
}

// ---- RemoveImageSettings

RemoveImageSettings::RemoveImageSettings(QWidget* parent) : ApplyImageSettings(parent)
{
    m_removeAll = new QCheckBox(tr("All Settings"), m_box);
    // Index 0 of the box layout is the row with the radio buttons, so the new box lands directly
    // below it and above the part boxes.
    static_cast<QVBoxLayout*>(m_box->layout())->insertWidget(1, m_removeAll);
    connect(m_removeAll, &QCheckBox::toggled, this, &RemoveImageSettings::setRemoveAllSettings);
    // The base constructor connected syncControls() to this signal earlier, so the part boxes are
    // up to date before they are enabled or disabled here. Disabling leaves their flags untouched,
    // and clearing "All Settings" brings the earlier selection back into use.
    connect(this, &ApplyImageSettings::choicesChanged, this, [this] {
        const QSignalBlocker blocker(m_removeAll);
        m_removeAll->setChecked(m_removeAllSettings);
        for (QCheckBox* part : {m_zoomShiftRotate, m_filters, m_chromaKey, m_overrides})
            part->setEnabled(!m_removeAllSettings);
    });
    // The base constructor could reach only its own titleBox(), as virtual calls do not go to a
    // subclass still under construction, so the title is set again here.
    m_box->setTitle(titleBox());
    // Matching tag 1 leaves Cancel alone, and a button without a tag reads as 0 and is skipped
    // too.
    for (QPushButton* button : findChildren<QPushButton*>())
        if (button->property("tag").toInt() == 1)
            button->setText(tr("Remove"));
}

RemoveImageSettings::~RemoveImageSettings() = default;

void RemoveImageSettings::viewDidLoad()
{
    ApplyImageSettings::viewDidLoad();
    m_box->setTitle(titleBox());
}

void RemoveImageSettings::setRemoveAllSettings(bool removeAll)
{
    m_removeAllSettings = removeAll;
    Q_EMIT choicesChanged();
}

QString RemoveImageSettings::titleBox() const
{
    return QStringLiteral("Remove Settings\u2026") + QString(30, u' ') + QStringLiteral("from\u2026");
}

QString RemoveImageSettings::confirmationMessage(qsizetype count) const
{
    return QStringLiteral("Really Remove Custom Settings from %1 items?").arg(count);
}

QString RemoveImageSettings::confirmationInformativeText() const
{
    QString text;
    if (m_removeAllSettings) {
        text = QStringLiteral("All image adjustments and Zoom/Shift/Rotate and CK Settings will be deleted from these images.");
    } else {
        // The chroma key includes its override areas, so those are named only when the chroma key
        // itself is not chosen. With zoom and override areas chosen the list reads "Zoom, Shift
        // and Rotate", a comma and line break, then "CK Override Areas".
        QStringList parts;
        if (applyZoomShiftRotate())
            parts.append(QStringLiteral("Zoom, Shift and Rotate"));
        if (applyImagefilters())
            parts.append(QStringLiteral("Image Adjustments"));
        if (applyChromaKey())
            parts.append(QStringLiteral("CK Settings"));
        else if (applyChromaKeyOverrides())
            parts.append(QStringLiteral("CK Override Areas"));
        text = QStringLiteral("These settings will be deleted:\n\n") + parts.join(QStringLiteral(",\n"));
    }
    return text + QStringLiteral("\n\n(This operation CANNOT be undone)");
}

QMessageBox* RemoveImageSettings::confirmRemoval(QWidget* window, const QList<QAVO_ImageURLPtr>& targets)
{
    QVariantMap options{{OpenSave::kMessageTextKey, confirmationMessage(targets.size())},
                        {OpenSave::kInformativeTextKey, confirmationInformativeText()},
                        {OpenSave::kAlertStyleKey, OpenSave::kAlertStyleCritical},
                        {OpenSave::kButtonsKey, QVariantMap{{QStringLiteral("REMOVE"), 1}, {QStringLiteral("Cancel"), 0}}}};
    // Without a window the key is left out altogether rather than passed as a null pointer.
    if (window)
        options.insert(OpenSave::kWindowKey, QVariant::fromValue<QWidget*>(window));
    // The answer may come after the editor is gone: the choices travel with the reply.
    auto chosen = std::make_shared<RemoveImageSettings>();
    // The copy is an editor that is never shown and serves as a holder for the flags. The order
    // matters: setApplyChromaKey(true) also turns the override flag on, so the real override value
    // is written after it. The choice between all and marked is not copied, since targets already
    // reflects it.
    chosen->setApplyZoomShiftRotate(applyZoomShiftRotate());
    chosen->setApplyImagefilters(applyImagefilters());
    chosen->setApplyChromaKey(applyChromaKey());
    chosen->setApplyChromaKeyOverrides(applyChromaKeyOverrides());
    chosen->setRemoveAllSettings(removeAllSettings());
    // The reply owns both the copied choices and the photo list, so they last as long as it does.
    // A response other than 1 leaves the photos untouched.
    return OpenSave::alertPanelWithOptions(nullptr, options, [chosen, targets](QMessageBox*, qint64 response) {
        if (response == 1)
            chosen->removeSettingsFromItems(rawSettingsItems(targets));
    });
}

QVariantMap RemoveImageSettings::recordWithoutChosenParts(const QVariantMap& record) const
{
    QVariantMap result = record;
    QStringList parts;
    if (applyImagefilters())
        parts.append(kFiltersKey);
    if (applyZoomShiftRotate())
        parts += {kCropKey, kRotationKey};
    // This pass goes one level deep and looks for the filter, crop and rotation keys. With
    // zoom/shift/rotate alone chosen, {crop, Default: {crop, filters}} loses the inner crop here
    // and the outer one below, leaving {Default: {filters}}.
    for (auto it = result.begin(); it != result.end(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantMap || it.value().toMap().isEmpty())
            continue;
        QVariantMap nested = it.value().toMap();
        for (const QString& key : parts)
            nested.remove(key);
        // Assigning through the iterator changes a value but adds or removes no key, so the loop
        // can go on safely; the top-level keys are removed after it has ended.
        it.value() = nested;
    }
    for (const QString& key : parts)
        result.remove(key);
    // Removing both chroma-key maps takes their masking entries along, which is why the override
    // flag matters only in the other branch.
    if (applyChromaKey()) {
        result.remove(kCKSettingsKey);
        result.remove(kCKZorvantaKey);
    } else if (applyChromaKeyOverrides()) {
        dropOverrideAreas(result);
    }
    return result;
}

int RemoveImageSettings::removeSettingsFromItems(const QList<QAVO_ImageURL*>& targets)
{
    // Choosing the three parts one by one is treated as "All Settings", so entries outside those
    // parts go as well. The override flag is not asked, because the chroma key covers it.
    if (!m_removeAllSettings && applyZoomShiftRotate() && applyImagefilters() && applyChromaKey())
        setRemoveAllSettings(true);
    int written = 0;
    for (QAVO_ImageURL* item : targets) {
        Error error;
        // Removing everything hands over no record at all, while a partial removal edits the
        // existing record and keeps the rest.
        const bool ok = m_removeAllSettings
                            ? NSURL_QAVOXMP::setQavoXMP(item->URL(), std::nullopt, &error)
                            : NSURL_QAVOXMP::updateQavoXMP(
                                  item->URL(), [this](QVariantMap& record) { record = recordWithoutChosenParts(record); },
                                  true, &error);
        if (!ok) {
            logWriteFailure(item, error);
            continue;
        }
        ++written;
        // Posted after a successful write only, so listeners do not hear about photos whose record
        // could not be changed.
        NotificationCenter::defaultCenter().post(kDidUpdateFileXMPNotification, item->URL().toLocalFile());
    }
    return written;
}

void RemoveImageSettings::removeImageSettings(QWidget* host, const QList<QAVO_ImageURLPtr>& marked,
                                              const QList<QAVO_ImageURLPtr>& available)
{
    PopoverHostedViewController::showPopoverForHostingView<RemoveImageSettings>(
        host,
        [&marked](RemoveImageSettings* editor) {
            editor->setBehavior(Behavior::Semitransient);
            editor->setPreferredEdge(MaxYEdge);
            editor->setRemoveAllSettings(true);
            // Set before setApplyToAll() for the same reason as in applyImageSettingsIsDefault():
            // otherwise the switch to the marked photos would raise the alert.
            editor->setCanSelectMarked(!marked.isEmpty());
            editor->setApplyToAll(marked.isEmpty());
        },
        [marked, available, window = QPointer<QWidget>(host ? host->window() : nullptr)](RemoveImageSettings* editor) {
            if (editor->didCancel())
                return;
            // The window is tracked by a QPointer and may have become null by now; the
            // confirmation is then asked without one.
            editor->confirmRemoval(window, editor->applyToAll() ? available : marked);
        });
}
