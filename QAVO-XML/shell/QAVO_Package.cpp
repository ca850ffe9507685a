/*
 * Keeps one process-wide maker and uses it to turn a URL into a package, answering null without a
 * maker or a usable URL.
 */
#include "QAVO_Package.h"

#include "QAVO_MakerSlot_p.h"

namespace {
QAVO_MakerSlot<QAVO_Package::Maker>& maker()
{
    static QAVO_MakerSlot<QAVO_Package::Maker> slot;
    return slot;
}
} // namespace

void QAVO_Package::setMaker(Maker hook)
{
    maker().set(std::move(hook));
}

std::shared_ptr<QAVO_Package> QAVO_Package::instanceWithXMLObject(const QUrl& url)
{
    const Maker make = maker().get();
    return make && url.isValid() && !url.isEmpty() ? make(url) : nullptr;
}
