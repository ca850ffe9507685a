/*
 * Builds and writes the order file for the outside program and parses the file that comes back. On
 * the way out, orderFileText turns the job lines and the customer into one tab-separated record,
 * and writeOrderFile stores that text. On the way back, readReplyFile delivers bounded, valid text
 * or an error, and replyItems cuts it into items whose quantities pass through quantityValue. The
 * functions share no state; the separators tie both directions together.
 */
#include "QAVO_POSOrderFile.h"

#include "MRVKLN_NSDateAdditions.h"
#include "MRVKLN_OrderNumber.h"
#include "QAVO_JobDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

const QString QAVO_POSOrderFile::kOrderFileName = QStringLiteral("QavoOrderFile");
const QString QAVO_POSOrderFile::kReplyFileName = QStringLiteral("MacPOSReplyOrderFile");
const QString QAVO_POSOrderFile::kNullCode = QStringLiteral("NULL_CODE");

namespace {

QString money(double amount)
{
    return QString::asprintf("%.2f", amount);
}

bool writeAtomically(const QString& path, const QByteArray& bytes, Error* error)
{
    // QSaveFile collects the bytes in a temporary file and puts it in place at commit, so when one
    // of these steps fails an earlier file at this path is still whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fail(error, QStringLiteral("NSCocoaErrorDomain"), 512,
                    QStringLiteral("The order file \"%1\" could not be saved: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    return true;
}

} // namespace

QString QAVO_POSOrderFile::fieldText(QString text)
{
    return QAVO_JobDocument::orderFieldText(text);
}

QString QAVO_POSOrderFile::orderFileText(const QStringList& jobLines, const QAVO_POSCustomer& customer, const QDateTime& now)
{
    QString list;
    for (const QString& line : jobLines) {
        // The job's line already has its six fields; its parts must not add a seventh item.
        QString item = line;
        // Inside a line "~" would start a new item and a tab a new field of the record. The commas
        // stay because they divide the item's six fields.
        item.replace(QLatin1Char('~'), QLatin1Char(' '));
        item.replace(QLatin1Char('\t'), QLatin1Char(' '));
        list += item + QLatin1Char('~');
    }
    // The code fills the photoName field of the lines below, so a customer without one still gives
    // a filled third field.
    const QString code = customer.code.isEmpty() ? kNullCode : fieldText(customer.code);
    if (customer.hasFastPass) {
        // The quantity is 1, so unit price and extended price are equal: code C7 with 20 prepaid
        // gives "PREPAYTOTAL,FASTPASS DISCOUNT,C7,1,20.00,20.00~".
        list += QStringList{QStringLiteral("PREPAYTOTAL"), QStringLiteral("FASTPASS DISCOUNT"), code, QStringLiteral("1"),
                            money(customer.prepaid), money(customer.prepaid)}
                    .join(QLatin1Char(','))
            + QLatin1Char('~');
        // A promotion is written only beside a fast pass, and its amounts are negated: a discount
        // of 5 appears as -5.00 in both price fields.
        if (!customer.promoCode.isEmpty())
            list += QStringList{fieldText(customer.promoCode), QStringLiteral("PROMO"), code, QStringLiteral("1"),
                                money(-customer.discount), money(-customer.discount)}
                        .join(QLatin1Char(','))
                + QLatin1Char('~');
    }
    const QString header = QStringList{QStringLiteral("versNum"), QStringLiteral("orderNumber"), QStringLiteral("orderDate"),
                                       QStringLiteral("orderTime"),
                                       QStringLiteral("orderList ( upcName, displayName, photoName, qty, unitPrice, extPrice)")}
                               .join(QLatin1Char('\t'));
    const QString order = QStringList{QStringLiteral("V1001"), QStringLiteral("macPosOrderNo"),
                                      MRVKLN_NSDateAdditions::stringWithUTSFormat(now, QStringLiteral("M/d/yy")),
                                      MRVKLN_NSDateAdditions::stringWithUTSFormat(now, QStringLiteral("H:mm")), list}
                              .join(QLatin1Char('\t'));
    // The empty third element makes the order record end with a carriage return as the header
    // does.
    return QStringList{header, order, QString()}.join(QLatin1Char('\r'));
}

QUrl QAVO_POSOrderFile::writeOrderFile(const QUrl& folder, const QString& text, Error* error)
{
    const QDir dir(folder.toLocalFile());
    const QByteArray bytes = text.toUtf8();
    const QString path = dir.filePath(kOrderFileName);
    if (!writeAtomically(path, bytes, error))
        return {};
    writeAtomically(path + QStringLiteral(".txt"), bytes, nullptr);
    return QUrl::fromLocalFile(path);
}

std::optional<qint64> QAVO_POSOrderFile::quantityValue(const QString& field, QString* refusal)
{
    return MRVKLN_OrderNumber::wholeOf(field, -MRVKLN_OrderNumber::kMaxCount, MRVKLN_OrderNumber::kMaxCount, refusal);
}

QList<QAVO_POSOrderFile::ReplyItem> QAVO_POSOrderFile::replyItems(const QString& text)
{
    QString orderList;
    for (const QString& record : text.split(QLatin1Char('\r'))) {
        // A later record with items replaces an earlier one, and the header written by
        // orderFileText would be passed over because it holds no "~". The item list is the
        // record's last tab field.
        if (record.contains(QLatin1Char('~')))
            orderList = record.section(QLatin1Char('\t'), -1);
    }
    QList<ReplyItem> items;
    for (const QString& item : orderList.split(QLatin1Char('~'))) {
        const QStringList fields = item.split(QLatin1Char(','));
        // The text after a closing "~" is an empty item with one field and drops out here.
        if (fields.size() < 6)
            continue;
        // Only items with enough fields count towards the limit; what follows it is dropped.
        if (items.size() >= kMaxReplyItems)
            break;
        QString plu = fields.at(0);
        while (plu.startsWith(QLatin1Char('*')))
            plu.remove(0, 1);
        while (plu.endsWith(QLatin1Char('*')))
            plu.chop(1);
        QString refusal;
        const std::optional<qint64> quantity = quantityValue(fields.at(3), &refusal);
        // A refused quantity is stored as 0, the same number a deleted line has, so a caller must
        // look at the refusal to tell them apart. "*A33*,Print,IMG1,2,5.00,10.00" gives plu A33,
        // file IMG1 and quantity 2.
        items.append(ReplyItem{plu, fields.at(2), quantity.value_or(0), item, refusal});
    }
    return items;
}

std::optional<QString> QAVO_POSOrderFile::readReplyFile(const QUrl& url, Error* error)
{
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("NSCocoaErrorDomain"), 260,
             QStringLiteral("The reply file \"%1\" could not be read: %2").arg(kReplyFileName, file.errorString()));
        return std::nullopt;
    }
    // The size is tested before reading so that a huge file never reaches memory; the read below
    // is bounded as well, in case the file grows in between.
    if (file.size() > kMaxReplyBytes) {
        fail(error, QStringLiteral("NSCocoaErrorDomain"), 260,
             QStringLiteral("The reply file \"%1\" is too large to be a reply (%2 bytes)").arg(kReplyFileName).arg(file.size()));
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxReplyBytes);
    // Stateless makes a character cut off at the end of the bytes an error instead of a remainder
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding runs when the result is converted to QString, so hasError means something only
    // after this line.
    QString text = decoder.decode(bytes);
    // Text that is not UTF-8 is no reply the register wrote: guessing at it could release a job.
    if (decoder.hasError()) {
        fail(error, QStringLiteral("NSCocoaErrorDomain"), 261,
             QStringLiteral("The reply file \"%1\" is not UTF-8 text, so nothing was released.").arg(kReplyFileName));
        return std::nullopt;
    }
    return text;
}
