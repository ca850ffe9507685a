#pragma once

#include "QAVO_POSBackend.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The order file the cart leaves for the outside point-of-sale program ("QavoOrderFile" and its
// ".txt" copy) and the program's reply file ("MacPOSReplyOrderFile"), both in its exchange folder.
// Records end with "\r", fields are separated by a tab, items by "~", an item's fields by ",".
class QAVO_POSOrderFile
{
public:
    static const QString kOrderFileName;   // "QavoOrderFile"
    static const QString kReplyFileName;   // "MacPOSReplyOrderFile"
    static const QString kNullCode;        // "NULL_CODE"
    // A reply file larger than this is not read.
    static constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;
    static constexpr qsizetype kMaxReplyItems = 10000;

    // The whole file: header, order record, empty last record. `jobLines` are the jobs' order-file
    // line items in cart order. The time is written "H:mm" (the pattern letter "P" of the original
    // form has no defined output).
    static QString orderFileText(const QStringList& jobLines, const QAVO_POSCustomer& customer, const QDateTime& now);
    // Writes the file and its ".txt" copy atomically into `folder`; the URL of the first, or empty
    // with *error set. A failed copy is ignored.
    static QUrl writeOrderFile(const QUrl& folder, const QString& text, Error* error = nullptr);

    // One counted item of a reply: at least six fields.
    struct ReplyItem
    {
        QString plu;        // field 1 without "*" at either end
        QString fileName;   // field 3
        qint64 quantity = 0;
        QString text;       // the whole item
        QString refusal;    // why field 4 is no quantity; empty when it is one
    };
    // The counted items of the last record holding "~"; empty when there are none.
    static QList<ReplyItem> replyItems(const QString& text);
    // The reply file's text, bounded; nullopt with *error set when it cannot be read.
    static std::optional<QString> readReplyFile(const QUrl& url, Error* error = nullptr);
    // The quantity of a field: a whole number from -999 to 999 (negative on an exchange's returned
    // lines, 0 for a deleted one); anything else is none, with the reason in `refusal`.
    static std::optional<qint64> quantityValue(const QString& field, QString* refusal = nullptr);
    // A field of an item can carry none of the file's separators.
    static QString fieldText(QString text);
};
