/*
 * Turns naming patterns into text, choosing by a token's kind between a formatted date, a new
 * machine-unique identifier, a stored base name and a file-name placeholder. Tokens start as
 * copies of rows in a constant table, found by display string. The value map is reached through
 * the class-wide queue once a token is shared, while the base name and token field sit behind a
 * mutex. A menu choice rewrites the format or length and then asks the field's delegate to
 * refresh. Copying and pattern storage go through the keyed archiver, so registerArchiving() has
 * to run first.
 */
#include "QAVO_Token.h"

#include "MRVKLN_MUID.h"
#include "QAVO_Date.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSDateAdditions.h"

#include "Defaults.h"
#include "KeyedArchiver.h"

#include <QMenu>
#include <QMetaMethod>
#include <QMutex>

#include <algorithm>
#include <mutex>

// Copies of a token hold this through one shared pointer, so a change made through one copy shows
// in the others. Only the values are archived; the base name and the field do not travel with
// copy().
struct QAVO_Token::Data
{
    QVariantMap values;       // guarded by syncQueue()
    QMutex mutex;             // guards the two below
    QString baseName;
    // Tells a base name that was set to empty text from one that is not set.
    bool hasBaseName = false;
    // The token does not own the field, and the pointer turns null by itself when the field is
    // destroyed.
    QPointer<QObject> tokenField;
};

namespace {

// Builds one table row. The menu items are a single string that menu() splits at semicolons, and
// an empty string means that the token has no menu.
QVariantMap entry(const char* display, const char* editing, const char* format, qint64 kind, qint64 length,
                  const char* menuItems)
{
    return {{kTokenDisplayStringKey, QString::fromUtf8(display)}, {kTokenEditingStringKey, QString::fromUtf8(editing)},
            {kTokenFormatKey, QString::fromUtf8(format)},         {kTokenKindKey, kind},
            {kTokenLengthKey, length},                            {kTokenMenuItemsKey, QString::fromUtf8(menuItems)}};
}

// The values that a keyed archive can hold as they are.
bool supportsSecureCoding(const QVariant& value)
{
    // Only the outer type is looked at: a list or map passes whatever its elements are.
    switch (value.typeId()) {
    case QMetaType::QString: case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::QByteArray:
    case QMetaType::QDateTime: case QMetaType::QUrl: case QMetaType::QVariantList: case QMetaType::QVariantMap:
    case QMetaType::QStringList:
        return true;
    default:
        return false;
    }
}

// Case and surrounding spaces do not matter, and a non-zero integer counts as true: " Yes " and
// "2" are true. Text that is no number converts to 0, so "NO" and empty text are false.
bool boolValue(const QString& text)
{
    const QString lower = text.trimmed().toLower();
    return lower == QLatin1String("yes") || lower == QLatin1String("true") || lower.toLongLong() != 0;
}

// The classes handed to the unarchiver for a pattern. They do not say where each class may stand,
// so unarchivedPattern() checks the outer value and the elements itself.
const QStringList kPatternClasses = {QStringLiteral("NSArray"), QStringLiteral("QAVO_Token"), QStringLiteral("NSString")};

} // namespace

QAVO_Token::QAVO_Token() : d(std::make_shared<Data>()) {}

const QVariantMap& QAVO_Token::tokens()
{
    // The two numbers in a row are the kind and then the length: <Random> has kind 1 and length
    // 16, and its format is empty because its rendering goes by the length.
    static const QVariantMap table = {
        {QStringLiteral("<Basename>"), entry("Current Base Name", "CurrentBaseName", "<CurrentBaseName>", 2, 1, "")},
        {QStringLiteral("<Day>"), entry("Day", "Day", "dd", 0, 4, "dd;d")},
        {QStringLiteral("<DayOfMonth>"), entry("Day of Month", "DayOfMonth", "dd", 0, 4, "dd;d")},
        {QStringLiteral("<DayOfWeek>"), entry("Day of Week", "DayOfWeek", "eee", 0, 4, "e;ee;eee;eeee;eeeeee")},
        {QStringLiteral("<DayOfYear>"), entry("Day of Year", "DayOfYear", "DDD", 0, 3, "D;DDD")},
        {QStringLiteral("<Hours24>"), entry("Hours (24)", "Hours", "HH", 0, 2, "H;HH")},
        {QStringLiteral("<Hours>"), entry("Hours", "Hours 1-12", "h", 0, 2, "h;hh")},
        {QStringLiteral("<Minutes>"), entry("Minutes", "Minutes", "mm", 0, 2, "m;mm")},
        {QStringLiteral("<Month>"), entry("Month", "Month", "MM", 0, 2, "M;MM;MMM;MMMM;MMMMM")},
        {QStringLiteral("<OriginalName>"), entry("Original File Name", "OriginalFileName", "NO", 3, 1, "Include File Extension")},
        {QStringLiteral("<Quarter>"), entry("Quarter", "Quarter", "q", 0, 2, "q;qq;qqq;qqqq")},
        {QStringLiteral("<Random>"), entry("Random Number", "Random", "", 1, 16, "16;20")},
        {QStringLiteral("<Seconds>"), entry("Seconds", "Seconds", "ss", 0, 2, "s;ss")},
        {QStringLiteral("<Thirds>"), entry("Milliseconds", "Seconds", "SSS", 0, 2, "S;SS;SSS")},
        {QStringLiteral("<WeekOfYear>"), entry("Week of Year", "WeekOfYear", "ww", 0, 2, "w;ww")},
        {QStringLiteral("<Year>"), entry("Year", "Year", "y", 0, 4, "y;yy")},
        {QStringLiteral("<Zone>"), entry("Zone", "Zone", "z", 0, 2, "z;zzzz;Z;ZZZZ;v;vvvv")},
    };
    return table;
}

const QVariantMap& QAVO_Token::availableTokens()
{
    static const QVariantMap available = [] {
        QVariantMap map;
        // Display strings must stay unique in the table, since insert() replaces an earlier entry
        // with the same key and the token behind it could no longer be found.
        for (auto it = tokens().cbegin(); it != tokens().cend(); ++it)
            map.insert(it.value().toMap().value(kTokenDisplayStringKey).toString(), it.key());
        return map;
    }();
    return available;
}

// The match is on the display string, not the editing string: "Hours" finds <Hours>, although
// "Hours" is the editing string of <Hours24>, which is found as "Hours (24)".
std::optional<QAVO_Token> QAVO_Token::tokenForEditingString(const QVariant& displayString)
{
    if (displayString.typeId() != QMetaType::QString)
        return std::nullopt;
    const QVariant key = availableTokens().value(displayString.toString());
    if (!key.isValid())
        return std::nullopt;
    QAVO_Token token;
    token.d->values = tokens().value(key.toString()).toMap();   // not shared yet: no queue needed
    return token;
}

QString QAVO_Token::stringValueForTokens(const QVariantList& pattern)
{
    // The clock is read once for the whole pattern, so hours and minutes in one name cannot come
    // from either side of a change.
    return stringValueForTokens(pattern, QAVO_Date::now());
}

QString QAVO_Token::stringValueForTokens(const QVariantList& pattern, const QDateTime& date)
{
    QString text;
    // Pieces are joined in order with nothing between them, so separators have to be elements of
    // the pattern. An element that is not a token adds its text conversion, which is empty when it
    // has none.
    for (const QVariant& element : pattern)
        text += element.typeId() == qMetaTypeId<QAVO_Token>()
                    ? element.value<QAVO_Token>().stringValueForDate(date)
                    : element.toString();
    return text;
}

QVariantList QAVO_Token::availableRandomNumberLengths()
{
    const QVariantList stored = Defaults::standard().arrayForKey(kSelectableRandomNumberLengthsKey);
    if (!stored.isEmpty())
        return stored;
    return {6, 10, 12, 16};
}

const QList<quint64>& QAVO_Token::indexSetRandomNumberLengths()
{
    // The lengths are read at the first call and kept for the process, so a later change of the
    // user default shows in availableRandomNumberLengths() but not here. Non-numeric, negative and
    // repeated entries are dropped: 12, 6, "x", 6 becomes 6, 12.
    static const QList<quint64> lengths = [] {
        QList<quint64> list;
        for (const QVariant& value : availableRandomNumberLengths()) {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            if (ok && length >= 0 && !list.contains(quint64(length)))
                list.append(quint64(length));
        }
        std::sort(list.begin(), list.end());
        return list;
    }();
    return lengths;
}

DispatchQueue QAVO_Token::syncQueue()
{
    // The queue is never deleted, so tokens still used while static objects are destroyed at exit
    // find it alive.
    static const DispatchQueue& queue = *new DispatchQueue(MRVKLN_Dispatch::dispatchQueueConcurrentWithDebugLabel(QStringLiteral("com.qavotoken.gettersetter")));
    return queue;
}

QVariant QAVO_Token::value(const QString& key) const
{
    if (key.isEmpty())
        return {};
    QVariant result;
    // A read queued after a barrier waits for it, so a thread that sets a value and then reads it
    // gets the new one. The call blocks until the read is done, which is why capturing the local
    // result by reference works.
    syncQueue().sync([&] { result = d->values.value(key); });
    return result;
}

void QAVO_Token::setValue(const QString& key, const QVariant& value)
{
    if (key.isEmpty())
        return;
    // The write may happen after this method has returned. Capturing the shared pointer by value
    // keeps the data alive until then, even if the last token handle is gone.
    syncQueue().asyncBarrier([data = d, key, value] {
        if (value.isValid())
            data->values.insert(key, value);
        else
            data->values.remove(key);
    });
}

QVariantMap QAVO_Token::valuesDict() const
{
    QVariantMap result;
    syncQueue().sync([&] { result = d->values; });
    return result;
}

void QAVO_Token::setValuesDict(const QVariantMap& values)
{
    // The whole map is replaced, so keys missing from the new one disappear, the kind included.
    syncQueue().asyncBarrier([data = d, values] { data->values = values; });
}

QString QAVO_Token::displayString() const { return value(kTokenDisplayStringKey).toString(); }
void QAVO_Token::setDisplayString(const QString& text) { setValue(kTokenDisplayStringKey, text); }
QString QAVO_Token::editingString() const { return value(kTokenEditingStringKey).toString(); }
void QAVO_Token::setEditingString(const QString& text) { setValue(kTokenEditingStringKey, text); }
QString QAVO_Token::format() const { return value(kTokenFormatKey).toString(); }
void QAVO_Token::setFormat(const QString& format) { setValue(kTokenFormatKey, format); }
qint64 QAVO_Token::length() const { return value(kTokenLengthKey).toLongLong(); }
// The unsigned type is one that supportsSecureCoding() accepts. Table rows hold a signed number
// instead, and length() converts either.
void QAVO_Token::setLength(quint64 length) { setValue(kTokenLengthKey, QVariant::fromValue<qulonglong>(length)); }
// Without a kind entry this reads 0, which is DatePattern, so an empty token goes to the date
// formatter with an empty format.
quint64 QAVO_Token::tokenKind() const { return value(kTokenKindKey).toULongLong(); }

QString QAVO_Token::stringValueForDate(const QDateTime& date) const
{
    switch (tokenKind()) {
    case DatePattern:
        return MRVKLN_NSDateAdditions::stringWithUTSFormat(date, format());
    case RandomNumber:
        // The date is not used here, and each rendering asks for a new identifier, so the same
        // pattern gives a different name the next time.
        return length() == 20 ? MRVKLN_MUID::MUID5() : MRVKLN_MUID::MUID();
    case CurrentBaseName: {
        QMutexLocker lock(&d->mutex);
        if (d->hasBaseName)
            return d->baseName;
        // With no base name set, control leaves the switch and the format is returned, which in
        // the table row is the placeholder <CurrentBaseName>.
        break;
    }
    case OriginalFileName:
        // For this kind the format is a yes/no flag for the extension, and the result is a
        // placeholder rather than a real file name.
        return boolValue(format()) ? QStringLiteral("<filename.ext>") : QStringLiteral("<filename>");
    default:
        return {};
    }
    return format();
}

QString QAVO_Token::stringValue() const
{
    return stringValueForDate(QAVO_Date::now());
}

void QAVO_Token::setStringValue(const QString& text)
{
    QMutexLocker lock(&d->mutex);
    d->baseName = text;
    // A null string takes the base name away again, while an empty but non-null one is kept and
    // renders as nothing.
    d->hasBaseName = !text.isNull();
}

QObject* QAVO_Token::tokenField() const
{
    QMutexLocker lock(&d->mutex);
    return d->tokenField.data();
}

void QAVO_Token::setTokenField(QObject* field)
{
    QMutexLocker lock(&d->mutex);
    d->tokenField = field;
}

bool QAVO_Token::hasMenu() const
{
    return !value(kTokenMenuItemsKey).toString().isEmpty();
}

QDateTime QAVO_Token::displayDate()
{
    // Month, day, hour, minute and second are all 1, so the menu titles show the padding: "M"
    // gives 1 and "MM" gives 01.
    return QDateTime(QDate(QAVO_Date::now().toLocalTime().date().year(), 1, 1), QTime(1, 1, 1));
}

QMenu* QAVO_Token::menu(QWidget* parent) const
{
    const QString items = value(kTokenMenuItemsKey).toString();
    if (items.isEmpty())
        return nullptr;
    auto* menu = new QMenu(parent);
    const quint64 kind = tokenKind();
    const QDateTime sample = displayDate();
    for (const QString& choice : items.split(QLatin1Char(';'))) {
        // The title is what the user reads; the represented value is what changeMenuItem()
        // receives and menuNeedsUpdate() compares. "MM" in a date token is titled 01, and "16" in
        // a random token is titled 16-digit. An original-name item carries YES, so its tick shows
        // whether the format is YES.
        QString title = choice;
        QVariant represented = choice;
        if (kind == DatePattern)
            title = MRVKLN_NSDateAdditions::stringWithUTSFormat(sample, choice);
        else if (kind == RandomNumber)
            title = choice + QStringLiteral("-digit");
        else if (kind == OriginalFileName)
            represented = QStringLiteral("YES");
        QAction* action = menu->addAction(title);
        action->setData(represented);
        action->setCheckable(true);
        // The captured token is a handle on the same values, so the choice changes this token even
        // if the caller's handle is gone by then.
        QObject::connect(action, &QAction::triggered, menu, [token = *this, represented]() mutable {
            token.changeMenuItem(represented);
        });
    }
    // A checkable action toggles itself when clicked, so the ticks are set afresh from the token's
    // values each time the menu opens.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [token = *this, menu] { token.menuNeedsUpdate(menu); });
    return menu;
}

void QAVO_Token::menuNeedsUpdate(QMenu* menu) const
{
    if (!menu)
        return;
    const quint64 kind = tokenKind();
    // A length is compared as decimal text, so 16 matches the item "16".
    const QString current = kind == DatePattern || kind == OriginalFileName ? format() : QString::number(length());
    for (QAction* action : menu->actions())
        action->setChecked(action->data().toString() == current);
}

void QAVO_Token::changeMenuItem(const QVariant& representedObject)
{
    switch (tokenKind()) {
    case OriginalFileName:
        // The single item acts as a switch: the format is flipped and the represented value is not
        // used.
        setFormat(boolValue(format()) ? QStringLiteral("NO") : QStringLiteral("YES"));
        break;
    case RandomNumber:
        setLength(representedObject.toULongLong());
        break;
    case DatePattern:
        setFormat(representedObject.toString());
        break;
    default:
        break;
    }
    QObject* field = tokenField();
    const QString fieldText = field ? QStringLiteral("%1(%2)").arg(QLatin1String(field->metaObject()->className()), field->objectName())
                                    : QStringLiteral("(null)");
    Logger::error(QStringLiteral("TF:%1 (representedObject:%2)").arg(Logger::escaped(fieldText), Logger::escaped(representedObject.toString())));
    if (!field)
        return;
    // Field and delegate are reached through the property and method names alone, so a delegate
    // without an invokable updateTokenizedString() is passed over. The new format or length is
    // already queued as a barrier, so reads made by the refresh see it.
    QObject* delegate = field->property("delegate").value<QObject*>();
    if (delegate && delegate->metaObject()->indexOfMethod("updateTokenizedString()") >= 0)
        QMetaObject::invokeMethod(delegate, "updateTokenizedString");
}

QString QAVO_Token::description() const
{
    QString detail;
    switch (tokenKind()) {
    case OriginalFileName: detail = QStringLiteral("orig"); break;
    case RandomNumber: detail = QStringLiteral("%1-digit").arg(length()); break;
    case CurrentBaseName: break;
    default: detail = format(); break;
    }
    // A random token of length 16 gives <Random:16-digit>, and a base-name token has an empty
    // detail: <CurrentBaseName:>.
    return QStringLiteral("<%1:%2>").arg(editingString(), detail);
}

void QAVO_Token::registerArchiving()
{
    static std::once_flag once;
    std::call_once(once, [] {
        KeyedArchiver::ClassDescription description;
        description.className = QStringLiteral("QAVO_Token");
        description.classes = {QStringLiteral("QAVO_Token"), QStringLiteral("NSObject")};
        description.metaTypeId = qMetaTypeId<QAVO_Token>();
        description.encode = [](const QVariant& object, KeyedArchiver& coder) {
            // This is a handle on the values of the token being archived, so removing a key
            // through it also changes the caller's token.
            QAVO_Token token = object.value<QAVO_Token>();
            QVariantMap values = token.valuesDict();
            QStringList dropped;
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                if (supportsSecureCoding(it.value()))
                    continue;
                Logger::error(QStringLiteral("found a non-coding object %1 for key %2")
                                  .arg(QLatin1String(it.value().typeName() ? it.value().typeName() : "(unknown)"), Logger::escaped(it.key())));
                // Keys are only collected here, because removing them from the map during the loop
                // would invalidate its iterator.
                dropped.append(it.key());
            }
            for (const QString& key : dropped) {
                values.remove(key);
                token.setValue(key, {});   // the token keeps the removal
            }
            coder.encodeObject(values, QStringLiteral("self.valuesDict"));
        };
        description.decode = [](KeyedUnarchiver& coder) {
            QAVO_Token token;
            const QVariant values = coder.decodeObjectOfClasses(
                QStringLiteral("self.valuesDict"), {QStringLiteral("NSDictionary"), QStringLiteral("NSString"), QStringLiteral("NSNumber")});
            // The token is new and not shared yet, so the queue is not needed. A decoded value
            // that is no map leaves the token empty.
            token.d->values = values.toMap();
            return QVariant::fromValue(token);
        };
        Error error;
        if (!KeyedArchiver::registerClass(description, &error))
            Logger::error(QStringLiteral("QAVO_Token cannot be archived: %1").arg(Logger::escaped(error.localizedDescription())));
    });
}

// Makes the independent token by archiving this one and reading it back. Values that cannot be
// archived are therefore missing from the copy and removed from this token too, and a failure at
// either step gives no token.
std::optional<QAVO_Token> QAVO_Token::copy() const
{
    registerArchiving();
    Error error;
    const QByteArray data = KeyedArchiver::archivedData(QVariant::fromValue(*this), &error);
    if (data.isEmpty()) {
        Logger::error(Logger::escaped(error.localizedDescription()));
        return std::nullopt;
    }
    const QVariant object = KeyedUnarchiver::unarchivedObject(data, {QStringLiteral("QAVO_Token")}, &error);
    if (object.typeId() != qMetaTypeId<QAVO_Token>()) {
        Logger::error(Logger::escaped(error.localizedDescription()));
        return std::nullopt;
    }
    return object.value<QAVO_Token>();
}

QByteArray QAVO_Token::archivedPattern(const QVariantList& pattern, Error* error)
{
    registerArchiving();
    return KeyedArchiver::archivedData(pattern, error);
}

QVariant QAVO_Token::unarchivedPattern(const QByteArray& data, Error* error)
{
    registerArchiving();
    const QVariant object = KeyedUnarchiver::unarchivedObject(data, kPatternClasses, error);
    if (object.typeId() != QMetaType::QVariantList) {
        // When non-empty data yields nothing, the error stays as the unarchiver left it; only a
        // value of the wrong type or empty input is reported here.
        if (object.isValid() || data.isEmpty())
            fail(error, KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError, QStringLiteral("not a pattern"));
        return {};
    }
    const QVariantList list = object.toList();
    // One unsuitable element rejects the whole pattern instead of being skipped, while an empty
    // list passes.
    for (const QVariant& element : list) {
        if (element.typeId() != qMetaTypeId<QAVO_Token>() && element.typeId() != QMetaType::QString) {
            fail(error, KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError,
                 QStringLiteral("a pattern holds only tokens and strings"));
            return {};
        }
    }
    return list;
}
