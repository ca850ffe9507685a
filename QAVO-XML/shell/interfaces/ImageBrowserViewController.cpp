#include "ImageBrowserViewController.h"

#include "MRVKLN_FoldedMatch.h"

#include <QRegularExpression>

const QString ImageBrowserViewController::kCustomerRecordNameFormat = QStringLiteral("%@_preview.plist");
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
void ImageBrowserViewController::waitForCompletionOfAnyRecordingVideo(std::function<void(bool proceed)> completion)
{
    if (completion)
        completion(true);
}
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
QString ImageBrowserViewController::applyScannedSecurecode(const QString&) { return {}; }
void ImageBrowserViewController::nameUnnamedSittingForOndrivu() {}
bool ImageBrowserViewController::canMarkImages() const { return false; }
ViewControllerQV* ImageBrowserViewController::vcQV() const { return nullptr; }
QUrl ImageBrowserViewController::currentFolder() const { return {}; }
const QMetaObject* ImageBrowserViewController::storyboardScene(const QString&) const { return nullptr; }

ImageBrowserViewController::NamePredicate ImageBrowserViewController::namePredicate(const QString& customerName) const
{
    return namePredicateFor(customerName, true);
}

ImageBrowserViewController::NamePredicate ImageBrowserViewController::namePredicateFor(const QString& customerName,
                                                                                       bool useFirstUnderscoreSorting)
{
    if (customerName.isEmpty())
        return {};
    const QString name = QRegularExpression::escape(MRVKLN_FoldedMatch::folded(customerName));
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(name + (useFirstUnderscoreSorting ? QStringLiteral("[_.].*") : QStringLiteral("\\..*"))),
        QRegularExpression::DotMatchesEverythingOption);
    return [pattern](const QUrl& url) { return pattern.match(MRVKLN_FoldedMatch::folded(url.fileName())).hasMatch(); };
}
