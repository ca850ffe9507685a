/*
 * Turns an archived naming pattern into a decoded token list and its rendered text, and answers
 * token-field queries about single tokens. A bound defaults key feeds setTokenData, which decodes,
 * renders, stores both values under the class name and emits the two signals. It also starts a
 * timer chain that renders the stored pattern again after the next working midnight. The values
 * sit in one mutex-guarded store, so objects of one class share them. The delegate answers use
 * none of that state.
 */
#include "MRVKLN_TokenizedString.h"

#include "QAVO_Date.h"
#include "QAVO_Token.h"

#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Timer.h"
#include "MRVKLN_binding.h"

#include <QMenu>
#include <QMutex>
#include <QPointer>

namespace {

struct Store
{
    QMutex mutex;
    QVariantMap values;   // "<class>.tokens" -> pattern, "<class>.string" -> rendered text
};

Store& store()
{
    static Store s;
    return s;
}

QVariant stored(const QString& key)
{
    QMutexLocker lock(&store().mutex);
    return store().values.value(key);
}

std::optional<QAVO_Token> asToken(const QVariant& object)
{
    if (object.typeId() != qMetaTypeId<QAVO_Token>())
        return std::nullopt;
    return object.value<QAVO_Token>();
}

} // namespace

MRVKLN_TokenizedString::MRVKLN_TokenizedString(QObject* parent) : QObject(parent) {}

MRVKLN_TokenizedString::~MRVKLN_TokenizedString() = default;

// metaObject() is virtual, so this yields the object's own class and a Q_OBJECT subclass gets
// separate entries; without that macro a subclass would share its parent's.
QString MRVKLN_TokenizedString::keyTokens() const
{
    return QLatin1String(metaObject()->className()) + QStringLiteral(".tokens");
}

QString MRVKLN_TokenizedString::keyString() const
{
    return QLatin1String(metaObject()->className()) + QStringLiteral(".string");
}

QString MRVKLN_TokenizedString::defaultsKey() const
{
    return {};
}

QVariantList MRVKLN_TokenizedString::defaultTokens() const
{
    return {};
}

QByteArray MRVKLN_TokenizedString::defaultData() const
{
    return QAVO_Token::archivedPattern(defaultTokens());
}

// Needs a constructed object: called from the base constructor, defaultsKey() would resolve to the
// base version with its empty key, and nothing would be bound.
void MRVKLN_TokenizedString::startFollowingDefaults()
{
    if (!defaultsKey().isEmpty())
        MRVKLN_binding::bind(this, "tokenData", defaultsKey());
}

// Tests that an entry exists, so a stored empty pattern counts as well; tokens() gives an empty
// list in both cases.
bool MRVKLN_TokenizedString::hasTokens() const
{
    return stored(keyTokens()).isValid();
}

QVariantList MRVKLN_TokenizedString::tokens() const
{
    return stored(keyTokens()).toList();
}

QString MRVKLN_TokenizedString::tokenizedString() const
{
    const QVariant text = stored(keyString());
    return text.isValid() ? text.toString() : QString();
}

void MRVKLN_TokenizedString::setTokenData(const QVariant& data)
{
    // Empty, damaged or foreign data leaves no pattern, quietly.
    const QVariant pattern = data.typeId() == QMetaType::QByteArray ? QAVO_Token::unarchivedPattern(data.toByteArray()) : QVariant();
    // Rendered before the store is locked, as currentWorkingDate() waits on another queue and
    // takes QAVO_Date's mutex.
    const QString text = QAVO_Token::stringValueForTokens(pattern.toList(), QAVO_Date::currentWorkingDate());
    armReRender();
    {
        // Pattern and text change together under one lock. The signals wait until it is released,
        // because a directly connected slot that calls tokens() takes the same non-recursive
        // mutex.
        QMutexLocker lock(&store().mutex);
        if (pattern.isValid())
            store().values.insert(keyTokens(), pattern);
        else
            store().values.remove(keyTokens());
        store().values.insert(keyString(), text);
    }
    Q_EMIT tokensChanged();
    Q_EMIT tokenizedStringChanged();
}

void MRVKLN_TokenizedString::armReRender()
{
    // One chain of re-renders per class: a newer archive's chain replaces the older one.
    const QPointer<MRVKLN_TokenizedString> self(this);
    MRVKLN_Dispatch::performInlineOnMainQueue([self] {
        if (!self)
            return;
        // The highest number marks the newest chain. An older timer finds a different number when
        // it fires and returns 0.0 without rendering, so several archives in one day still lead to
        // one re-render.
        const quint64 generation = ++self->m_reRenderGeneration;
        MRVKLN_Timer::performAtIntervalOnMainQueue(self, [generation](QObject* owner) {
            auto* object = qobject_cast<MRVKLN_TokenizedString*>(owner);
            if (!object || object->m_reRenderGeneration != generation)
                return 0.0;
            object->reRender();
            // Asked after the working midnight has passed, this counts towards the next one.
            return QAVO_Date::timeIntervalUntilWorkingMidnight();
        }, QAVO_Date::timeIntervalUntilWorkingMidnight());
    });
}

void MRVKLN_TokenizedString::reRender()
{
    {
        // Held across reading, rendering and writing, so that text from an older pattern cannot
        // overwrite what setTokenData() stores on another thread. now() calls the replaceable
        // clock under this lock, so that clock must not read the tokens.
        QMutexLocker lock(&store().mutex);
        // 1.5 s after the cut-off the current moment already lies in the new working day.
        const QVariantList pattern = store().values.value(keyTokens()).toList();
        store().values.insert(keyString(), QAVO_Token::stringValueForTokens(pattern, QAVO_Date::now()));
    }
    Q_EMIT tokensChanged();
    Q_EMIT tokenizedStringChanged();
}

QVariantList MRVKLN_TokenizedString::tokensForDateFormat(const QString& dateFormat)
{
    const auto token = [](const char* name, const char* format = nullptr) {
        QAVO_Token found = QAVO_Token::tokenForEditingString(QString::fromLatin1(name)).value_or(QAVO_Token());
        if (format)
            found.setFormat(QString::fromLatin1(format));
        return QVariant::fromValue(found);
    };
    const QVariant dash = QStringLiteral("-");
    const auto year = [&] { return token("Year"); };
    const auto yy = [&] { return token("Year", "yy"); };
    const auto month = [&] { return token("Month"); };
    const auto day = [&] { return token("Day"); };
    // The whole text must match, case included. "yy-MM-dd" gives five entries (two-digit year,
    // dash, month, dash, day) and "yyMMdd" the same three tokens without dashes.
    if (dateFormat == QLatin1String("yyyyMMdd")) return {year(), month(), day()};
    if (dateFormat == QLatin1String("yyyy-MM-dd")) return {year(), dash, month(), dash, day()};
    if (dateFormat == QLatin1String("yyMMdd")) return {yy(), month(), day()};
    if (dateFormat == QLatin1String("yy-MM-dd")) return {yy(), dash, month(), dash, day()};
    if (dateFormat == QLatin1String("dd-MM-yyyy")) return {day(), dash, month(), dash, year()};
    if (dateFormat == QLatin1String("ddMMyyyy")) return {day(), month(), year()};
    if (dateFormat == QLatin1String("MM-dd-yyyy")) return {month(), dash, day(), dash, year()};
    if (dateFormat == QLatin1String("MMddyyyy")) return {month(), day(), year()};
    if (dateFormat == QLatin1String("MM-dd-yy")) return {month(), dash, day(), dash, yy()};
    if (dateFormat == QLatin1String("MMddyy")) return {month(), day(), yy()};
    return {};
}

MRVKLN_TokenizedString* MRVKLN_TokenizedString::sharedDelegate()
{
    static MRVKLN_TokenizedString* const delegate = [] {
        MRVKLN_TokenizedString* made = nullptr;
        // Created on the main thread so that the QObject belongs to it. It follows no defaults
        // key, since startFollowingDefaults() is not called.
        MRVKLN_Dispatch::performSyncOnMainQueue([&made] { made = new MRVKLN_TokenizedString; });   // lives for the process
        return made;
    }();
    return delegate;
}

int MRVKLN_TokenizedString::styleForRepresentedObject(const QVariant& object) const
{
    return asToken(object) ? kTokenStyleRounded : kTokenStyleNone;
}

bool MRVKLN_TokenizedString::hasMenuForRepresentedObject(bool fieldIsEditable, const QVariant& object) const
{
    const std::optional<QAVO_Token> token = asToken(object);
    return fieldIsEditable && token && token->hasMenu();
}

QMenu* MRVKLN_TokenizedString::menuForRepresentedObject(QObject* tokenField, const QVariant& object) const
{
    // Plain text is looked up as a token name, and the field is handed to the token found; a token
    // object is used as it came.
    std::optional<QAVO_Token> token = object.typeId() == QMetaType::QString ? QAVO_Token::tokenForEditingString(object) : asToken(object);
    if (!token || !token->hasMenu())
        return nullptr;
    if (object.typeId() == QMetaType::QString)
        token->setTokenField(tokenField);
    return token->menu();
}

QVariant MRVKLN_TokenizedString::representedObjectForEditingString(QObject* tokenField, const QString& editingString) const
{
    std::optional<QAVO_Token> token = QAVO_Token::tokenForEditingString(editingString);
    // An invalid result means that the text names no token.
    if (!token)
        return {};
    token->setTokenField(tokenField);
    return QVariant::fromValue(*token);
}

QString MRVKLN_TokenizedString::displayStringForRepresentedObject(const QVariant& object) const
{
    const std::optional<QAVO_Token> token = asToken(object);
    return token ? token->displayString() : QString();
}
