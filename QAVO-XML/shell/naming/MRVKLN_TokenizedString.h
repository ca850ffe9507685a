#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

class QMenu;

// A naming pattern kept under a user-defaults key (a keyed archive of tokens and strings) turned
// into a class-level value: the decoded pattern and its rendering for the current working date,
// rendered again 1.5 s after every working midnight.
//
// Each pattern class has one object, its classObject(), that follows the class's defaults key from
// its first use and emits tokensChanged() then tokenizedStringChanged() after every change (on the
// thread that changed the default, or on the main thread for the re-render at working midnight).
// The values live in one process-wide store under "<class name>.tokens" and "<class name>.string".
class MRVKLN_TokenizedString : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant tokenData READ tokenData WRITE setTokenData)
    Q_PROPERTY(QVariantList tokens READ tokens NOTIFY tokensChanged)
    Q_PROPERTY(QString tokenizedString READ tokenizedString NOTIFY tokenizedStringChanged)

public:
    ~MRVKLN_TokenizedString() override;

    QString keyTokens() const;
    QString keyString() const;
    // The user-defaults key the class follows; none for the base class.
    virtual QString defaultsKey() const;
    virtual QVariantList defaultTokens() const;
    // Keyed archive of defaultTokens(); empty when archiving fails.
    QByteArray defaultData() const;

    // Takes a new archive: decodes it (anything but a valid pattern gives none), renders it for the
    // working date and arms the re-render at the next working midnight.
    void setTokenData(const QVariant& data);
    QVariant tokenData() const { return {}; }   // the archive itself is not kept
    bool hasTokens() const;
    QVariantList tokens() const;                 // empty when there is no pattern
    QString tokenizedString() const;             // null before the first archive arrives

    // The pattern that a legacy date format of the sitting folder stands for; empty for others.
    static QVariantList tokensForDateFormat(const QString& dateFormat);

    // The one instance that serves token fields as their delegate.
    static MRVKLN_TokenizedString* sharedDelegate();

    // Token-field delegate answers. Styles: 2 rounded token, 1 plain text.
    static constexpr int kTokenStyleNone = 1;
    static constexpr int kTokenStyleRounded = 2;
    int styleForRepresentedObject(const QVariant& object) const;
    bool hasMenuForRepresentedObject(bool fieldIsEditable, const QVariant& object) const;
    QMenu* menuForRepresentedObject(QObject* tokenField, const QVariant& object) const;   // the caller owns it
    QVariant representedObjectForEditingString(QObject* tokenField, const QString& editingString) const;
    QString displayStringForRepresentedObject(const QVariant& object) const;

Q_SIGNALS:
    void tokensChanged();
    void tokenizedStringChanged();

protected:
    explicit MRVKLN_TokenizedString(QObject* parent = nullptr);
    // Binds tokenData to the defaults key; a subclass's classObject() calls it once, when made.
    void startFollowingDefaults();

private:
    void armReRender();
    void reRender();
    quint64 m_reRenderGeneration = 0;
};
