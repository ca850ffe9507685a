/*
 * Formats and parses dates with ICU. Both directions build a fresh formatter for each call, so no
 * state is shared between calls, and a refused pattern is logged and answered with a null result.
 */
#include "MRVKLN_UnicodeDateFormat_p.h"

#include "Logger.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

icu::UnicodeString toUnicode(const QString& text)
{
    // Both libraries hold UTF-16, so the code units are taken over as they are and the lengths
    // agree.
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString fromUnicode(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

std::unique_ptr<icu::SimpleDateFormat> makeFormatter(const QString& pattern)
{
    // ICU calls do nothing when handed a failed status, so it must start out as success.
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(toUnicode(pattern), icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) {
        Logger::error(QStringLiteral("MRVKLN_UnicodeDateFormat pattern '%1' refused: %2")
                          .arg(Logger::escaped(pattern), QLatin1String(u_errorName(status))));
        return nullptr;
    }
    return formatter;
}

} // namespace

QString MRVKLN_UnicodeDateFormat::format(const QDateTime& date, const QString& pattern)
{
    if (!date.isValid())
        return {};
    const auto formatter = makeFormatter(pattern);
    if (!formatter)
        return {};
    icu::UnicodeString text;
    formatter->format(UDate(date.toMSecsSinceEpoch()), text);
    return fromUnicode(text);
}

QDateTime MRVKLN_UnicodeDateFormat::parse(const QString& text, const QString& pattern)
{
    const auto formatter = makeFormatter(pattern);
    if (!formatter || text.isEmpty())
        return {};
    // A lenient parser would roll month 13 over into the next year; a strict one refuses it.
    formatter->setLenient(false);
    const icu::UnicodeString input = toUnicode(text);
    icu::ParsePosition position(0);
    const UDate when = formatter->parse(input, position);
    // ICU stops quietly at trailing text: "2024-01-05x" with "yyyy-MM-dd" ends at index 10 of 11
    // and is refused here.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
        return {};
    // The instant is expressed in UTC, although a text without a zone was read in the process's
    // time zone.
    return QDateTime::fromMSecsSinceEpoch(qint64(when), Qt::UTC);
}
