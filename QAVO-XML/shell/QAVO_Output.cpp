/*
 * Keeps one process-wide maker and uses it to turn a URL into an output, answering null without a
 * maker or a usable URL.
 */
#include "QAVO_Output.h"

#include "QAVO_MakerSlot_p.h"

namespace {
QAVO_MakerSlot<QAVO_Output::Maker>& maker()
{
    static QAVO_MakerSlot<QAVO_Output::Maker> slot;
    return slot;
}
} // namespace

void QAVO_Output::setMaker(Maker hook)
{
    maker().set(std::move(hook));
}

std::shared_ptr<QAVO_Output> QAVO_Output::instanceWithXMLObject(const QUrl& url)
{
    const Maker make = maker().get();
    return make && url.isValid() && !url.isEmpty() ? make(url) : nullptr;
}
