/*
 * Builds the popover's form and keeps the stored name and default flag, the controls that edit
 * them and the Save button in step. Edits and program calls both go through setName() and
 * setSaveAsDefault(), which store first, then update the control, then signal. Switching the
 * default flag also folds or unfolds the name field by animating its maximum height, for which
 * viewDidLoad() must have found the field and measured its full height.
 */
#include "SettingsSaver.h"

#include "MRVKLN_Extras_NSView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

SettingsSaver::SettingsSaver(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Save settings as:"), this));
    m_nameField = new QLineEdit(this);
    m_nameField->setPlaceholderText(tr("Name"));
    layout->addWidget(m_nameField);
    m_saveAsDefaultSwitch = new QCheckBox(tr("Save as Default"), this);
    layout->addWidget(m_saveAsDefaultSwitch);
    auto* buttons = new QHBoxLayout;
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_saveButton = new QPushButton(tr("Save"), this);
    m_saveButton->setDefault(true);
    m_saveButton->setEnabled(canSave());
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);

    connect(m_nameField, &QLineEdit::textChanged, this, &SettingsSaver::setName);
    connect(m_saveAsDefaultSwitch, &QCheckBox::toggled, this, &SettingsSaver::setSaveAsDefault);
    connect(this, &SettingsSaver::canSaveChanged, m_saveButton, [this] { m_saveButton->setEnabled(canSave()); });
    connect(m_saveButton, &QPushButton::clicked, this, &SettingsSaver::saveSettings);
    connect(m_cancelButton, &QPushButton::clicked, this, &SettingsSaver::cancelSettings);
}

SettingsSaver::~SettingsSaver() = default;

void SettingsSaver::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    // The unfolded height, to which the animation returns; taken before the maximum height is ever
    // lowered.
    m_textFieldHeight = m_nameField->sizeHint().height();
    // The field that folds is the last text field of the view, as the scene lays it out.
    MRVKLN_Extras_NSView::enumerateSubviewsOfKind<QLineEdit>(this, [this](QLineEdit* field, bool*) { m_textField = field; });
    if (m_textField) {
        m_textField->setMinimumHeight(0);
        m_textField->setMaximumHeight(m_textFieldHeight);
    }
}

void SettingsSaver::setName(const QString& name)
{
    if (m_name == name)
        return;
    // Taken before the change, to signal only when the answer flips: with the flag off, "" to "a"
    // signals and "a" to "ab" does not.
    const bool couldSave = canSave();
    m_name = name;
    // m_name is already set, so the setName() call that textChanged makes from here returns at its
    // first test.
    if (m_nameField->text() != name)
        m_nameField->setText(name);
    Q_EMIT nameChanged();
    if (couldSave != canSave())
        Q_EMIT canSaveChanged();
}

void SettingsSaver::setSaveAsDefault(bool saveAsDefault)
{
    if (m_saveAsDefault == saveAsDefault)
        return;
    const bool couldSave = canSave();
    m_saveAsDefault = saveAsDefault;
    if (m_saveAsDefaultSwitch->isChecked() != saveAsDefault)
        m_saveAsDefaultSwitch->setChecked(saveAsDefault);
    Q_EMIT saveAsDefaultChanged();
    if (couldSave != canSave())
        Q_EMIT canSaveChanged();

    loadViewIfNeeded();
    QLineEdit* field = m_textField;
    if (!field)
        return;
    if (saveAsDefault && field->hasFocus())
        setFocus();   // ends editing in the name field

    // An animation stopped midway does not emit finished, so its handler cannot hide or focus the
    // field against the newer choice. The maximum height stays where it was.
    if (m_fieldAnimation)
        m_fieldAnimation->stop();
    auto* animation = new QPropertyAnimation(field, "maximumHeight", this);
    m_fieldAnimation = animation;
    animation->setDuration(kFieldAnimationMs);
    // With a full height of 22 and a fold stopped at 10, the field grows from 10 to 22. Read
    // before the field is unhidden below, as a hidden one starts from 0.
    animation->setStartValue(field->isHidden() ? 0 : field->maximumHeight());
    animation->setEndValue(saveAsDefault ? 0 : m_textFieldHeight);
    if (!saveAsDefault)
        field->setHidden(false);
    connect(animation, &QPropertyAnimation::finished, this, [this, field, saveAsDefault] {
        field->setHidden(saveAsDefault);
        if (QWidget* shown = popover())
            shown->adjustSize();   // the popover takes the room the field gave up, or makes room again
        if (!saveAsDefault && window()->isVisible())
            field->setFocus(Qt::TabFocusReason);   // ready for typing again
        Q_EMIT textFieldAnimationFinished();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Stores nothing itself and does not test canSave(); the disabled button holds back an empty name.
void SettingsSaver::saveSettings()
{
    closePopover();
}

void SettingsSaver::cancelSettings()
{
    cancel();
}
