#pragma once

// What the point-of-sale tests share: jobs parked in the cart folder as bundles, the processor's
// pending folder of the test, the transaction log's text and the alerts on screen.

#include "QAVO.h"
#include "QAVO_JobDocument.h"
#include "QAVO_JobHandOff.h"
#include "QAVO_POSTransactionLog.h"

#include "SpinUntil.h"
#include "VisibleDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

namespace postest {

// A job of one package ("plucode", "name", quantity and price in its "key") for the photo.
inline QAVO_JobDocumentPtr job(const QString& plu, const QString& name, const QString& photo, double price, int quantity = 1)
{
    auto job = QAVO_JobDocument::make();
    job->setObject(QVariantList{QVariantMap{{QStringLiteral("plucode"), plu},
                                            {QStringLiteral("name"), name},
                                            {QStringLiteral("key"), QVariantMap{{QStringLiteral("quantity"), QString::number(quantity)},
                                                                                {QStringLiteral("price"), price}}}}},
                   QStringLiteral("package"));
    job->setObject(QString(QStringLiteral("/Images/") + photo), QStringLiteral("imagepath"));
    return job;
}

// A job of one inline package written as a bundle "<bundleName>.qavojob" into the cart folder and
// read back from it, as the cart's catalogue reads it.
// The same with the price and quantity texts as the file holds them; a null price writes none.
inline QAVO_JobDocumentPtr cartJobWithTexts(const QString& bundleName, const QString& plu, const QString& name, const QString& photo,
                                            const QString& priceText, const QString& quantityText)
{
    const QString bundle = QDir(QAVO::qavoDirectoryJobsCart().toLocalFile()).filePath(bundleName + QStringLiteral(".qavojob"));
    QDir().mkpath(bundle + QStringLiteral("/Images"));
    QFile file(bundle + QStringLiteral("/job.xml"));
    const QString price = priceText.isNull() ? QString() : QStringLiteral("<price>%1</price>").arg(priceText);
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data type=\"qavo_job\" version=\"1.1\">\n"
                                       "  <package name=\"%1\" plucode=\"%2\">%3"
                                       "<quantity>%4</quantity></package>\n  <image1>%5</image1>\n</data>\n")
                            .arg(name, plu, price, quantityText, photo);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml.toUtf8()) <= 0)
        return nullptr;
    file.close();
    QFile picture(bundle + QStringLiteral("/Images/") + photo);
    if (!picture.open(QIODevice::WriteOnly))
        return nullptr;
    picture.close();
    return QAVO_JobDocument::instanceWithXMLObject(QVariant(QUrl::fromLocalFile(bundle + QLatin1Char('/'))));
}

inline QAVO_JobDocumentPtr cartJob(const QString& bundleName, const QString& plu, const QString& name, const QString& photo,
                                   double price, int quantity = 1)
{
    return cartJobWithTexts(bundleName, plu, name, photo, QString::asprintf("%.2f", price), QString::number(quantity));
}

inline bool bundleExists(const QAVO_JobDocumentPtr& job)
{
    return QFileInfo::exists(job->urlJobContainer().toLocalFile());
}

// The processor's pending folder is a folder of the test; nothing is launched.
class PendingFolder
{
public:
    PendingFolder()
    {
        QAVO_JobHandOff::ProcessorFolders folders;
        folders.preflight = [] { return true; };
        folders.isRemoteVolume = [] { return false; };
        const QString path = m_dir.path();
        folders.urlForJobsPending = [path] { return QUrl::fromLocalFile(path + QLatin1Char('/')); };
        folders.launchProcessor = [] {};
        QAVO_JobHandOff::setProcessorFolders(folders);
    }
    ~PendingFolder() { QAVO_JobHandOff::setProcessorFolders({}); }
    QStringList bundles() const { return QDir(m_dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

inline QString transactionLogText()
{
    QFile file(QAVO_POSTransactionLog::shared().logFileURL().toLocalFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The log text written after `mark` (the text's length when the test began).
inline QString transactionLogSince(qsizetype mark)
{
    return transactionLogText().mid(mark);
}

using QavoTest::answerAlert;

inline QMessageBox* alertWithText(const QString& text)
{
    return QavoTest::visibleAlert(text);
}

inline int visibleAlertsCount()
{
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        count += qobject_cast<QMessageBox*>(top) && top->isVisible() ? 1 : 0;
    return count;
}

inline void closeAllAlerts()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
            box->done(0);
    }
}

} // namespace postest
