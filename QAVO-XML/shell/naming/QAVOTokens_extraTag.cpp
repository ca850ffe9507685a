#include "QAVOTokens_extraTag.h"

#include "QAVO_Token.h"

#include "MRVKLN_Dispatch.h"

QAVOTokens_extraTag* QAVOTokens_extraTag::classObject()
{
    static QAVOTokens_extraTag* const object = [] {
        QAVOTokens_extraTag* made = nullptr;
        MRVKLN_Dispatch::performSyncOnMainQueue([&made] {
            made = new QAVOTokens_extraTag;   // lives for the process
            made->startFollowingDefaults();
        });
        return made;
    }();
    return object;
}

QString QAVOTokens_extraTag::defaultsKey() const
{
    return kSavedTokensCustomerBaseNameTagKey;
}

QVariantList QAVOTokens_extraTag::defaultTokens() const
{
    // Plain strings, not tokens: the tag reads Hours-Minutes-Seconds until the operator edits it.
    return {QStringLiteral("Hours"), QStringLiteral("-"), QStringLiteral("Minutes"), QStringLiteral("-"), QStringLiteral("Seconds")};
}
