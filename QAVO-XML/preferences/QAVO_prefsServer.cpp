/*
 * Lays out the server settings and keeps their labels in step with the stored values. The address,
 * photographer and location fields are bound to user defaults, whereas the access code bypasses
 * them and goes to the keyring through storeAccessCode. A change of an observed default emits
 * urlCredentialSourceChanged, which leads to refreshSource. No copy of the source is kept here, so
 * each refresh asks QAVO_CredentialPrefsApplier again.
 */
#include "QAVO_prefsServer.h"

#include "QAVO_ContactUpload.h"
#include "QAVO_CredentialPrefsApplier.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Keychain.h"
#include "MRVKLN_Network.h"
#include "MRVKLN_binding.h"

#include "Defaults.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

const QString QAVO_prefsServer::kSetFromFileLabel = QStringLiteral("Set from file \u2026");
const QString QAVO_prefsServer::kManuallyEnteredLabel = QStringLiteral("(manually entered)");

namespace {

// The parent owns the field; the binding to the key spares these fields a save step of their own.
QLineEdit* boundField(const QString& key, const QString& name, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    MRVKLN_binding::bind(field, "text", key);
    return field;
}

} // namespace

QAVO_prefsServer::QAVO_prefsServer(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Partner server:"), boundField(MRVKLN_Network::kPartnerAPIHostKey, QStringLiteral("fieldAPIHost"), this));
    form->addRow(QStringLiteral("Upload server:"), boundField(MRVKLN_Network::kPartnerUploadHostKey, QStringLiteral("fieldUploadHost"), this));
    form->addRow(QStringLiteral("Photographer:"), boundField(QAVO_CredentialPrefsApplier::kPhotographerKey, QStringLiteral("fieldPhotographer"), this));
    form->addRow(QStringLiteral("Location:"), boundField(QAVO_CredentialPrefsApplier::kLocationIDKey, QStringLiteral("fieldLocation"), this));

    m_fieldAccessCode = new QLineEdit(this);
    m_fieldAccessCode->setObjectName(QStringLiteral("fieldAccessCode"));
    m_fieldAccessCode->setEchoMode(QLineEdit::Password);
    // Keeps the typed code away from input methods. It has to follow setEchoMode, which sets this
    // attribute itself.
    m_fieldAccessCode->setAttribute(Qt::WA_InputMethodEnabled, false);
    // editingFinished comes on Return and again when the field loses focus. The second one finds
    // the field already emptied, so storeAccessCode does nothing.
    connect(m_fieldAccessCode, &QLineEdit::editingFinished, this, [this] { storeAccessCode(); });
    m_labelAccessCode = new QLabel(this);
    m_labelAccessCode->setObjectName(QStringLiteral("labelAccessCode"));
    auto* code = new QVBoxLayout;
    code->addWidget(m_fieldAccessCode);
    code->addWidget(m_labelAccessCode);
    form->addRow(QStringLiteral("Access code:"), code);

    auto* source = new QHBoxLayout;
    m_labelSource = new QLabel(this);
    m_labelSource->setObjectName(QStringLiteral("labelCredentialSource"));
    m_buttonReveal = new QPushButton(QStringLiteral("Reveal"), this);
    m_buttonReveal->setObjectName(QStringLiteral("buttonRevealCredentialSource"));
    connect(m_buttonReveal, &QPushButton::clicked, this, [this] { revealCredentialSource(); });
    source->addWidget(m_labelSource);
    source->addWidget(m_buttonReveal);
    source->addStretch();
    form->addRow(QStringLiteral("Credentials:"), source);
    layout->addLayout(form);
    layout->addStretch();

    // Any change of the values a credentials file fills may make them differ from that file.
    for (const QString& key : QAVO_CredentialPrefsApplier::observedDefaultsKeys())
        Defaults::standard().observe(key, this, [this](const QVariant&) { Q_EMIT urlCredentialSourceChanged(); });
    connect(this, &QAVO_prefsServer::urlCredentialSourceChanged, this, &QAVO_prefsServer::refreshSource);
    // No signal has been emitted yet, so both labels get their first text from these direct calls.
    refreshSource();
    refreshAccessCodeHint();
}

QAVO_prefsServer::~QAVO_prefsServer() = default;

QUrl QAVO_prefsServer::urlCredentialSource() const
{
    return QAVO_CredentialPrefsApplier::sourceURL();
}

QString QAVO_prefsServer::labelCredentialSource() const
{
    return urlCredentialSource().isEmpty() ? kManuallyEnteredLabel : kSetFromFileLabel;
}

// Checks for a source itself because it is public and can be called while the button is disabled.
void QAVO_prefsServer::revealCredentialSource()
{
    const QUrl source = urlCredentialSource();
    if (!source.isEmpty())
        MRVKLN_Extras_NSURL::revealInFinder(source);
}

// Label, tooltip and button all follow from whether the source URL is empty. For a URL that is not
// a local file, toLocalFile gives an empty string and so no tooltip.
void QAVO_prefsServer::refreshSource()
{
    const QUrl source = urlCredentialSource();
    m_labelSource->setText(labelCredentialSource());
    m_labelSource->setToolTip(source.isEmpty() ? QString() : source.toLocalFile());
    m_buttonReveal->setEnabled(!source.isEmpty());
}

// Looks only at whether a code exists; the code itself never reaches the label.
void QAVO_prefsServer::refreshAccessCodeHint()
{
    const bool stored = QAVO_ContactUpload::accessCode().has_value();
    m_labelAccessCode->setText(stored ? QStringLiteral("An access code is stored in the keyring. Type a new one to replace it.")
                                      : QStringLiteral("No access code is stored."));
}

void QAVO_prefsServer::storeAccessCode()
{
    const QString code = m_fieldAccessCode->text();
    if (code.isEmpty())
        return;
    // Emptied before the keyring is asked, so the code does not stay in the field even when
    // storing fails; the user must then type it again.
    m_fieldAccessCode->clear();
    Error error;
    if (!MRVKLN_Keychain::setPassword(code, QAVO_ContactUpload::kKeyringAccount, QAVO_ContactUpload::kKeyringService, &error)) {
        // Only the error's domain and number are logged, never the code.
        Logger::error(QStringLiteral("The upload access code was not stored: the keyring did not take it (%1 %2)")
                          .arg(error.domain())
                          .arg(error.code()));
        m_labelAccessCode->setText(QStringLiteral("The keyring did not take the access code; it was not stored."));
        // Returns before refreshAccessCodeHint, which would overwrite the failure message.
        return;
    }
    refreshAccessCodeHint();
}

// Takes the keyboard focus away shortly after the tab appears, so that no field is left ready for
// typing. The delay lets the window assign its focus first. With this as context, the timer's call
// is dropped if the tab is destroyed in the meantime.
void QAVO_prefsServer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QTimer::singleShot(100, this, [this] {
        if (QWidget* focused = window()->focusWidget())
            focused->clearFocus();
    });
}
