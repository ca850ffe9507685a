#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class Error;
class QCheckBox;
class QDialog;
class QPushButton;
class QAVO_Template;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

// What both template editors do with unsaved changes when another template is about to replace the
// current one, and how they save a template under a new name in the templates folder. The check
// follows "qavoConfirmBeforeSavingTemplate": 0 asks with the save-changes panel
// ("QAVO_TemplateSavePanel", window-modal on the host's window), 1 saves without asking (a template
// without a file asks for one with the "New Template" panel), 2 drops the changes. The panel's
// buttons carry the tags 1 (save), 0 (don't save) and -1 (cancel); with its check box ticked the
// answer is remembered (2 for don't save, 1 for save), unticked the key goes back to 0. Cancel
// remembers nothing. Main thread only.
class QAVO_TemplateSaveCheck : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool templateChangesDoNotAsk READ templateChangesDoNotAsk WRITE setTemplateChangesDoNotAsk NOTIFY templateChangesDoNotAskChanged)

public:
    static const QString kConfirmBeforeSavingKey;   // "qavoConfirmBeforeSavingTemplate"
    static const QString kPanelName;                // "QAVO_TemplateSavePanel"
    static const QString kNewTemplateTitle;         // "New Template"
    static constexpr int kAnswerAsk = 0;
    static constexpr int kAnswerSave = 1;
    static constexpr int kAnswerDiscard = 2;
    // The panel's end when cancelled.
    static constexpr int kAbortResponse = -1001;

    // `host`: the editor's view; its window carries the panels.
    explicit QAVO_TemplateSaveCheck(QWidget* host);
    ~QAVO_TemplateSaveCheck() override;

    bool templateChangesDoNotAsk() const { return m_doNotAsk; }
    void setTemplateChangesDoNotAsk(bool doNotAsk);
    // "Save Always" / "Never Save" while the box is ticked, else "Save" / "Don't Save".
    QString buttonTitleTemplateChangesSave() const;
    QString buttonTitleTemplateChangesSaveNot() const;
    // The save-changes panel, made on first use and kept.
    QDialog* panelTemplateChangesSave();
    // A panel button: remembers the answer (see above) and ends the panel with the button's tag
    // ("tag" property; -1 ends it as kAbortResponse).
    void templateChangesSaveAction(QObject* sender);

    // Answers whether the current template may go (with the URL it was saved to, when it was).
    using Reply = std::function<void(bool mayClose, const QUrl& saved)>;
    void verifyShouldCloseCurrentTemplate(const QAVO_TemplatePtr& current, Reply reply);

    // The "New Template" panel in the templates folder; OK saves the template to the chosen file
    // (".xml" added to a name without an extension). `reply` hears the saved URL or the error;
    // `cancelled` runs instead when the panel is cancelled.
    using SaveReply = std::function<void(const QUrl& saved, const Error& error)>;
    void saveTemplateToTemplatesFolder(const QAVO_TemplatePtr& current, SaveReply reply, std::function<void()> cancelled = {});
    // The "New Template" panel alone: the chosen file, or an empty URL when cancelled.
    void chooseNewTemplateFile(const QString& title, std::function<void(const QUrl& file)> reply);
    // A name typed without an extension gets ".xml".
    static QUrl withTemplateExtension(const QUrl& file);

Q_SIGNALS:
    void templateChangesDoNotAskChanged(bool doNotAsk);
    // The panel came up (tests answer it).
    void panelShown(QDialog* panel);

private:
    void saveAfterAnswer(const QAVO_TemplatePtr& current, const Reply& reply);

    QPointer<QWidget> m_host;
    QPointer<QDialog> m_panel;
    QPushButton* m_buttonSave = nullptr;
    QPushButton* m_buttonSaveNot = nullptr;
    QCheckBox* m_checkDoNotAsk = nullptr;
    bool m_doNotAsk = false;
};
