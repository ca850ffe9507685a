#pragma once

#include "MRVKLN_TokenizedString.h"

inline constexpr QLatin1String kSavedTokensCustomerBaseNameTagKey{"savedTokensCustomerBaseNameTag"};

// The naming pattern of the tag appended to base names.
class QAVOTokens_extraTag : public MRVKLN_TokenizedString
{
    Q_OBJECT

public:
    static QAVOTokens_extraTag* classObject();   // made on the main thread at first use, following its key

    QString defaultsKey() const override;
    QVariantList defaultTokens() const override;

private:
    using MRVKLN_TokenizedString::MRVKLN_TokenizedString;
};
