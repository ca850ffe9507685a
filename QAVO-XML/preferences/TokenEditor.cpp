/*
 * Builds the pattern popover and moves one pattern between the defaults store and the token field.
 * Building the view decodes the archive stored under defaultsKey() into the field, and later edits
 * re-render the preview. The two buttons write nothing themselves: they record whether the popover
 * was cancelled and close it, and popoverDidClose() then decides whether to store. The subclasses
 * differ only in the key they return, so loading and saving both follow that one virtual call.
 */
#include "TokenEditor.h"

#include "QAVO_TokenField.h"

#include "QAVO_SittingFolderTokens.h"
#include "QAVO_Token.h"

#include "Defaults.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

TokenEditor::TokenEditor(QWidget* parent)
    : PopoverHostedViewController(parent)
{
    setWindowTitle(QStringLiteral("Naming Pattern"));
}

TokenEditor::~TokenEditor() = default;

QString TokenEditor::defaultsKey() const
{
    // A stored pattern is found again by this exact text; with another key the saved pattern would
    // no longer be read.
    return QStringLiteral("savedTokensCustomerBaseName");
}

QString BasenameTagEditor::defaultsKey() const
{
    return QStringLiteral("savedTokensCustomerBaseNameTag");
}

QString SittingFolderEditor::defaultsKey() const
{
    // The key comes from a constant declared outside this class, so a change there also changes
    // which stored pattern this editor loads and replaces.
    return QLatin1String(kSavedTokensSittingFolderKey);
}

// Reads defaultsKey() here and not in the constructor, where a subclass's override would not yet
// be in effect and the customer base name's pattern would be loaded instead.
void TokenEditor::viewDidLoad()
{
    PopoverHostedViewController::viewDidLoad();
    // Only the editor's own buttons (or the host window) end it, not a click outside.
    setBehavior(Behavior::ApplicationDefined);
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("Type a token's name (for example Year, Month, Day) or any text; "
                                           "Return adds it. Click a token for its format."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_tokenField = new QAVO_TokenField(this);
    m_tokenField->setObjectName(QStringLiteral("tokenField"));
    m_tokenField->setDelegate(this);
    m_tokenField->setMinimumWidth(420);
    m_tokenField->setPreferredMaxLayoutWidth(420);
    connect(m_tokenField, &QAVO_TokenField::textDidChange, this, &TokenEditor::updateTokenizedString);
    layout->addWidget(m_tokenField);
    m_labelPreview = new QLabel(this);
    m_labelPreview->setObjectName(QStringLiteral("labelPreview"));
    m_labelPreview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_labelPreview);
    const ButtonRow buttons = addCancelConfirmRow(layout, QStringLiteral("Save"));
    buttons.cancel->setObjectName(QStringLiteral("buttonCancel"));
    buttons.confirm->setObjectName(QStringLiteral("buttonSave"));
    connect(buttons.cancel, &QPushButton::clicked, this, &TokenEditor::discardEditing);
    connect(buttons.confirm, &QPushButton::clicked, this, &TokenEditor::saveChanges);

    // An unreadable or missing archive leaves the field empty; saving then replaces it.
    const QByteArray data = Defaults::standard().dataForKey(defaultsKey());
    if (!data.isEmpty()) {
        const QVariant pattern = QAVO_Token::unarchivedPattern(data);
        if (pattern.typeId() == QMetaType::QVariantList) {
            QVariantList elements = pattern.toList();
            for (QVariant& element : elements) {
                if (element.typeId() == qMetaTypeId<QAVO_Token>()) {
                    QAVO_Token token = element.value<QAVO_Token>();
                    token.setTokenField(m_tokenField);
                }
            }
            m_tokenField->setObjectValue(elements);
        }
    }
}

void TokenEditor::showEvent(QShowEvent* event)
{
    PopoverHostedViewController::showEvent(event);
    // The rendering depends on the current moment, so it is made anew at each showing instead of
    // keeping an earlier text.
    updateTokenizedString();
}

QStringList TokenEditor::completionsForSubstring(const QString& substring) const
{
    return QAVO_TokenField::completionsForSubstring(substring);
}

void TokenEditor::updateTokenizedString()
{
    // Field and label are null until viewDidLoad() has run; a call before that gives an empty
    // string and touches no label.
    m_tokenizedString = m_tokenField ? QAVO_Token::stringValueForTokens(m_tokenField->objectValue()) : QString();
    if (m_labelPreview)
        m_labelPreview->setText(QStringLiteral("Example: %1").arg(m_tokenizedString));
}

void TokenEditor::updateArchivedString()
{
    if (!m_tokenField)
        return;
    // Must come before objectValue() is read, so that text typed but not yet entered with Return
    // is part of the archive.
    m_tokenField->commitTypedText();
    Error error;
    const QByteArray data = QAVO_Token::archivedPattern(m_tokenField->objectValue(), &error);
    if (!data.isEmpty())
        Defaults::standard().setObject(defaultsKey(), data);
}

void TokenEditor::saveChanges()
{
    // Set before closing, because popoverDidClose() reads this flag to choose between storing and
    // dropping the edit; discardEditing() keeps the same order.
    setDidCancel(false);
    closePopover();
}

void TokenEditor::discardEditing()
{
    setDidCancel(true);
    closePopover();
}

void TokenEditor::popoverDidClose()
{
    // Every end but Cancel stores the pattern: Save, and the host window closing.
    if (!didCancel())
        updateArchivedString();
    PopoverHostedViewController::popoverDidClose();
}
