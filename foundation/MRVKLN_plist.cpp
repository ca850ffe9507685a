#include "MRVKLN_plist.h"

#include "Base64.h"
#include "Logger.h"
#include "MRVKLN_NSCharacterSet.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <vector>

const QString MRVKLN_plist::kScannedCodeErrorDomain = QStringLiteral("QAVO Errors");

namespace {

const QLatin1String kDataPrefix("data:application/json;base64,");
const QString kBookingIdKey = QStringLiteral("booking_id");
const QString kShortBookingIdKey = QStringLiteral("b");
// Objects and arrays nested deeper than this are no booking code.
constexpr qsizetype kMaximumScannedJsonDepth = 64;

Error scannedCodeGlitch()
{
    return Error(MRVKLN_plist::kScannedCodeErrorDomain, MRVKLN_plist::kScannedCodeRefusedCode,
                 QStringLiteral("Oops - Glitch with scanning for ID ..."), QStringLiteral("Please scan again..."));
}

Error scannedCodeConflict(const QString& text)
{
    return Error(MRVKLN_plist::kScannedCodeErrorDomain, MRVKLN_plist::kScannedCodeRefusedCode, text,
                 QStringLiteral("Please use another code."));
}

// What a code may begin and end with: scanners add blanks, line ends and function-key characters.
bool isScannedCodeCharacter(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other:
    case QChar::Number_DecimalDigit: case QChar::Number_Letter: case QChar::Number_Other:
    case QChar::Punctuation_Connector: case QChar::Punctuation_Dash: case QChar::Punctuation_Open:
    case QChar::Punctuation_Close: case QChar::Punctuation_InitialQuote: case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math: case QChar::Symbol_Currency: case QChar::Symbol_Modifier: case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

// What no code holds inside it: a control (a NUL ends the text for C and hides what follows), an
// invisible format character, a line or paragraph separator, a lone surrogate.
bool isHiddenScannedCharacter(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph || category == QChar::Other_Surrogate;
}

// Whether a hidden character lies between the first and the last character of the code.
bool holdsHiddenScannedCharacter(const QString& text)
{
    const QList<uint> characters = text.toUcs4();
    qsizetype first = 0, last = characters.size();
    while (first < last && !isScannedCodeCharacter(characters.at(first)))
        ++first;
    while (last > first && !isScannedCodeCharacter(characters.at(last - 1)))
        --last;
    for (qsizetype i = first; i < last; ++i) {
        if (isHiddenScannedCharacter(characters.at(i)))
            return true;
    }
    return false;
}

// Whether the code, read as a path the way the contexts reduce it, holds a "." or ".." step.
bool holdsScannedPathStep(const QString& text)
{
    QString compact = text;
    compact.removeIf([](QChar c) { return c.isSpace(); });
    const QStringList pieces = compact.split(u'/');
    return std::any_of(pieces.cbegin(), pieces.cend(), [](const QString& piece) { return piece == u"." || piece == u".."; });
}

// The JSON bytes of a data text; null when the text carries none.
QByteArray jsonBytesOfDataText(const QString& text, QString* invalid)
{
    MRVKLN_CharacterSet allowed = MRVKLN_NSCharacterSet::base64CharacterSet();
    allowed.unite(MRVKLN_NSCharacterSet::characterSetWithCharactersInString(QStringLiteral(":;,")));
    QString clean;
    for (const char32_t c : text.toUcs4())
        (allowed.contains(c) ? clean : *invalid) += QString::fromUcs4(&c, 1);
    const qsizetype at = clean.indexOf(kDataPrefix, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    const QByteArray json = Base64::decodeIgnoringUnknownCharacters(clean.mid(at + kDataPrefix.size()));
    return json.isNull() ? QByteArray("") : json;
}

// Reads the JSON string that starts at the quote at `at` into *text; answers the index after its
// closing quote, or -1 when the text ends first.
qsizetype readScannedJsonString(const QByteArray& json, qsizetype at, QString* text)
{
    QByteArray run;
    for (qsizetype i = at + 1; i < json.size();) {
        const char c = json.at(i);
        if (c == '"') {
            *text += QString::fromUtf8(run);
            return i + 1;
        }
        if (c != '\\') {
            run += c;
            ++i;
            continue;
        }
        *text += QString::fromUtf8(run);
        run.clear();
        if (i + 1 >= json.size())
            return -1;
        const char escape = json.at(i + 1);
        if (escape == 'u') {
            bool ok = false;
            const ushort unit = json.mid(i + 2, 4).toUShort(&ok, 16);
            if (!ok || i + 6 > json.size())
                return -1;
            *text += QChar(unit);
            i += 6;
            continue;
        }
        switch (escape) {
        case 'b': *text += u'\b'; break;
        case 'f': *text += u'\f'; break;
        case 'n': *text += u'\n'; break;
        case 'r': *text += u'\r'; break;
        case 't': *text += u'\t'; break;
        default: *text += QLatin1Char(escape); break;   // '"', '\\', '/'
        }
        i += 2;
    }
    return -1;
}

// The first key that an object of the (well-formed) JSON holds twice, compared as decoded ("b" and
// "\u0062" are one key); null when every key is there once. *tooDeep tells of nesting beyond the bound.
QString firstRepeatedScannedJsonKey(const QByteArray& json, bool* tooDeep)
{
    struct Level
    {
        bool object = false;
        bool expectsKey = false;
        QSet<QString> keys;
    };
    std::vector<Level> levels;
    for (qsizetype i = 0; i < json.size();) {
        switch (json.at(i)) {
        case '{':
        case '[':
            if (qsizetype(levels.size()) >= kMaximumScannedJsonDepth) {
                *tooDeep = true;
                return {};
            }
            levels.push_back(Level{json.at(i) == '{', json.at(i) == '{', {}});
            ++i;
            break;
        case '}':
        case ']':
            if (!levels.empty())
                levels.pop_back();
            ++i;
            break;
        case ':':
            if (!levels.empty())
                levels.back().expectsKey = false;
            ++i;
            break;
        case ',':
            if (!levels.empty() && levels.back().object)
                levels.back().expectsKey = true;
            ++i;
            break;
        case '"': {
            QString text;
            i = readScannedJsonString(json, i, &text);
            if (i < 0)
                return {};
            if (!levels.empty() && levels.back().object && levels.back().expectsKey) {
                if (levels.back().keys.contains(text))
                    return text;
                levels.back().keys.insert(text);
            }
            break;
        }
        default:
            ++i;   // blanks, numbers, true, false, null
        }
    }
    return {};
}

QString refuseScannedCode(const QString& text, const Error& refusal, Error* error)
{
    Logger::error(QStringLiteral("%1 refuses the scanned code \"%2\": %3")
                      .arg(QLatin1String("-[NSString(MRVKLN_plist) scannedCodeText]"), Logger::escaped(text, 256),
                           Logger::escaped(refusal.localizedDescription())));
    fail(error, refusal);
    return {};
}

} // namespace

QString MRVKLN_plist::jsonScalarText(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (number == double(qint64(number)))
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
        return value.toString();
    default:
        return {};
    }
}

QVariant MRVKLN_plist::asJSONObjectFromBase64Encoding(const QString& text)
{
    QString invalid;
    const QByteArray json = jsonBytesOfDataText(text, &invalid);
    // Most texts are plain customer codes, not Base64 JSON: what is dropped is detail, not a fault.
    if (!invalid.isEmpty()) {
        Logger::debug(QStringLiteral("%1 %2 contains invalid characters '%3'")
                          .arg(QLatin1String("-[NSString(MRVKLN_plist) asJSONObjectFromBase64Encoding]"), Logger::escaped(text),
                               Logger::escaped(invalid)));
    }
    if (json.isNull())
        return {};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        Logger::error(QStringLiteral("ERROR decoding %1").arg(Logger::escaped(parseError.errorString())));
        return {};
    }
    return document.toVariant();
}

QVariant MRVKLN_plist::asJSONObjectValueForKeys(const QString& text, const QStringList& keys)
{
    const QVariant json = asJSONObjectFromBase64Encoding(text);
    // A text without JSON (a typed customer code) has nothing to tell.
    if (json.isValid())
        Logger::debug(QStringLiteral("%1 -> jsonInfo: %2")
                          .arg(QLatin1String("-[NSString(MRVKLN_plist) asJSONObjectValueForKeys:]"),
                               Logger::escaped(QJsonDocument::fromVariant(json).toJson(QJsonDocument::Compact))));
    if (json.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap object = json.toMap();
        for (const QString& key : keys) {
            const auto found = object.constFind(key);
            if (found != object.constEnd())
                return found.value();
        }
    }
    return text;
}

QVariant MRVKLN_plist::asJSONObjectValueForKey(const QString& text, const QString& key)
{
    return asJSONObjectValueForKeys(text, {key});
}

QString MRVKLN_plist::scannedCodeText(const QString& text, Error* error)
{
    if (text.size() > kMaximumScannedTextLength || holdsHiddenScannedCharacter(text))
        return refuseScannedCode(text, scannedCodeGlitch(), error);

    QString code = text;
    QString invalid;
    const QByteArray json = jsonBytesOfDataText(text, &invalid);
    QJsonParseError parseError;
    const QJsonDocument document = json.isNull() ? QJsonDocument() : QJsonDocument::fromJson(json, &parseError);
    if (document.isObject()) {
        // A key twice, or both keys, reads as one code here and as another there: none is taken.
        bool tooDeep = false;
        const QString repeated = firstRepeatedScannedJsonKey(json, &tooDeep);
        if (tooDeep)
            return refuseScannedCode(text, scannedCodeGlitch(), error);
        if (!repeated.isNull())
            return refuseScannedCode(
                text, scannedCodeConflict(QStringLiteral("The code holds the key \"%1\" twice; it cannot be used").arg(Logger::escaped(repeated, 64))),
                error);
        const QJsonObject object = document.object();
        if (object.contains(kBookingIdKey) && object.contains(kShortBookingIdKey))
            return refuseScannedCode(
                text, scannedCodeConflict(QStringLiteral("The code holds both \"b\" and \"booking_id\"; it cannot be used")), error);
        const QVariant value = asJSONObjectValueForKeys(text, {kBookingIdKey, kShortBookingIdKey});
        if (object.contains(kBookingIdKey) || object.contains(kShortBookingIdKey)) {
            code = jsonScalarText(value);
            // A value that is no text or number, or that hides something, is no code either.
            if (code.isNull() || code.size() > kMaximumScannedTextLength || holdsHiddenScannedCharacter(code))
                return refuseScannedCode(text, scannedCodeGlitch(), error);
        }
    }
    if (holdsScannedPathStep(code))
        return refuseScannedCode(text, scannedCodeGlitch(), error);
    return code;
}

QString MRVKLN_plist::scannedCodeValue(const QString& text, Error* error)
{
    QString code = scannedCodeText(text, error);
    if (code.isNull())
        return {};
    // Every typed or scanned code passes here: worth a trace, not an error.
    Logger::debug(QStringLiteral("%1 -> possibleBarcode: %2")
                      .arg(QLatin1String("-[NSString(MRVKLN_plist) scannedCodeValue]"), Logger::escaped(code)));

    code = code.trimmed();
    while (code.startsWith(u'/'))
        code.remove(0, 1);
    while (code.endsWith(u'/'))
        code.chop(1);
    code.remove(u' ');
    code = code.section(u'/', -1);

    const auto keep = [](QChar c) { return c.isLetterOrNumber() || c.isPunct() || c.isSymbol(); };
    qsizetype start = 0, end = code.size();
    while (start < end && !keep(code.at(start)))
        ++start;
    while (end > start && !keep(code.at(end - 1)))
        --end;
    return code.mid(start, end - start);
}
