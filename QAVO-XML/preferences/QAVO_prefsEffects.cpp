/*
 * Edits the stored numbers behind two looks of one image filter and opens popover editors to
 * preview them. The spin boxes are bound to the stored defaults, and the reset, zero and preset
 * buttons write only those defaults, never the fields. A preview builds a fresh filter from the
 * defaults at the moment of the click, choosing the look by the "tag" property on the button. The
 * setting tables near the top drive the rows, the resets and the filter inputs alike, so their
 * order and keys matter to all three.
 */
#include "QAVO_prefsEffects.h"

#include "ImageFilterEditor.h"
#include "PhotoEffectEditor.h"

#include "MRVKLN_binding.h"

#include "CIFilter.h"
#include "Defaults.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

const QString QAVO_prefsEffects::kFilterName = QStringLiteral("OldTimeSepia");

namespace {

// One stored number: its key is both the name in the defaults and the object name of its field,
// and reset is the value the Reset button writes.
struct Setting
{
    const char* key;
    const char* label;
    double reset;
};
// Order counts: filterForVariant pairs the first three entries with the colour inputs by index and
// takes the fourth as the share of the original.
constexpr Setting kOldTime[] = {{"prefOldTimeR", "Red", 0.43}, {"prefOldTimeG", "Green", -0.09},
                                {"prefOldTimeB", "Blue", -0.31}, {"prefOldTimeEV", "Original", 0.2}};
constexpr Setting kSepia[] = {{"prefOldTimeSepiaR", "Red", 0.43}, {"prefOldTimeSepiaG", "Green", -0.09},
                              {"prefOldTimeSepiaB", "Blue", -0.31}};
// Red, green, blue, in the same order as the first three entries of both setting tables.
const char* const kAdjustInputs[] = {"inputAdjustRed", "inputAdjustGreen", "inputAdjustBlue"};
const QString kHowMuchInput = QStringLiteral("inputHowMuch");

// One row per setting: its value and its zero button.
template <size_t N>
QGroupBox* settingsBox(const QString& title, const Setting (&settings)[N], QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    auto* grid = new QGridLayout(box);
    int row = 0;
    for (const Setting& setting : settings) {
        const QString key = QLatin1String(setting.key);
        grid->addWidget(new QLabel(QLatin1String(setting.label), box), row, 0);
        auto* value = new QDoubleSpinBox(box);
        value->setObjectName(key);
        // Range, step and decimals fit the reset values, such as -0.31, which two decimals show
        // without rounding.
        value->setRange(-1.0, 1.0);
        value->setSingleStep(0.01);
        value->setDecimals(2);
        // The buttons write only the stored default, so the field relies on this binding to show
        // what they did.
        MRVKLN_binding::bind(value, "value", key);
        grid->addWidget(value, row, 1);
        auto* identity = new QPushButton(QStringLiteral("0"), box);
        identity->setObjectName(key + QStringLiteral("Identity"));
        identity->setToolTip(QStringLiteral("No change for this setting"));
        // The key is captured by value because the click comes long after the loop has ended.
        QObject::connect(identity, &QPushButton::clicked, box, [key] { QAVO_prefsEffects::setIdentityValueForSetting(key); });
        grid->addWidget(identity, row, 2);
        ++row;
    }
    return box;
}

QPushButton* button(const QString& title, const QString& name, QWidget* parent)
{
    auto* made = new QPushButton(title, parent);
    made->setObjectName(name);
    return made;
}

} // namespace

QAVO_prefsEffects::QAVO_prefsEffects(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;

    auto* oldTime = new QVBoxLayout;
    oldTime->addWidget(settingsBox(QStringLiteral("Old-time photo"), kOldTime, this));
    auto* oldTimeButtons = new QHBoxLayout;
    QPushButton* reset = button(QStringLiteral("Reset"), QStringLiteral("buttonResetOldTime"), this);
    connect(reset, &QPushButton::clicked, this, [] { resetDefaults(); });
    QPushButton* preview = button(QStringLiteral("Preview…"), QStringLiteral("buttonFilterEditorOldTime"), this);
    // showFilterEditor reads this number as the variant: 0 here for the old-time photo, 1 on the
    // sepia button.
    preview->setProperty("tag", 0);
    connect(preview, &QPushButton::clicked, this, [this, preview] { showFilterEditor(preview); });
    auto* presetPopup = new QComboBox(this);
    presetPopup->setObjectName(QStringLiteral("popupPresets"));
    presetPopup->addItem(QStringLiteral("Presets"));
    const QVariantMap oldTimePresets =
        presets().value(QStringLiteral("qavo.effects.presets")).toMap().value(QStringLiteral("OldTime")).toMap();
    // The map hands out its keys sorted, so the entries read "preset1", then "tobrin". Each name
    // is also stored as item data, which is what the handler reads; the heading "Presets" has
    // none.
    for (auto it = oldTimePresets.cbegin(); it != oldTimePresets.cend(); ++it)
        presetPopup->addItem(it.key(), it.key());
    connect(presetPopup, &QComboBox::activated, this, [presetPopup](int index) {
        applyPreset(presetPopup->itemData(index).toString());
        // Going back to the heading makes the pop-up act as a menu, so the same preset can be
        // picked twice running. A change made in code does not emit activated, so the handler is
        // not entered again. Picking the heading passes an empty name, which matches no preset.
        presetPopup->setCurrentIndex(0);
    });
    oldTimeButtons->addWidget(reset);
    oldTimeButtons->addWidget(presetPopup);
    oldTimeButtons->addWidget(preview);
    oldTime->addLayout(oldTimeButtons);
    oldTime->addStretch();
    columns->addLayout(oldTime);

    auto* sepia = new QVBoxLayout;
    sepia->addWidget(settingsBox(QStringLiteral("Sepia"), kSepia, this));
    auto* sepiaButtons = new QHBoxLayout;
    QPushButton* resetSepia = button(QStringLiteral("Reset"), QStringLiteral("buttonResetSepia"), this);
    connect(resetSepia, &QPushButton::clicked, this, [] { resetDefaultsSepia(); });
    QPushButton* previewSepia = button(QStringLiteral("Preview…"), QStringLiteral("buttonFilterEditorSepia"), this);
    previewSepia->setProperty("tag", 1);
    connect(previewSepia, &QPushButton::clicked, this, [this, previewSepia] { showFilterEditor(previewSepia); });
    sepiaButtons->addWidget(resetSepia);
    sepiaButtons->addStretch();
    sepiaButtons->addWidget(previewSepia);
    sepia->addLayout(sepiaButtons);
    sepia->addStretch();
    columns->addLayout(sepia);
    layout->addLayout(columns);

    auto* effects = new QHBoxLayout;
    QPushButton* photoEffects = button(QStringLiteral("Photo Effects…"), QStringLiteral("buttonPhotoEffects"), this);
    connect(photoEffects, &QPushButton::clicked, this, [this, photoEffects] { showPhotoEffectsEditor(photoEffects); });
    effects->addWidget(new QLabel(QStringLiteral("Which photo effects the station offers:"), this));
    effects->addWidget(photoEffects);
    effects->addStretch();
    layout->addLayout(effects);
    layout->addStretch();
}

void QAVO_prefsEffects::resetDefaults()
{
    // Writes the four old-time settings, including the share of the original; the sepia keys are
    // left alone.
    for (const Setting& setting : kOldTime)
        Defaults::standard().setDouble(QLatin1String(setting.key), setting.reset);
}

void QAVO_prefsEffects::resetDefaultsSepia()
{
    for (const Setting& setting : kSepia)
        Defaults::standard().setDouble(QLatin1String(setting.key), setting.reset);
}

void QAVO_prefsEffects::setIdentityValueForSetting(const QString& key)
{
    // An empty key names no setting and is ignored.
    if (!key.isEmpty())
        Defaults::standard().setDouble(key, 0.0);
}

QVariant QAVO_prefsEffects::valueForKey(const QString& key) const
{
    // The prefix covers both looks, since "prefOldTimeSepiaR" begins with it as well.
    if (key.startsWith(QLatin1String("prefOldTime")))
        return key;
    // A name that is no property of the widget gives an invalid QVariant.
    return property(key.toUtf8().constData());
}

QVariantMap QAVO_prefsEffects::presets()
{
    const QVariantMap preset{{QStringLiteral("prefOldTimeR"), 0.3},
                             {QStringLiteral("prefOldTimeG"), -0.15},
                             {QStringLiteral("prefOldTimeB"), -0.3},
                             {QStringLiteral("prefOldTimeEV"), 0.2}};
    // Both names carry the same four values, so choosing either has the same effect.
    return {{QStringLiteral("qavo.effects.presets"),
             QVariantMap{{QStringLiteral("OldTime"), QVariantMap{{QStringLiteral("preset1"), preset}, {QStringLiteral("tobrin"), preset}}}}}};
}

void QAVO_prefsEffects::applyPreset(const QString& name)
{
    const QVariantMap preset = presets()
                                   .value(QStringLiteral("qavo.effects.presets"))
                                   .toMap()
                                   .value(QStringLiteral("OldTime"))
                                   .toMap()
                                   .value(name)
                                   .toMap();
    // A missing name yields an empty map, so the loop does not run and no default is written.
    for (auto it = preset.cbegin(); it != preset.cend(); ++it)
        Defaults::standard().setDouble(it.key(), it.value().toDouble());
}

std::shared_ptr<CIFilter> QAVO_prefsEffects::filterForVariant(qint64 variant)
{
    std::shared_ptr<CIFilter> filter(CIFilter::filterWithName(kFilterName).release());
    // Without the filter the result is null, and showFilterEditor passes that null on to the
    // editor.
    if (!filter)
        return nullptr;
    // Must come before the copying: an input that is skipped below keeps the value set here.
    filter->setDefaults();
    // Only numbers are copied: anything else leaves the filter's default.
    const auto copy = [&filter](const char* key, const QString& input) {
        const QVariant stored = Defaults::standard().objectForKey(QLatin1String(key));
        bool number = false;
        const double value = stored.toDouble(&number);
        // A string such as "0.5" would convert to a double too, so text types are ruled out by
        // type even though the conversion succeeded.
        const QMetaType::Type type = QMetaType::Type(stored.typeId());
        if (number && type != QMetaType::QString && type != QMetaType::QByteArray)
            filter->setValue(input, value);
    };
    if (variant == 0) {
        // Index pairs key with input: at 0, "prefOldTimeR" goes to "inputAdjustRed".
        for (int i = 0; i < 3; ++i)
            copy(kOldTime[i].key, QLatin1String(kAdjustInputs[i]));
        copy(kOldTime[3].key, kHowMuchInput);
    } else if (variant == 1) {
        for (int i = 0; i < 3; ++i)
            copy(kSepia[i].key, QLatin1String(kAdjustInputs[i]));
        // Sepia has no stored setting for this input, so it is fixed at 0. A variant other than 0
        // or 1 passes both branches and keeps the filter's defaults.
        filter->setValue(kHowMuchInput, 0.0);
    }
    return filter;
}

void QAVO_prefsEffects::showFilterEditor(QWidget* sender)
{
    // A null sender, or one without a tag, counts as variant 0, the old-time photo.
    const QVariant tag = sender ? sender->property("tag") : QVariant();
    showFilterEditor(sender, filterForVariant(tag.isValid() ? tag.toLongLong() : 0));
}

void QAVO_prefsEffects::showFilterEditor(QWidget* sender, std::shared_ptr<CIFilter> filter)
{
    // The closure shares ownership of the filter, so it lives until the editor has been given it.
    // Without a sender the popover hangs on the tab itself.
    PopoverHostedViewController::showPopoverForHostingView<ImageFilterEditor>(
        sender ? sender : this, [filter](ImageFilterEditor* editor) { editor->setImageFilter(filter); }, {});
}

void QAVO_prefsEffects::showPhotoEffectsEditor(QWidget* sender)
{
    PopoverHostedViewController::showPopoverForHostingView<PhotoEffectEditor>(sender ? sender : this, {}, {});
}
