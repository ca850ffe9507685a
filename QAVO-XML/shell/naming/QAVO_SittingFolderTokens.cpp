/*
 * Supplies the saved-pattern key and the starting pattern, year-month-day, to the tokenized-string
 * base class through one process-wide object built on the main queue.
 */
#include "QAVO_SittingFolderTokens.h"

#include "QAVO_Token.h"

#include "MRVKLN_Dispatch.h"

QAVO_SittingFolderTokens* QAVO_SittingFolderTokens::classObject()
{
    static QAVO_SittingFolderTokens* const object = [] {
        QAVO_SittingFolderTokens* made = nullptr;
        MRVKLN_Dispatch::performSyncOnMainQueue([&made] {
            made = new QAVO_SittingFolderTokens;   // lives for the process
            made->startFollowingDefaults();
        });
        return made;
    }();
    return object;
}

QString QAVO_SittingFolderTokens::defaultsKey() const
{
    return kSavedTokensSittingFolderKey;
}

QVariantList QAVO_SittingFolderTokens::defaultTokens() const
{
    // The name is looked up as a display string; one that the token table lacks gives an empty
    // token.
    const auto token = [](const char* name) {
        return QVariant::fromValue(QAVO_Token::tokenForEditingString(QString::fromLatin1(name)).value_or(QAVO_Token()));
    };
    return {token("Year"), QStringLiteral("-"), token("Month"), QStringLiteral("-"), token("Day")};
}
