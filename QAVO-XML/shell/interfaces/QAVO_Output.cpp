#include "QAVO_Output.h"

namespace {

QAVO_MakerSlot<std::function<QStringList()>>& supportedPhotoEffectsSlot()
{
    static QAVO_MakerSlot<std::function<QStringList()>> hook;
    return hook;
}

} // namespace

QStringList QAVO_Output::supportedPhotoEffects()
{
    if (const auto hook = supportedPhotoEffectsSlot().get())
        return hook();
    return {QStringLiteral("none")};
}

void QAVO_Output::setSupportedPhotoEffectsHook(std::function<QStringList()> hook)
{
    supportedPhotoEffectsSlot().set(std::move(hook));
}
