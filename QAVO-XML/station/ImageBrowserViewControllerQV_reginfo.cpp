// Registration information: the registration browser's values as items for the panel and the older
// table, the values the shopping cart reads, MacPOS's copy of them, and the switches that show them.
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "ImageBrowserGridController.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "Plist.h"
#include "QAVO.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QSaveFile>

// Checks incoming registration values and spreads them to their users. A notice is taken over only
// with a registered status and a code that can name a session. setCustomerInfoItemsForInfo first
// drops unusable entries, then writes the MacPOS file, the cart's defaults and the item list from
// that one checked map, so the three agree. The remaining methods decide whether and how wide the
// information shows, and place the items in the older table by column and row.
const QString ImageBrowserViewControllerQV::kRegistrationFileName = QStringLiteral("QavoRegData.plist");
const QString ImageBrowserViewControllerQV::kCartCodeKey = QStringLiteral("varCustomerInfo_code");
const QString ImageBrowserViewControllerQV::kCartPrepaidKey = QStringLiteral("varCustomerInfo_prepaid");
const QString ImageBrowserViewControllerQV::kCartDiscountKey = QStringLiteral("varCustomerInfo_discount");
const QString ImageBrowserViewControllerQV::kCartFastPassKey = QStringLiteral("varCustomerInfo_fastpass");
const QString ImageBrowserViewControllerQV::kCartPromoCodeKey = QStringLiteral("varCustomerInfo_promoCode");
const QString ImageBrowserViewControllerQV::kCartNameKey = QStringLiteral("varCustomerInfo_name");
const QString ImageBrowserViewControllerQV::kCartEmailKey = QStringLiteral("varCustomerInfo_email");

namespace {

const QString kShowCustomerInfoKey = QStringLiteral("prefShowCustomerInfo");
const QString kStatusKey = QStringLiteral("status");
// Has to stay in capitals: checkedRegistrationInfo compares it with an upper-cased key, and a
// small letter here would turn the code check off.
const QString kRegistrationCodeKey = QStringLiteral("QAVO-REG-CODE");
constexpr double kCustomerInfoWidth = 250;

// Lets through text and the number types Plist knows. Lists, maps and null values fail, so the
// later conversions to text work on simple values.
bool isScalar(const QVariant& value)
{
    return value.typeId() == QMetaType::QString || Plist::isNumberType(value.typeId());
}

// A missing value removes its key, so that the cart does not read what an earlier customer left
// there.
template <typename T>
void storeOrRemove(Defaults& defaults, const QString& key, const std::optional<T>& value)
{
    if (value)
        defaults.setObject(key, QVariant::fromValue(*value));
    else
        defaults.removeObjectForKey(key);
}

// Writes the bytes in place of the file, readable and writable by the owner only: a temporary file
// beside it, then a rename, so a failed write leaves the earlier file whole.
bool writeOwnerOnly(const QString& path, const QByteArray& bytes, Error* error)
{
    QSaveFile file(path);
    // The steps stop at the first failure. The permissions are narrowed before the first byte is
    // written, so the content is not readable by others even while it is being written, and a
    // short write prevents the commit that would replace the earlier file.
    const bool written = file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                         && file.write(bytes) == bytes.size() && file.commit();
    if (!written && error) {
        *error = Error(Plist::kErrorDomain, Plist::kWriteStreamError,
                       QStringLiteral("The file “%1” couldn’t be saved: %2").arg(QFileInfo(path).fileName(), file.errorString()));
        error->setUserInfoValue(Error::kFilePathKey, path);
    }
    return written;
}

} // namespace

// ---- A notice from the registration browser -----------------------------------------------------

void ImageBrowserViewControllerQV::applyRegistrationNotice(const QVariantMap& userInfo)
{
    // Cleared before the notice is judged, so a refused or unregistered one does not leave the
    // previous customer's information on show.
    setCustomerInfo({});
    const QString status = userInfo.value(kStatusKey).toString();
    QString code;
    // The key matches in any mix of capitals, while a value that is not plain text or a number
    // counts as no code. If several spellings are present, the last in the map's order wins.
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it)
        if (it.key().compare(kRegistrationCodeKey, Qt::CaseInsensitive) == 0 && isScalar(it.value()))
            code = it.value().toString();
    if (status.compare(QLatin1String("registered"), Qt::CaseInsensitive) == 0 && !code.isEmpty()) {
        // Tested before anything is stored: a bad code leaves the information empty and the
        // current customer name as it was.
        if (!isAcceptableCustomerName(code)) {
            Logger::error(QStringLiteral("registration notice ignored: its code cannot name a session"));
            return;
        }
        setCustomerInfo(userInfo);
        setCustomerName(code);
    } else if (code.isEmpty()) {
        // Only a notice without a code comes here. One that has a code but another status does no
        // more than clear the information.
        returnToMainIfNoCustomer();
    }
}

bool ImageBrowserViewControllerQV::isAcceptableCustomerName(const QString& name)
{
    Error error;
    const QString filtered = filterCustomerName(name, Defaults::standard().boolForKey(kCustomerNameAllowsSpaceKey), &error);
    // The filter must return the name unchanged. One it would alter is refused instead of being
    // corrected, so the code in the information and the customer name stay identical.
    return error.isNull() && !filtered.isEmpty() && filtered == name;
}

// Goes through the entries in key order and copies the usable ones. A bad entry is logged and
// skipped without harm to the others; only passing the entry limit ends the loop.
QVariantMap ImageBrowserViewControllerQV::checkedRegistrationInfo(const QVariantMap& info)
{
    QVariantMap checked;
    qsizetype count = 0;
    for (auto it = info.cbegin(); it != info.cend(); ++it) {
        const QString key = it.key();
        const QString upper = key.toUpper();
        // Dropped entries count towards the limit too, so it bounds the work done and not just the
        // size of the result.
        if (++count > kMaximumRegistrationEntries) {
            Logger::error(QStringLiteral("registration values beyond %1 dropped, from %2 on").arg(kMaximumRegistrationEntries).arg(Logger::escaped(key.left(64))));
            break;
        }
        if (!isScalar(it.value())) {
            Logger::error(QStringLiteral("registration value %1 dropped: not a text, number or flag").arg(Logger::escaped(key.left(64))));
            continue;
        }
        const QString text = it.value().toString();
        // The size is measured in UTF-8 bytes, not characters: an “é” counts as two.
        if (text.toUtf8().size() > kMaximumRegistrationValueBytes) {
            Logger::error(QStringLiteral("registration value %1 dropped: longer than %2 bytes").arg(Logger::escaped(key.left(64))).arg(kMaximumRegistrationValueBytes));
            continue;
        }
        // A value that cannot be read as an amount is removed here, before the cart's values and
        // the items are made from the map.
        if ((upper == u"QAVO-REG-TOTAL" || upper == u"QAVO-REG-DISCOUNT") && !CustomerInfo::amountValue(text)) {
            Logger::error(QStringLiteral("registration value %1 dropped: not an amount").arg(Logger::escaped(key)));
            continue;
        }
        if (upper == kRegistrationCodeKey && !isAcceptableCustomerName(text)) {
            Logger::error(QStringLiteral("registration value %1 dropped: not a customer code").arg(Logger::escaped(key)));
            continue;
        }
        // The key keeps its original spelling and the value its type; the upper-cased key and the
        // text served the tests only.
        checked.insert(key, it.value());
    }
    return checked;
}

// ---- Items, the cart's values and MacPOS's file -------------------------------------------------

void ImageBrowserViewControllerQV::setCustomerInfoItemsForInfo(const QVariantMap& info)
{
    const QVariantMap checked = checkedRegistrationInfo(info);
    // The values are personal: the log names the keys only.
    Logger::debug(QStringLiteral("parsing customerInfo with keys %1").arg(Logger::escaped(checked.keys().join(u','))));
    // The result is not used: a failed file reports its own error, and the cart's values and the
    // items are still set.
    writeQavoRegDataForMacPOS(checked);
    const CustomerInfo::Registration registration = CustomerInfo::registrationFromInfo(checked);
    writeCartDefaults(registration);
    QStringList titles;
    for (const CustomerInfo& item : registration.items)
        titles.append(item.title());
    Logger::debug(QStringLiteral("setting customerInfo items to %1").arg(Logger::escaped(titles.join(u','))));
    // The block takes the registration by reference, which holds only because the call waits for
    // it to finish. An asynchronous call would have to copy it.
    MRVKLN_Dispatch::performSyncOnMainQueue([this, &registration] {
        setCustomerInfoItems(registration.items);
        pushCustomerInfoItemsToNewView();
    });
}

void ImageBrowserViewControllerQV::writeCartDefaults(const CustomerInfo::Registration& registration)
{
    // All seven keys are handled in each call, so the defaults describe a single registration and
    // not a mix of two.
    Defaults& defaults = Defaults::standard();
    storeOrRemove(defaults, kCartCodeKey, registration.code);
    storeOrRemove(defaults, kCartPrepaidKey, registration.prepaid);
    storeOrRemove(defaults, kCartDiscountKey, registration.discount);
    storeOrRemove(defaults, kCartFastPassKey, registration.fastPass);
    storeOrRemove(defaults, kCartPromoCodeKey, registration.promoCode);
    storeOrRemove(defaults, kCartNameKey, registration.name);
    storeOrRemove(defaults, kCartEmailKey, registration.email);
}

// Returns true only when the file was written. Another POS backend or a map without matching keys
// gives false quietly; a failure to convert or write gives false with a log entry and an alert.
bool ImageBrowserViewControllerQV::writeQavoRegDataForMacPOS(const QVariantMap& info)
{
    if (m_posBackendType != kPOSBackendMacPOS)
        return false;
    QVariantMap entries;
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        if (it.key().startsWith(CustomerInfo::kKeyPrefix, Qt::CaseInsensitive))
            entries.insert(it.key(), it.value());
    // With nothing to write, a file from an earlier registration stays in place.
    if (entries.isEmpty())
        return false;
    const QString path = QDir(QAVO::prefsFolderForMacPOS().toLocalFile()).filePath(kRegistrationFileName);
    Error error;
    const QByteArray bytes = Plist::toData(entries, Plist::Format::Xml, &error);
    // Empty bytes mean the conversion failed; the same Error then carries the reason from
    // whichever step went wrong.
    if (bytes.isEmpty() || !writeOwnerOnly(path, bytes, &error)) {
        Logger::error(QStringLiteral("could not write qavo-reg data for macPOS: %1").arg(Logger::escaped(error.toLogString())));
        // Shown through the main queue because this may run on another thread. The block keeps its
        // own copy of the error, as the local one is gone by then.
        MRVKLN_Dispatch::performAsyncOnMainQueue([error] { MRVKLN_AlertNotification::displayErrorAlert(error); });
        return false;
    }
    Logger::debug(QStringLiteral("wrote qavo-reg data for macPOS:%1").arg(Logger::escaped(path)));
    return true;
}

// Each value is text, amounts and flags included. The keys mix prefixed registration values with
// plain ones such as the status, the fields entry is JSON inside a string, and the packages are
// separated by semicolons with commas inside each.
QVariantMap ImageBrowserViewControllerQV::customerInfoSample()
{
    return {
        {QStringLiteral("QAVO-REG-CODE"), QStringLiteral("123456")},
        {QStringLiteral("QAVO-REG-TOTAL"), QStringLiteral("25.00")},
        {QStringLiteral("QAVO-REG-DISCOUNT"), QStringLiteral("5.00")},
        {QStringLiteral("QAVO-REG-FASTPASS"), QStringLiteral("TRUE")},
        {QStringLiteral("QAVO-REG-FASTPASSSTATUS"), QStringLiteral("reservation_locked")},
        {QStringLiteral("QAVO-REG-PROMOCODE"), QStringLiteral("NULL")},
        {QStringLiteral("QAVO-REG-NAME"), QStringLiteral("Jane")},
        {QStringLiteral("QAVO-REG-LASTNAME"), QStringLiteral("Sample")},
        {QStringLiteral("QAVO-REG-EMAIL"), QStringLiteral("jane.sample@example.com")},
        {QStringLiteral("QAVO-REG-CHILDNAME"), QStringLiteral("Tom")},
        {QStringLiteral("QAVO-REG-NOTES"), QStringLiteral("Prefers the outdoor backdrop")},
        {QStringLiteral("QAVO-REG-ORDERTEXT"), QStringLiteral("Two prints")},
        {QStringLiteral("QAVO-REG-FIELDS"),
         QStringLiteral("[{\"ask\":\"Who is in the photo?\",\"xml_tag\":\"guests\",\"set_number\":1,"
                        "\"value\":[{\"first_name\":\"Tom\",\"last_name\":\"Sample\",\"age\":\"7\"}]}]")},
        {QStringLiteral("QAVO-REG-PACKAGES"), QStringLiteral("Digital Package,19.99,DP1;Print Set,9.99,PS2")},
        {QStringLiteral("email"), QStringLiteral("jane.sample@example.com")},
        {QStringLiteral("senderApp"), QStringLiteral("qavobrowser.app")},
        {QStringLiteral("status"), QStringLiteral("registered")},
        {QStringLiteral("urlstring"), QStringLiteral("qavovantorel://customerinfo")},
    };
}

QUrl ImageBrowserViewControllerQV::sampleInfoURL()
{
    QUrl url(QStringLiteral("qavovantorel://customerinfo"));
    // The sample values travel as query items of the URL.
    MRVKLN_Extras_NSURL::setQueryItemsFromDictionary(url, customerInfoSample());
    return url;
}

// ---- Switches -----------------------------------------------------------------------------------

double ImageBrowserViewControllerQV::customerInfoWidth()
{
    // Hidden information takes no width, and the stored width constraint then keeps its last
    // value. Only the visible case updates it.
    if (hiddenCustomerInfo())
        return 0;
    m_constraintCustomerInfoWidth = kCustomerInfoWidth;
    return kCustomerInfoWidth;
}

bool ImageBrowserViewControllerQV::canShowCustomerInfo() const
{
    return qavoPreviewerMode() || m_modeBaseName == 3;
}

bool ImageBrowserViewControllerQV::hiddenCustomerInfo() const
{
    // Both conditions must hold for the information to show: the user's switch and a mode that
    // allows it. Turning the switch on in another mode changes nothing visible.
    return !m_showCustomerInfo || !canShowCustomerInfo();
}

bool ImageBrowserViewControllerQV::customerInfoLayoutMode() const
{
    return qavoPreviewerMode() && m_useNewCustomerInfoLayout;
}

void ImageBrowserViewControllerQV::setShowCustomerInfo(bool show)
{
    m_showCustomerInfo = show;
    refreshCustomerInfoViewNewState();
    refreshSceneControls();
}

void ImageBrowserViewControllerQV::setUseNewCustomerInfoLayout(bool use)
{
    m_useNewCustomerInfoLayout = use;
    refreshCustomerInfoViewNewState();
    // The items are pushed after the view's state is refreshed, so the panel that has just been
    // switched to receives the current values.
    pushCustomerInfoItemsToNewView();
    refreshSceneControls();
    // The layout is applied again last, with the orientation the grid controller wants, as it may
    // differ under the new setting.
    if (m_gridController)
        setPortraitLayout(m_gridController->wantedPortraitLayout());
}

void ImageBrowserViewControllerQV::setCustomerInfoAccentColor(const QColor& color)
{
    m_customerInfoAccentColor = color;
    refreshCustomerInfoViewNewState();
    // The button may not be set yet; setButtonToggleCustomerInfo applies the stored colour once it
    // is.
    if (m_buttonToggleCustomerInfo) {
        QPalette palette = m_buttonToggleCustomerInfo->palette();
        palette.setColor(QPalette::ButtonText, color);
        m_buttonToggleCustomerInfo->setPalette(palette);
    }
}

void ImageBrowserViewControllerQV::setButtonToggleCustomerInfo(QAbstractButton* button)
{
    m_buttonToggleCustomerInfo = button;
    // Passing the stored colour through the setter again paints the new button. A null button is
    // skipped there.
    setCustomerInfoAccentColor(m_customerInfoAccentColor);
}

void ImageBrowserViewControllerQV::toggleCustomerInfo(QObject* sender)
{
    // With Alt held, the same button switches the layout and leaves the visibility as it is.
    if (QApplication::keyboardModifiers() & Qt::AltModifier) {
        toggleCustomerInfoLayout(sender);
        return;
    }
    // Writes the opposite of the current state to the defaults only; m_showCustomerInfo itself is
    // not changed here.
    Defaults::standard().setBool(kShowCustomerInfoKey, !m_showCustomerInfo);
}

void ImageBrowserViewControllerQV::toggleCustomerInfoLayout(QObject*)
{
    if (m_gridController)
        togglePortraitLayout();
}

// ---- The older information table ----------------------------------------------------------------

void ImageBrowserViewControllerQV::setCountCustomerInfoColumns(qint64 columns)
{
    // At least one column is kept, since the count multiplies the row when an item is looked up:
    // with 0, each row would show the same items.
    m_countCustomerInfoColumns = std::max<qint64>(1, columns);
    updateTableViewHeight();
}

CustomerInfo ImageBrowserViewControllerQV::customerInfoTableItem(qint64 column, qint64 row)
{
    // A table asks for many cells in a row. The shared key joins those requests into one height
    // update, made after the cells have been answered and not in the middle of drawing.
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(runOnceKey("updateTableViewHeight"), DispatchQueue::main(), 0.1,
                                               [self = QPointer(this)] {
                                                   if (self)
                                                       self->updateTableViewHeight();
                                               });
    // Items fill the table row by row. With 2 columns, column 1 of row 2 is item 5; if there are
    // only 5 items, numbered 0 to 4, the cell gets an empty CustomerInfo.
    const qint64 index = column + row * m_countCustomerInfoColumns;
    CustomerInfo item = index >= 0 && index < m_customerInfoItems.size() ? m_customerInfoItems.at(index) : CustomerInfo();
    // Set on the local copy, so the stored items keep their own form when the layout changes back.
    if (m_gridController && portraitLayout())
        item.setAsCommaDelimitedString(true);
    return item;
}

qint64 ImageBrowserViewControllerQV::numberOfCustomerInfoTableRows() const
{
    // Portrait layout uses a single row, the same condition under which customerInfoTableItem
    // marks its items as comma-delimited.
    return m_gridController && portraitLayout() ? 1 : m_customerInfoItems.size();
}

double ImageBrowserViewControllerQV::customerInfoTableHeight() const
{
    const qint64 items = m_customerInfoItems.size();
    const qint64 columns = std::max<qint64>(1, m_countCustomerInfoColumns);
    // The integer division rounds up to whole rows: 5 items in 2 columns give (5 + 1) / 2 = 3
    // rows, and no items give 1 / 2 = 0, so the height is 0. The 2.5 is added once for each row.
    return (kCustomerInfoRowHeight + 2.5) * double((items + columns - 1) / columns);
}

void ImageBrowserViewControllerQV::updateTableViewHeight()
{
    m_constraintCustomerInfoHeight = customerInfoTableHeight();
}
