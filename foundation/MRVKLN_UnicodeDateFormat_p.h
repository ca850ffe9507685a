#pragma once

#include <QDateTime>
#include <QString>

// Unicode date-format patterns (TR35: "yyyy-MM-dd HH:mm:ss.SSS", "EEE d MMM", ...) through ICU, in
// the process's locale and time zone. Qt's own pattern letters differ and are not used here.
namespace MRVKLN_UnicodeDateFormat {

// Null for an invalid date or a pattern ICU refuses.
QString format(const QDateTime& date, const QString& pattern);
// Invalid unless the whole text matches the pattern.
QDateTime parse(const QString& text, const QString& pattern);

} // namespace MRVKLN_UnicodeDateFormat
