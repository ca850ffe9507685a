/*
 * Decides whether a template with unsaved changes may make way for another, and saves it if asked
 * to. verifyShouldCloseCurrentTemplate() reads the stored answer and either replies at once,
 * saves, or opens the panel and replies when that ends. The panel's buttons all lead to
 * templateChangesSaveAction(), which stores the answer and closes the panel with a code that the
 * waiting handler interprets. Saving under a new name goes through the file panel first. Results
 * travel through callbacks, and an empty URL stands for "not saved" throughout.
 */
#include "QAVO_TemplateSaveCheck.h"

#include "Logger.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "QAVO.h"
#include "QAVO_Template.h"

#include "Defaults.h"
#include "Error.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

const QString QAVO_TemplateSaveCheck::kConfirmBeforeSavingKey = QStringLiteral("qavoConfirmBeforeSavingTemplate");
const QString QAVO_TemplateSaveCheck::kPanelName = QStringLiteral("QAVO_TemplateSavePanel");
const QString QAVO_TemplateSaveCheck::kNewTemplateTitle = QStringLiteral("New Template");

namespace {

// Written when the panel is built and read back when a button is clicked, so both sides must use
// the same name.
const char* const kTagProperty = "tag";

// The URL alone decides between success and failure; the error is read only when the URL is empty.
void logSave(const char* method, const QUrl& saved, const Error& error)
{
    if (!saved.isEmpty())
        Logger::error(QStringLiteral("%1 %2 %3)").arg(QLatin1String(method), QStringLiteral("SUCCESS (path:"), Logger::escaped(saved.toLocalFile())));
    else
        Logger::error(QStringLiteral("%1 %2 %3)").arg(QLatin1String(method), QStringLiteral("FAILED (error: "), Logger::escaped(error.localizedDescription())));
}

} // namespace

QAVO_TemplateSaveCheck::QAVO_TemplateSaveCheck(QWidget* host)
    : QObject(host), m_host(host)
{
}

QAVO_TemplateSaveCheck::~QAVO_TemplateSaveCheck()
{
    // The panel's parent is the host's window, not this object, so it has to be deleted here. If
    // the window has already destroyed it, the QPointer is null and the delete does nothing.
    delete m_panel.data();
}

void QAVO_TemplateSaveCheck::setTemplateChangesDoNotAsk(bool doNotAsk)
{
    // Also ends the loop with the check box: setChecked() below emits toggled, which calls this
    // method again, and by then the value is equal.
    if (m_doNotAsk == doNotAsk)
        return;
    // Must come before the titles are set, because both title methods read it. Ticking the box
    // stores nothing yet; the setting is written when a button is clicked.
    m_doNotAsk = doNotAsk;
    if (m_buttonSave)
        m_buttonSave->setText(buttonTitleTemplateChangesSave());
    if (m_buttonSaveNot)
        m_buttonSaveNot->setText(buttonTitleTemplateChangesSaveNot());
    if (m_checkDoNotAsk && m_checkDoNotAsk->isChecked() != doNotAsk)
        m_checkDoNotAsk->setChecked(doNotAsk);
    Q_EMIT templateChangesDoNotAskChanged(doNotAsk);
}

QString QAVO_TemplateSaveCheck::buttonTitleTemplateChangesSave() const
{
    return m_doNotAsk ? QStringLiteral("Save Always") : QStringLiteral("Save");
}

QString QAVO_TemplateSaveCheck::buttonTitleTemplateChangesSaveNot() const
{
    return m_doNotAsk ? QStringLiteral("Never Save") : QStringLiteral("Don't Save");
}

QDialog* QAVO_TemplateSaveCheck::panelTemplateChangesSave()
{
    // The QPointer becomes null if the host's window was destroyed with the panel, and a new panel
    // is then built.
    if (m_panel)
        return m_panel;
    auto* panel = new QDialog(m_host ? m_host->window() : nullptr, Qt::Sheet);
    panel->setObjectName(kPanelName);
    panel->setWindowTitle(QStringLiteral("Template Changes"));
    auto* layout = new QVBoxLayout(panel);
    auto* message = new QLabel(QStringLiteral("The template has unsaved changes. Do you want to save them before another "
                                              "template is shown?"),
                               panel);
    message->setWordWrap(true);
    layout->addWidget(message);
    m_checkDoNotAsk = new QCheckBox(QStringLiteral("Do not ask again"), panel);
    // Set before the signal is connected, so building the panel does not call the setter.
    m_checkDoNotAsk->setChecked(m_doNotAsk);
    connect(m_checkDoNotAsk, &QCheckBox::toggled, this, &QAVO_TemplateSaveCheck::setTemplateChangesDoNotAsk);
    layout->addWidget(m_checkDoNotAsk);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), panel);
    m_buttonSaveNot = new QPushButton(buttonTitleTemplateChangesSaveNot(), panel);
    m_buttonSave = new QPushButton(buttonTitleTemplateChangesSave(), panel);
    m_buttonSave->setDefault(true);
    // The order here is also the order of the buttons from left to right. The tags decide what a
    // click means, so they must match the codes tested in templateChangesSaveAction() and in the
    // finished handler.
    const struct
    {
        QPushButton* button;
        int tag;
        const char* name;
    } tagged[] = {{cancel, -1, "buttonCancel"}, {m_buttonSaveNot, 0, "buttonSaveNot"}, {m_buttonSave, 1, "buttonSave"}};
    buttons->addStretch(1);
    for (const auto& entry : tagged) {
        entry.button->setProperty(kTagProperty, entry.tag);
        entry.button->setObjectName(QLatin1String(entry.name));
        buttons->addWidget(entry.button);
        // Copied so that the click handler captures the pointer by value; the table is a local
        // that is gone by the time anyone clicks.
        QPushButton* button = entry.button;
        connect(button, &QPushButton::clicked, this, [this, button] { templateChangesSaveAction(button); });
    }
    layout->addLayout(buttons);
    panel->hide();
    m_panel = panel;
    return panel;
}

void QAVO_TemplateSaveCheck::templateChangesSaveAction(QObject* sender)
{
    bool hasTag = false;
    const int tag = sender ? sender->property(kTagProperty).toInt(&hasTag) : 0;
    // A missing sender, or one without a numeric tag, counts as 0, the code for not saving.
    const int code = hasTag ? tag : 0;
    // Cancel leaves everything as it was, the setting included.
    if (code != -1)
        Defaults::standard().setInteger(kConfirmBeforeSavingKey, m_doNotAsk ? (code == 0 ? kAnswerDiscard : kAnswerSave) : kAnswerAsk);
    // done() emits finished, which runs the waiting handler, so the setting above is already
    // stored when the reply is given.
    if (m_panel)
        m_panel->done(code == -1 ? kAbortResponse : code);
}

// The reply may run before this method returns or much later, after the panel ends, so callers
// cannot count on either. Without a reply nothing happens at all, not even the panel.
void QAVO_TemplateSaveCheck::verifyShouldCloseCurrentTemplate(const QAVO_TemplatePtr& current, Reply reply)
{
    if (!reply)
        return;
    if (!current || !current->hasUnsavedChanges()) {
        reply(true, {});
        return;
    }
    // Only the two remembered answers are acted on; a value other than those leads to the panel,
    // just as 0 does.
    const qint64 answer = Defaults::standard().integerForKey(kConfirmBeforeSavingKey);
    if (answer == kAnswerDiscard) {
        reply(true, {});
        return;
    }
    if (answer == kAnswerSave) {
        saveAfterAnswer(current, reply);
        return;
    }
    QDialog* panel = panelTemplateChangesSave();
    QPointer<QAVO_TemplateSaveCheck> self(this);
    // The panel is kept and shown again, so each question must remove its own handler, or an old
    // reply would run again with the next answer. The handle exists only once connect() has
    // returned, after the lambda was made, hence the shared holder.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(panel, &QDialog::finished, this, [self, current, reply, connection](int code) {
        QObject::disconnect(*connection);
        if (!self)
            return;
        // The template stays and the reply hears false.
        if (code == kAbortResponse) {
            reply(false, {});
            return;
        }
        if (code != 1) {
            reply(true, {});   // the changes are dropped
            return;
        }
        // A save without a resulting URL answers false, so a failed save keeps the template open.
        // The captured shared pointer keeps the template alive until then.
        current->saveChanges([reply](const QUrl& saved, const Error& error) {
            logSave("-[QAVO_TemplateSaveCheck verifyShouldCloseCurrentTemplate:]", saved, error);
            reply(!saved.isEmpty(), saved);
        });
    });
    panel->setWindowModality(Qt::WindowModal);
    // open() returns at once and the answer arrives through finished. The signal comes last, so a
    // listener can end the panel immediately with the handler already connected.
    panel->open();
    Q_EMIT panelShown(panel);
}

void QAVO_TemplateSaveCheck::saveAfterAnswer(const QAVO_TemplatePtr& current, const Reply& reply)
{
    // Filled through a reference by the callback, so this relies on saveChanges() calling back
    // before it returns.
    QUrl written;
    current->saveChanges([&written](const QUrl& saved, const Error&) { written = saved; });
    if (!written.isEmpty()) {
        reply(true, written);
        return;
    }
    // No file yet (or it cannot be written): the operator names one; a cancelled panel keeps the
    // template where it is.
    saveTemplateToTemplatesFolder(
        current, [reply](const QUrl& saved, const Error&) { reply(!saved.isEmpty(), saved); }, [reply] { reply(false, {}); });
}

// "Letter" becomes "Letter.xml", while "Letter.txt" stays as it is, and so does "Letter.v2",
// because "v2" counts as an extension. A URL that is not a local file, the empty one included,
// comes back unchanged.
QUrl QAVO_TemplateSaveCheck::withTemplateExtension(const QUrl& file)
{
    if (!file.isLocalFile() || !QFileInfo(file.toLocalFile()).suffix().isEmpty())
        return file;
    return QUrl::fromLocalFile(file.toLocalFile() + QStringLiteral(".xml"));
}

void QAVO_TemplateSaveCheck::chooseNewTemplateFile(const QString& title, std::function<void(const QUrl& file)> reply)
{
    using K = MRVKLN_NSObjectOpenSave;
    QVariantMap options{
        {K::kTitleKey, title},
        {K::kMessageKey, title},
        {K::kCanCreateDirectoriesKey, true},
        {K::kDirectoryURLKey, QAVO::qavoDirectoryTemplates()},
        {K::kNameFieldStringValueKey, QStringLiteral("Untitled.xml")},
    };
    // The window is passed only while the host still exists; m_host turns null when it is
    // destroyed.
    if (m_host && m_host->window())
        options.insert(K::kWindowKey, QVariant::fromValue<QWidget*>(m_host->window()));
    K::savePanelWithOptions(m_host, options, [reply](QFileDialog* panel, qint64 response) {
        const QStringList files = panel ? panel->selectedFiles() : QStringList();
        // A missing panel gives an empty list and is treated like a cancelled one, so the caller
        // has a single case to handle.
        if (response != K::kModalResponseOK || files.isEmpty()) {
            reply(QUrl());
            return;
        }
        reply(withTemplateExtension(QUrl::fromLocalFile(files.first())));
    });
}

void QAVO_TemplateSaveCheck::saveTemplateToTemplatesFolder(const QAVO_TemplatePtr& current, SaveReply reply, std::function<void()> cancelled)
{
    // The handlers capture copies and not this object, so they still work if the panel ends after
    // the check is gone.
    chooseNewTemplateFile(kNewTemplateTitle, [current, reply, cancelled](const QUrl& file) {
        // Cancelling runs only `cancelled`; `reply` is not called, so a caller that must hear
        // about it has to pass both.
        if (file.isEmpty()) {
            if (cancelled)
                cancelled();
            return;
        }
        // Tested only after a file was chosen: without a template the panel still appears, and the
        // reply then hears an error.
        if (!current) {
            if (reply)
                reply({}, Error(QStringLiteral("QAVO_errors"), 0, QStringLiteral("No template to save")));
            return;
        }
        current->saveChangesToURL(file, [reply](const QUrl& saved, const Error& error) {
            logSave("-[QAVO_TemplateSaveCheck saveTemplateToTemplatesFolder:]", saved, error);
            if (reply)
                reply(saved, error);
        });
    });
}
