#pragma once

#include "PopoverHostedViewController.h"

#include <QStringList>
#include <QVariantList>

class QAVO_TokenField;
class QLabel;

// The popover in which the operator edits one naming pattern as tokens and text, with the pattern
// rendered for this moment beneath. The pattern is stored (as a keyed archive under defaultsKey())
// when the popover closes, by Save or with its host window, and not when Cancel closed it. This
// class edits the customer base name; its subclasses the base-name tag and the sitting folder.
// Main thread only.
class TokenEditor : public PopoverHostedViewController
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TokenEditor(QWidget* parent = nullptr);
    ~TokenEditor() override;

    virtual QString defaultsKey() const;   // "savedTokensCustomerBaseName"

    QAVO_TokenField* tokenField() const { return m_tokenField; }
    QString tokenizedString() const { return m_tokenizedString; }
    QLabel* labelPreview() const { return m_labelPreview; }

    // Archives the field's pattern under defaultsKey(); a pattern that cannot be archived leaves
    // the stored one.
    void updateArchivedString();
    // The preview: the field's pattern rendered for now. Also called by a token's menu.
    Q_INVOKABLE void updateTokenizedString();

    void saveChanges();
    void discardEditing();

    // The token field's delegate answers.
    QStringList completionsForSubstring(const QString& substring) const;

protected:
    void viewDidLoad() override;
    void showEvent(QShowEvent* event) override;
    void popoverDidClose() override;

private:
    QAVO_TokenField* m_tokenField = nullptr;
    QLabel* m_labelPreview = nullptr;
    QString m_tokenizedString;
};

// The editor of the base-name tag's pattern ("savedTokensCustomerBaseNameTag").
class BasenameTagEditor : public TokenEditor
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit BasenameTagEditor(QWidget* parent = nullptr) : TokenEditor(parent) {}
    QString defaultsKey() const override;
};

// The editor of the sitting folder's pattern ("savedTokensSittingFolder").
class SittingFolderEditor : public TokenEditor
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit SittingFolderEditor(QWidget* parent = nullptr) : TokenEditor(parent) {}
    QString defaultsKey() const override;
};
