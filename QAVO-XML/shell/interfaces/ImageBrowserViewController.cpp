/*
 * Supplies the browser's neutral base behaviour and the rule that assigns photo files to
 * customers. Most virtual members here return an empty value or do nothing, so the workflow window
 * can call them before an implementation overrides them. The naming rule is real code:
 * namePredicate() calls namePredicateFor(), which folds the customer's name once and returns a
 * test that folds each file name and passes both to foldedFileNameBelongsToCustomer().
 */
#include "ImageBrowserViewController.h"

#include "MRVKLN_FoldedMatch.h"

#include <QUrl>

// QString::arg() doesn't fill a %@ placeholder, so code that builds the file name has to replace
// it itself.
const QString ImageBrowserViewController::kCustomerRecordNameFormat = QStringLiteral("%@_preview.plist");
const QString ImageBrowserViewController::kInterruptedSittingKey = QStringLiteral("qavoInterruptedSitting");
const QString ImageBrowserViewController::kSecurecodeRefusedNotification = QStringLiteral("QAVO_securecodeRefused");

ImageBrowserViewController::ImageBrowserViewController(QWidget* parent)
    : QWidget(parent)
{
}

ImageBrowserViewController::~ImageBrowserViewController() = default;

int ImageBrowserViewController::operationMode() const { return kOperationModeMainScreen; }
QString ImageBrowserViewController::customerCode() const { return {}; }
QString ImageBrowserViewController::customerEmail() const { return {}; }
void ImageBrowserViewController::setCustomerEmail(const QString&) {}
QString ImageBrowserViewController::customerPhone() const { return {}; }
void ImageBrowserViewController::setCustomerPhone(const QString&) {}
QStringList ImageBrowserViewController::multiCodeMembers() const { return {}; }
QString ImageBrowserViewController::sessionID() const { return {}; }
QUrl ImageBrowserViewController::todaysFolderParentFolder() const { return {}; }
QList<QAVO_ImageURL*> ImageBrowserViewController::imageItemsMarked() const { return {}; }
QList<QAVO_ImageURL*> ImageBrowserViewController::imageItemsAll() const { return {}; }
QList<QAVO_ImageURL*> ImageBrowserViewController::imageItemsCurrent() const { return {}; }
QList<QAVO_ImageURL*> ImageBrowserViewController::imageItemsForURLs(const QList<QUrl>&) const { return {}; }
qint64 ImageBrowserViewController::countImagesDisplayed() const { return 0; }
bool ImageBrowserViewController::canAddMoreCustomers() const { return false; }
QUrl ImageBrowserViewController::urlImage() const { return {}; }
double ImageBrowserViewController::shoppingCartOffset() const { return 0; }
// The base has no recorder to wait for, so the completion runs before this returns. Callers must
// be ready for that; an empty completion is allowed.
void ImageBrowserViewController::waitForCompletionOfAnyRecordingVideo(std::function<void(bool proceed)> completion)
{
    if (completion)
        completion(true);
}
// Accepts any package and leaves the error untouched, so the base never holds up an order.
bool ImageBrowserViewController::verifyMarkedImagesForPackage(const QAVO_PackagePtr&, Error*) { return true; }
void ImageBrowserViewController::promptNextCustomer(QObject*) {}
void ImageBrowserViewController::setCustomLayoutMode1(bool) {}
void ImageBrowserViewController::refresh() {}
void ImageBrowserViewController::deselectAll(QObject*) {}
void ImageBrowserViewController::revealInFinder(QObject*) {}
void ImageBrowserViewController::addMoreCustomers(QAbstractButton*) {}
void ImageBrowserViewController::addMoreCustomers(const QString&) {}
void ImageBrowserViewController::setVcQV(ViewControllerQV*) {}
void ImageBrowserViewController::setLayoutForScreenAspect() {}
// A null string means accepted, so the base accepts any code.
QString ImageBrowserViewController::applyScannedSecurecode(const QString&) { return {}; }
void ImageBrowserViewController::nameUnnamedSittingForOndrivu() {}
bool ImageBrowserViewController::canMarkImages() const { return false; }
ViewControllerQV* ImageBrowserViewController::vcQV() const { return nullptr; }
QUrl ImageBrowserViewController::currentFolder() const { return {}; }
const QMetaObject* ImageBrowserViewController::storyboardScene(const QString&) const { return nullptr; }

ImageBrowserViewController::NamePredicate ImageBrowserViewController::namePredicate(const QString& customerName) const
{
    // Leaves `tagged` at its default of false. A browser whose intake adds the base-name tag has
    // to override this, or tagged files won't match.
    return namePredicateFor(customerName, true);
}

// For customer "a", the file "a_b_0001.jpg" leaves "b_0001.jpg" after the first underscore.
// Untagged, that has no leading digits and is refused; tagged, "b" is skipped and "0001." matches.
// For customer "a_b" the same file matches without any tag.
bool ImageBrowserViewController::foldedFileNameBelongsToCustomer(QStringView foldedFileName, QStringView foldedCustomerName,
                                                                 bool useFirstUnderscoreSorting, bool tagged)
{
    // Every file name starts with the empty string, so an empty customer name has to be refused
    // explicitly or it would claim all photos.
    if (foldedCustomerName.isEmpty() || !foldedFileName.startsWith(foldedCustomerName))
        return false;
    // What follows the name decides: for customer "a", the file "ab_0001.jpg" leaves "b_0001.jpg",
    // which starts with neither a dot nor an underscore and so belongs to someone else.
    QStringView rest = foldedFileName.mid(foldedCustomerName.size());
    // The name directly before the extension (or extensions: a movie's poster "A.mov.jpg").
    if (rest.startsWith(u'.'))
        return true;
    if (!useFirstUnderscoreSorting || !rest.startsWith(u'_'))
        return false;
    // The tag is optional even when `tagged` is set: "0001.jpg" has no further underscore and goes
    // straight to the digit check. An empty tag, or one with a dot in it, isn't skipped.
    rest = rest.mid(1);
    // While names carry the base-name tag, it stands between name and number as one part.
    if (const qsizetype underscore = rest.indexOf(u'_'); tagged && underscore > 0 && !rest.left(underscore).contains(u'.'))
        rest = rest.mid(underscore + 1);
    // Compares with '0' to '9' directly, because QChar::isDigit() would also take digits of other
    // scripts.
    qsizetype digits = 0;
    while (digits < rest.size() && rest.at(digits) >= u'0' && rest.at(digits) <= u'9')
        ++digits;
    // At least one digit is needed, with a dot right after the last: "0001.jpg" passes, while
    // ".jpg", "12b.jpg" and "0001" without an extension fail.
    return digits > 0 && digits < rest.size() && rest.at(digits) == u'.';
}

ImageBrowserViewController::NamePredicate ImageBrowserViewController::namePredicateFor(const QString& customerName,
                                                                                       bool useFirstUnderscoreSorting, bool tagged)
{
    // The result is then an empty std::function, which throws when called, so callers must test it
    // first.
    if (customerName.isEmpty())
        return {};
    const QString name = MRVKLN_FoldedMatch::folded(customerName);
    // Captures the folded name by value, so the predicate can outlive the caller's string. The
    // file name must go through the same folding, or the literal comparison would miss differences
    // of case and diacritics.
    return [name, useFirstUnderscoreSorting, tagged](const QUrl& url) {
        return foldedFileNameBelongsToCustomer(MRVKLN_FoldedMatch::folded(url.fileName()), name, useFirstUnderscoreSorting, tagged);
    };
}
