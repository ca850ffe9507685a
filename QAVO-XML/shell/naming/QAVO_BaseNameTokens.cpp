/*
 * Supplies the naming pattern for base names: one process-wide object bound to its defaults key,
 * with year, month and day tokens joined by dashes as the default.
 */
#include "QAVO_BaseNameTokens.h"

#include "QAVO_Token.h"

#include "MRVKLN_Dispatch.h"

QAVO_BaseNameTokens* QAVO_BaseNameTokens::classObject()
{
    static QAVO_BaseNameTokens* const object = [] {
        QAVO_BaseNameTokens* made = nullptr;
        MRVKLN_Dispatch::performSyncOnMainQueue([&made] {
            made = new QAVO_BaseNameTokens;   // lives for the process
            // Follows construction, because inside the base constructor defaultsKey() would still
            // be the base's empty one.
            made->startFollowingDefaults();
        });
        return made;
    }();
    return object;
}

QString QAVO_BaseNameTokens::defaultsKey() const
{
    return kSavedTokensCustomerBaseNameKey;
}

QVariantList QAVO_BaseNameTokens::defaultTokens() const
{
    const auto token = [](const char* name) {
        return QVariant::fromValue(QAVO_Token::tokenForEditingString(QString::fromLatin1(name)).value_or(QAVO_Token()));
    };
    return {token("Year"), QStringLiteral("-"), token("Month"), QStringLiteral("-"), token("Day")};
}
