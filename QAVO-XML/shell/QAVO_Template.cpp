/*
 * Keeps one process-wide maker and uses it to turn a URL into a template, answering null without a
 * maker or a usable URL.
 */
#include "QAVO_Template.h"

#include "QAVO_MakerSlot_p.h"

namespace {
QAVO_MakerSlot<QAVO_Template::Maker>& maker()
{
    static QAVO_MakerSlot<QAVO_Template::Maker> slot;
    return slot;
}
} // namespace

void QAVO_Template::setMaker(Maker hook)
{
    maker().set(std::move(hook));
}

std::shared_ptr<QAVO_Template> QAVO_Template::instanceWithXMLObject(const QUrl& url)
{
    const Maker make = maker().get();
    return make && url.isValid() && !url.isEmpty() ? make(url) : nullptr;
}
