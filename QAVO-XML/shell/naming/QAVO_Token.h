#pragma once

#include "DispatchQueue.h"
#include "Error.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QMenu;
class QWidget;

inline constexpr QLatin1String kTokenDisplayStringKey{"displayString"};
inline constexpr QLatin1String kTokenEditingStringKey{"editingString"};
inline constexpr QLatin1String kTokenFormatKey{"format"};
inline constexpr QLatin1String kTokenKindKey{"kind"};
inline constexpr QLatin1String kTokenLengthKey{"length"};
inline constexpr QLatin1String kTokenMenuItemsKey{"menuItems"};
inline constexpr QLatin1String kSelectableRandomNumberLengthsKey{"prefSelectableRandomNumberLengths"};

// One varying part of a name in a naming pattern: a part of a date, a machine-unique random
// number, the current base name or the original file name. A pattern is a QVariantList whose
// elements are tokens or plain strings.
//
// A token is a handle: copies share one set of values, as references to one object would; copy()
// makes an independent token. Its values may be read and written from any thread: reads run side by
// side on the class-wide queue "com.qavotoken.gettersetter", writes as barriers on it.
class QAVO_Token
{
public:
    enum Kind : quint64 { DatePattern = 0, RandomNumber = 1, CurrentBaseName = 2, OriginalFileName = 3 };

    QAVO_Token();   // an empty set of values

    // The constant table of the seventeen tokens, keyed "<Year>", "<Month>", ...
    static const QVariantMap& tokens();
    // Display string -> table key, built once.
    static const QVariantMap& availableTokens();
    // A new token with a copy of the table entry of that display string; none for anything else.
    static std::optional<QAVO_Token> tokenForEditingString(const QVariant& displayString);
    static QString stringValueForTokens(const QVariantList& pattern);   // for the current moment
    static QString stringValueForTokens(const QVariantList& pattern, const QDateTime& date);
    static QVariantList availableRandomNumberLengths();
    static const QList<quint64>& indexSetRandomNumberLengths();
    static DispatchQueue syncQueue();

    // A value of the values dictionary; an empty key reads nothing and writes nothing, an invalid
    // value removes the key.
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    QVariantMap valuesDict() const;
    void setValuesDict(const QVariantMap& values);

    QString displayString() const;
    void setDisplayString(const QString& text);
    QString editingString() const;
    void setEditingString(const QString& text);
    QString format() const;
    void setFormat(const QString& format);
    qint64 length() const;
    void setLength(quint64 length);
    quint64 tokenKind() const;

    QString stringValueForDate(const QDateTime& date) const;
    QString stringValue() const;                 // for the current moment
    void setStringValue(const QString& text);    // the text a current-base-name token renders

    // The token field that shows the token; its delegate's updateTokenizedString() is called after
    // a menu choice.
    QObject* tokenField() const;
    void setTokenField(QObject* field);

    // The format menu, made anew at each call (the caller owns it); null without menu items.
    QMenu* menu(QWidget* parent = nullptr) const;
    bool hasMenu() const;
    // The sample date of the menu titles: 1 January of the current year, 01:01:01.
    static QDateTime displayDate();
    void menuNeedsUpdate(QMenu* menu) const;          // ticks the current choice
    void changeMenuItem(const QVariant& representedObject);

    QString description() const;

    // Archiving with secure coding: the token is archived as its values under "self.valuesDict".
    // Values that cannot be archived are logged and dropped from the token itself.
    static void registerArchiving();
    std::optional<QAVO_Token> copy() const;
    // Patterns as keyed archives of the array; decoding answers an invalid value (and the error)
    // unless every element is a token or a string.
    static QByteArray archivedPattern(const QVariantList& pattern, Error* error = nullptr);
    static QVariant unarchivedPattern(const QByteArray& data, Error* error = nullptr);

    bool isSameToken(const QAVO_Token& other) const { return d == other.d; }
    // Tokens compare by their values.
    friend bool operator==(const QAVO_Token& a, const QAVO_Token& b) { return a.valuesDict() == b.valuesDict(); }
    friend bool operator!=(const QAVO_Token& a, const QAVO_Token& b) { return !(a == b); }

private:
    struct Data;
    std::shared_ptr<Data> d;
};

Q_DECLARE_METATYPE(QAVO_Token)
