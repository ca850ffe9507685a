/*
 * Makes empty packages through a registered maker and settles two values a package may lack: its
 * job folder and the PLU code written on saving. Both look at the package's own values first and
 * then fall back.
 */
#include "QAVO_Package.h"

const QString QAVO_Package::kPluCodeKey = QStringLiteral("plucode");
const QString QAVO_Package::kUrlJobContainerKey = QStringLiteral("urlJobContainer");

namespace {

QAVO_MakerSlot<QAVO_Package::EmptyMaker>& emptyPackageMakerSlot()
{
    static QAVO_MakerSlot<QAVO_Package::EmptyMaker> slot;
    return slot;
}

} // namespace

void QAVO_Package::setEmptyMaker(EmptyMaker maker)
{
    emptyPackageMakerSlot().set(std::move(maker));
}

std::shared_ptr<QAVO_Package> QAVO_Package::makeEmpty()
{
    const EmptyMaker make = emptyPackageMakerSlot().get();
    return make ? make() : nullptr;
}

QUrl QAVO_Package::urlJobContainer() const
{
    // The stored type decides the reading: the text "/Jobs/A" must go through fromLocalFile, since
    // toUrl would give a URL without the file scheme. Empty values and other types fall through to
    // the job.
    const QVariant stored = objectForKeyedSubscript(kUrlJobContainerKey);
    if (stored.typeId() == QMetaType::QUrl && !stored.toUrl().isEmpty())
        return stored.toUrl();
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
        return QUrl::fromLocalFile(stored.toString());
    const QAVO_JobPtr owner = job();
    return owner ? owner->urlJobContainer() : QUrl();
}

std::optional<QString> QAVO_Package::pluCodeForSaving() const
{
    const QString code = pluCode();
    return code.isEmpty() ? QStringLiteral("pluCode") : code;
}
