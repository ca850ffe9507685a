#pragma once

#include "MRVKLN_TokenizedString.h"

inline constexpr QLatin1String kSavedTokensCustomerBaseNameKey{"savedTokensCustomerBaseName"};

// The naming pattern of customer base names.
class QAVO_BaseNameTokens : public MRVKLN_TokenizedString
{
    Q_OBJECT

public:
    static QAVO_BaseNameTokens* classObject();   // made on the main thread at first use, following its key

    QString defaultsKey() const override;
    QVariantList defaultTokens() const override;

private:
    using MRVKLN_TokenizedString::MRVKLN_TokenizedString;
};
