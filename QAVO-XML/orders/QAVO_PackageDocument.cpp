/*
 * Keeps a package's settings as entries in the inherited value table and gives them typed
 * accessors. Each accessor passes its key to a shared helper for text, flags, colours or numbers,
 * or goes to the table directly for the quantity. Reading is lenient, since entries may come from
 * a file, while writing produces one plain form and removes the entry when there is no value. The
 * owning job and the delivery ledger live outside the table, under a mutex of their own.
 */
#include "QAVO_PackageDocument.h"

#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSColor.h"
#include "MRVKLN_OrderNumber.h"
#include "Plist.h"

#include <QMutexLocker>

#include <cmath>
#include <limits>

const QString QAVO_PackageDocument::kDefaultName = QStringLiteral("Print Canvas");
const QString QAVO_PackageDocument::kInlineType = QStringLiteral("inline");

namespace {

// The values are stored under these exact names, which are also the element names in the package
// file. Changing one would leave existing entries unread.
const QString kPriceKey = QStringLiteral("price");
const QString kPriorityKey = QStringLiteral("priority");
const QString kPrepaidDownloadCountKey = QStringLiteral("prepaidDownloadCount");
const QString kPackageQuantityKey = QStringLiteral("quantity");
const QString kPromptCustomKey = QStringLiteral("shouldPromptCustom");
const QString kCustomPromptKey = QStringLiteral("customPromptMessage");
const QString kPromptContactKey = QStringLiteral("shouldPromptContactInfo");
const QString kPromptEmailKey = QStringLiteral("shouldPromptEmail");
const QString kPromptNextCustomerKey = QStringLiteral("shouldPromptNextCustomer");
const QString kSplitItemsKey = QStringLiteral("shouldSplitPackageItems");
const QString kPromptQuantityKey = QStringLiteral("shouldPromptQuantity");
// The uneven case, "backgroundcolor" beside "borderWidth", is part of the stored names and has to
// stay.
const QString kBackgroundColorKey = QStringLiteral("backgroundcolor");
const QString kBorderColorKey = QStringLiteral("bordercolor");
const QString kTextColorKey = QStringLiteral("color");
const QString kBorderWidthKey = QStringLiteral("borderWidth");
const QString kCornerRadiusKey = QStringLiteral("cornerRadius");
const QString kStyleKey = QStringLiteral("style");

bool isNumber(const QVariant& value)
{
    return Plist::isNumberType(value.typeId());
}

// Drops the fraction towards zero, so 12.9 gives 12 and -3.7 gives -3.
std::optional<qint64> integerOfNumber(const QVariant& value)
{
    const double number = value.toDouble();
    // The cast below is undefined for a double outside the qint64 range, and NaN or infinity has
    // no integer. The bound 9.2e18 lies just under 2^63, about 9.223e18.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(number);
}

} // namespace

QAVO_PackageDocument::QAVO_PackageDocument() = default;

QAVO_PackageDocument::~QAVO_PackageDocument()
{
    // Runs in the destructor body, while the members and base classes are still intact.
    MRVKLN_Audit::end(this);
}

DispatchQueue QAVO_PackageDocument::atomicQueue()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together, so all packages share one queue.
    static const DispatchQueue queue = MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(
        QStringLiteral("com.vantorel.qavo.queue.sharedSynchronized.package"));
    return queue;
}

QAVO_JobPtr QAVO_PackageDocument::job() const
{
    QMutexLocker locker(&m_jobMutex);
    // Yields a shared pointer that keeps the job alive while the caller uses it, or null when no
    // job was set or it has been destroyed. The package itself holds only a weak pointer and so
    // never prolongs the job's life.
    return m_job.lock();
}

void QAVO_PackageDocument::setJob(const QAVO_JobPtr& job)
{
    QMutexLocker locker(&m_jobMutex);
    m_job = job;
}

QAVO_DeliveryLedger QAVO_PackageDocument::deliveryLedger() const
{
    QMutexLocker locker(&m_jobMutex);
    // The copy is made before the locker releases the mutex, so a concurrent setDeliveryLedger
    // cannot change it halfway.
    return m_deliveryLedger;
}

void QAVO_PackageDocument::setDeliveryLedger(const QAVO_DeliveryLedger& ledger)
{
    QMutexLocker locker(&m_jobMutex);
    m_deliveryLedger = ledger;
}

QString QAVO_PackageDocument::text(const QString& key) const
{
    // The pointer is null for an absent key. An entry of another type is not converted: a price
    // stored as a number reads as a null text.
    return readValue(key, [](const QVariant* stored) {
        return stored && stored->typeId() == QMetaType::QString ? stored->toString() : QString();
    });
}

void QAVO_PackageDocument::setText(const QString& key, const QString& text)
{
    // Only a null text removes the entry; an empty text that is not null is stored as an empty
    // value.
    setObject(text.isNull() ? QVariant() : QVariant(text), key);
}

void QAVO_PackageDocument::setFlag(const QString& key, bool on)
{
    // Off is expressed by absence, never by a stored "no".
    setObject(on ? QVariant(QStringLiteral("yes")) : QVariant(), key);
}

// Numbers are true when not zero. For text, blanks, one sign and leading zeros are skipped and the
// next character decides: " +007" stops at 7 and is true, "no" stops at n and is false.
bool QAVO_PackageDocument::flagValue(const QVariant& stored)
{
    if (isNumber(stored))
        return stored.toDouble() != 0;
    const QString text = stored.toString();
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    if (at < text.size() && (text.at(at) == u'+' || text.at(at) == u'-'))
        ++at;
    while (at < text.size() && text.at(at) == u'0')
        ++at;
    // Nothing is left after skipping, as with an absent entry, a blank text, "0" or "000".
    if (at >= text.size())
        return false;
    const QChar first = text.at(at);
    return first == u'y' || first == u'Y' || first == u't' || first == u'T' || (first >= u'1' && first <= u'9');
}

// Text after the digits is ignored: "12 prints" gives 12 and " -7.9" gives -7.
std::optional<qint64> QAVO_PackageDocument::leadingInteger(const QString& text)
{
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    bool negative = false;
    if (at < text.size() && (text.at(at) == u'+' || text.at(at) == u'-'))
        negative = text.at(at++) == u'-';
    const qsizetype digitsStart = at;
    qint64 value = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would not give 0 to
    // 9; the limit of 128 keeps only the ASCII ones.
    while (at < text.size() && text.at(at).isDigit() && text.at(at).unicode() < 128) {
        const int digit = text.at(at).unicode() - '0';
        // Tested before multiplying, because signed overflow is undefined. The magnitude is built
        // as a positive number, so the lowest qint64, whose magnitude is one above the maximum, is
        // refused too.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;   // too long to be a count
        value = value * 10 + digit;
        ++at;
    }
    // Covers a text with no digits after the blanks, including a lone sign.
    if (at == digitsStart)
        return std::nullopt;
    return negative ? -value : value;
}

// ---- Point of sale

QString QAVO_PackageDocument::price() const
{
    return text(kPriceKey);
}

void QAVO_PackageDocument::setPrice(const QString& price)
{
    setText(kPriceKey, price);
}

std::optional<double> QAVO_PackageDocument::priceNumber() const
{
    return priceNumberOfText(price());
}

std::optional<double> QAVO_PackageDocument::priceNumberOfText(const QString& price, QString* refusal)
{
    return MRVKLN_OrderNumber::amountOf(price, refusal);
}

QString QAVO_PackageDocument::priority() const
{
    return text(kPriorityKey);
}

void QAVO_PackageDocument::setPriority(const QString& priority)
{
    setText(kPriorityKey, priority);
}

QString QAVO_PackageDocument::prepaidDownloadCount() const
{
    return text(kPrepaidDownloadCountKey);
}

void QAVO_PackageDocument::setPrepaidDownloadCount(const QString& count)
{
    setText(kPrepaidDownloadCountKey, count);
}

std::optional<qint64> QAVO_PackageDocument::quantityMultiplier() const
{
    // None is returned both for a missing quantity and for an unusable one such as "1000";
    // refusedQuantity tells the two apart.
    const QVariant stored = objectForKeyedSubscript(kPackageQuantityKey);
    if (!stored.isValid())
        return std::nullopt;
    return MRVKLN_OrderNumber::countOf(stored);
}

std::optional<QString> QAVO_PackageDocument::refusedQuantity(QString* refusal) const
{
    const QVariant stored = objectForKeyedSubscript(kPackageQuantityKey);
    if (!stored.isValid() || MRVKLN_OrderNumber::countOf(stored, refusal))
        return std::nullopt;
    return stored.toString();
}

void QAVO_PackageDocument::setQuantityMultiplier(const QVariant& quantity)
{
    // The parsed count serves only as a test. What is stored is the value as given, with its own
    // type and spelling.
    const bool isQuantity = MRVKLN_OrderNumber::countOf(quantity).has_value();
    setObject(isQuantity ? quantity : QVariant(), kPackageQuantityKey);
}

// ---- Prompts

bool QAVO_PackageDocument::promptForCustom() const
{
    return flagValue(objectForKeyedSubscript(kPromptCustomKey));
}

void QAVO_PackageDocument::setPromptForCustom(bool prompt)
{
    setFlag(kPromptCustomKey, prompt);
}

QString QAVO_PackageDocument::customPrompt() const
{
    return text(kCustomPromptKey);
}

void QAVO_PackageDocument::setCustomPrompt(const QString& prompt)
{
    // setText would keep an empty text as an entry, so it is turned into a null one, which removes
    // the prompt.
    setText(kCustomPromptKey, prompt.isEmpty() ? QString() : prompt);
}

bool QAVO_PackageDocument::promptForEmail() const
{
    // This flag is stored as "shouldPromptContactInfo"; "shouldPromptEmail" belongs to
    // openQavoBrowser. Reader and setter must keep using the same key of the pair.
    return flagValue(objectForKeyedSubscript(kPromptContactKey));
}

void QAVO_PackageDocument::setPromptForEmail(bool prompt)
{
    setFlag(kPromptContactKey, prompt);
}

bool QAVO_PackageDocument::openQavoBrowser() const
{
    return flagValue(objectForKeyedSubscript(kPromptEmailKey));
}

void QAVO_PackageDocument::setOpenQavoBrowser(bool open)
{
    setFlag(kPromptEmailKey, open);
}

bool QAVO_PackageDocument::promptForNextCustomer() const
{
    return flagValue(objectForKeyedSubscript(kPromptNextCustomerKey));
}

void QAVO_PackageDocument::setPromptForNextCustomer(bool prompt)
{
    setFlag(kPromptNextCustomerKey, prompt);
}

bool QAVO_PackageDocument::separatePackageItemsWhenWritingJob() const
{
    return flagValue(objectForKeyedSubscript(kSplitItemsKey));
}

void QAVO_PackageDocument::setSeparatePackageItemsWhenWritingJob(bool separate)
{
    setFlag(kSplitItemsKey, separate);
}

bool QAVO_PackageDocument::promptForQuantity() const
{
    return flagValue(objectForKeyedSubscript(kPromptQuantityKey));
}

void QAVO_PackageDocument::setPromptForQuantity(bool prompt)
{
    setFlag(kPromptQuantityKey, prompt);
}

// ---- Button look

QColor QAVO_PackageDocument::color(const QString& key) const
{
    const QString code = text(key);
    // An invalid QColor means no colour is set; setColor turns it back into a removed entry.
    return code.isEmpty() ? QColor() : MRVKLN_NSColor::colorWithHexColor(code);
}

void QAVO_PackageDocument::setColor(const QString& key, const QColor& color)
{
    setText(key, color.isValid() ? MRVKLN_NSColor::hexcolor(color) : QString());
}

// A stored number is truncated and a text is read up to its first non-digit, so "2.75" gives 2.
std::optional<qreal> QAVO_PackageDocument::integerNumber(const QString& key) const
{
    const QVariant stored = objectForKeyedSubscript(key);
    if (isNumber(stored)) {
        const auto whole = integerOfNumber(stored);
        return whole ? std::optional<qreal>(qreal(*whole)) : std::nullopt;
    }
    // An absent entry ends here as none, because an invalid QVariant has no string type.
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    const auto whole = leadingInteger(stored.toString());
    // A text without a usable integer counts as 0 rather than none: "wide" gives 0.
    return qreal(whole.value_or(0));
}

void QAVO_PackageDocument::setNumber(const QString& key, std::optional<qreal> number)
{
    // The optional is tested for presence, not for its value, so 0 is stored as "0" while none,
    // NaN and infinity remove the entry. A fraction stays in the text but is lost on reading: 2.5
    // is stored as "2.5" and integerNumber returns 2.
    setText(key, number && std::isfinite(*number) ? QString::number(*number) : QString());
}

QColor QAVO_PackageDocument::backgroundColor() const
{
    return color(kBackgroundColorKey);
}

void QAVO_PackageDocument::setBackgroundColor(const QColor& color)
{
    setColor(kBackgroundColorKey, color);
}

QColor QAVO_PackageDocument::borderColor() const
{
    return color(kBorderColorKey);
}

void QAVO_PackageDocument::setBorderColor(const QColor& color)
{
    setColor(kBorderColorKey, color);
}

QColor QAVO_PackageDocument::textColor() const
{
    return color(kTextColorKey);
}

void QAVO_PackageDocument::setTextColor(const QColor& color)
{
    setColor(kTextColorKey, color);
}

std::optional<qreal> QAVO_PackageDocument::borderWidth() const
{
    return integerNumber(kBorderWidthKey);
}

void QAVO_PackageDocument::setBorderWidth(std::optional<qreal> width)
{
    setNumber(kBorderWidthKey, width);
}

std::optional<qreal> QAVO_PackageDocument::cornerRadius() const
{
    return integerNumber(kCornerRadiusKey);
}

void QAVO_PackageDocument::setCornerRadius(std::optional<qreal> radius)
{
    setNumber(kCornerRadiusKey, radius);
}

QString QAVO_PackageDocument::buttonStyle() const
{
    return text(kStyleKey);
}

void QAVO_PackageDocument::setButtonStyle(const QString& style)
{
    // The style is stored as given, without a check against known styles; a null text removes it.
    setText(kStyleKey, style);
}
