/*
 * Keeps the list of photo effects in step with the settings and turns the selected row into the
 * filter being edited. setSupportedPhotoEffects builds one effect object per name, and fillList
 * makes one list row per object in the same order, so a row number serves as index into both.
 * Ticking a row stores its flag through the effect; selecting a row passes the effect's name on to
 * setPhotoEffect.
 */
#include "PhotoEffectEditor.h"

#include "QAVO_Output.h"

#include "CIFilter.h"
#include "Defaults.h"
#include "MRVKLN_ValueTransformer.h"

#include <QLayout>
#include <QListWidget>

const QString QAVO_PhotoEffect::kPhotoEffectIsEnabledKey = QStringLiteral("PhotoEffectIsEnabled");
const QString QAVO_PhotoEffect::kSeparatorName = QStringLiteral("–");
const QString QAVO_PhotoEffect::kSeparatorDisplayName = QString(16, QChar(0x2014));

// ---- One effect

void QAVO_PhotoEffect::setName(const QString& name)
{
    m_name = name;
    // Special names replace a display name set earlier, so setName has to come after
    // setDisplayName when both are called.
    if (name == QLatin1String("none")) {
        setDisplayName(QStringLiteral("No Photo Effect"));
        m_isRequired = true;
    } else if (name == kSeparatorName) {
        setDisplayName(kSeparatorDisplayName);
        m_isRequired = true;
    }
}

QString QAVO_PhotoEffect::displayName() const
{
    // Only the display name is locked; the other fields have no protection against use from
    // several threads.
    QMutexLocker lock(&m_displayNameMutex);
    return m_displayName;
}

void QAVO_PhotoEffect::setDisplayName(const QString& displayName)
{
    QMutexLocker lock(&m_displayNameMutex);
    m_displayName = displayName;
}

void QAVO_PhotoEffect::setEnabled(bool enabled)
{
    m_enabled = enabled;
    Defaults& defaults = Defaults::standard();
    // The flags of all effects share one stored map, so it is read, changed in one entry and
    // written back whole. The entry is keyed by m_name, which must be set before.
    QVariantMap flags = defaults.objectForKey(kPhotoEffectIsEnabledKey).toMap();
    flags.insert(m_name, enabled);
    defaults.setObject(kPhotoEffectIsEnabledKey, flags);
}

std::shared_ptr<QAVO_PhotoEffect> QAVO_PhotoEffect::copy() const
{
    auto copied = std::make_shared<QAVO_PhotoEffect>();
    copied->m_name = m_name;
    // Read through the getter so that the source's lock is held. The flag below is assigned
    // directly, since setEnabled would write to the settings.
    copied->m_displayName = displayName();
    copied->m_enabled = m_enabled;
    return copied;
}

// ---- The editor

PhotoEffectEditor::PhotoEffectEditor(QWidget* parent)
    : ImageFilterEditor(parent)
{
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("photoEffects"));
    editorLayout()->addWidget(m_list);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        QStringList selected;
        for (const QListWidgetItem* item : m_list->selectedItems())
            selected.append(item->data(Qt::UserRole).toString());
        setPhotoEffect(selected);
    });
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int row = m_list->row(item);
        if (row < 0 || row >= m_availablePhotoEffects.size())
            return;
        const bool on = item->checkState() == Qt::Checked;
        // itemChanged also fires for changes other than the tick, so the settings are written only
        // when the state differs.
        if (m_availablePhotoEffects[row]->enabled() != on)
            m_availablePhotoEffects[row]->setEnabled(on);
    });
    setSupportedPhotoEffects(QAVO_Output::supportedPhotoEffects());
}

PhotoEffectEditor::~PhotoEffectEditor() = default;

void PhotoEffectEditor::setSupportedPhotoEffects(const QStringList& names)
{
    m_supportedPhotoEffects = names;
    const auto shownNames = MRVKLN_ValueTransformer::valueTransformerForName(QStringLiteral("QAVO_PhotoEffectTransformer"));
    const QVariantMap flags = Defaults::standard().objectForKey(QAVO_PhotoEffect::kPhotoEffectIsEnabledKey).toMap();
    QList<std::shared_ptr<QAVO_PhotoEffect>> effects;
    for (const QString& name : names) {
        auto effect = std::make_shared<QAVO_PhotoEffect>();
        effect->setDisplayName(shownNames ? shownNames->transformedValue(name).toString() : name);
        effect->setName(name);
        // Enabled unless stored off; an entry that is no flag counts as missing.
        const QVariant flag = flags.value(name);
        // A stored false switches the effect off; a missing entry or a string such as "0" leaves
        // it on.
        effect->restoreEnabled(!(flag.typeId() == QMetaType::Bool && !flag.toBool()));
        effects.append(effect);
    }
    m_availablePhotoEffects = effects;
    fillList();
}

void PhotoEffectEditor::fillList()
{
    // Each new item starts unticked and would emit itemChanged while being set up; the handler
    // would then store enabled effects as off.
    const QSignalBlocker block(m_list);
    m_list->clear();
    for (const std::shared_ptr<QAVO_PhotoEffect>& effect : std::as_const(m_availablePhotoEffects)) {
        auto* item = new QListWidgetItem(effect->displayName(), m_list);
        item->setData(Qt::UserRole, effect->name());
        if (effect->name() == QAVO_PhotoEffect::kSeparatorName) {
            // The separator cannot be selected or ticked but still takes a row, which keeps the
            // row numbers aligned.
            item->setFlags(Qt::NoItemFlags);
            continue;
        }
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(effect->enabled() ? Qt::Checked : Qt::Unchecked);
    }
}

void PhotoEffectEditor::setPhotoEffect(const QStringList& selectedNames)
{
    // Clearing the selection leaves the last filter in place.
    if (selectedNames.isEmpty())
        return;
    const QAVO_Output::Filters filters = QAVO_Output::filtersForPhotoEffect(selectedNames.first());
    setImageFilter(filters.isEmpty() ? nullptr : filters.first());
}
