/*
 * Creates jobs through makers held in two mutex-guarded slots and supplies the base class's
 * fallback answers. Until a maker is registered, the matching factory answers null. The keyed
 * lookups answer an invalid QVariant, while the date and the log text are built from the virtual
 * URLs that a derived job supplies.
 */
#include "QAVO_Job.h"

#include "Logger.h"
#include "QAVO_MakerSlot_p.h"

#include <QFileInfo>

namespace {
QAVO_MakerSlot<QAVO_Job::Makers>& makerSlot()
{
    static QAVO_MakerSlot<QAVO_Job::Makers> slot;
    return slot;
}
} // namespace

void QAVO_Job::setMakers(Makers makers)
{
    makerSlot().set(std::move(makers));
}

std::shared_ptr<QAVO_Job> QAVO_Job::instanceWithXMLObject(const QUrl& url)
{
    // The copy is taken under the slot's lock and called after its release, so a slow maker holds
    // up no other reader and one that calls these factories again cannot deadlock.
    const Makers makers = makerSlot().get();
    return makers.instanceWithXMLObject && url.isValid() ? makers.instanceWithXMLObject(url) : nullptr;
}

namespace {

QAVO_MakerSlot<QAVO_Job::EmptyMaker>& emptyMakerSlot()
{
    static QAVO_MakerSlot<QAVO_Job::EmptyMaker> slot;
    return slot;
}

} // namespace

void QAVO_Job::setEmptyMaker(EmptyMaker maker)
{
    emptyMakerSlot().set(std::move(maker));
}

std::shared_ptr<QAVO_Job> QAVO_Job::makeEmpty()
{
    const EmptyMaker make = emptyMakerSlot().get();
    return make ? make() : nullptr;
}

QVariant QAVO_Job::valueForKey(const QString&, const QString&) const
{
    return {};
}

QVariant QAVO_Job::templateForKey(const QString&, const QString&) const
{
    return {};
}

QVariant QAVO_Job::cropRectForKey(const QString&, const QString&) const
{
    return {};
}

QVariant QAVO_Job::destinationRectForKey(const QString&, const QString&) const
{
    return {};
}

QVariant QAVO_Job::destinationSizeForKey(const QString&, const QString&) const
{
    return {};
}

QVariant QAVO_Job::rotationForKey(const QString&, const QString&) const
{
    return {};
}

QVariant QAVO_Job::replacementForKey(const QString&) const
{
    return {};
}

std::shared_ptr<QAVO_Job> QAVO_Job::instanceWithPlistObject(const QUrl& url)
{
    const Makers makers = makerSlot().get();
    return makers.instanceWithPlistObject && url.isValid() ? makers.instanceWithPlistObject(url) : nullptr;
}

QDateTime QAVO_Job::dateStarted() const
{
    const QUrl document = documentURL();
    if (document.isLocalFile()) {
        const QFileInfo info(document.toLocalFile());
        if (info.exists())
            return info.lastModified();
    }
    // A remote, empty or vanished document has no file time, so each call then answers the current
    // moment and two calls can differ.
    return QDateTime::currentDateTime();
}

QString QAVO_Job::description() const
{
    // Both values go into a single arg call, so a "%2" inside a path is not taken for a marker.
    const QUrl container = urlJobContainer();
    // Names come from outside: a log line shows them escaped.
    return QStringLiteral("<QAVO_Job %1 printid=%2>")
        .arg(Logger::escaped(container.isEmpty() ? documentURL().toLocalFile() : container.toLocalFile()), Logger::escaped(printJobID()));
}
