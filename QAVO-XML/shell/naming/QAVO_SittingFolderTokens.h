#pragma once

#include "MRVKLN_TokenizedString.h"

inline constexpr QLatin1String kSavedTokensSittingFolderKey{"savedTokensSittingFolder"};

// The naming pattern of the day's sitting folder.
class QAVO_SittingFolderTokens : public MRVKLN_TokenizedString
{
    Q_OBJECT

public:
    static QAVO_SittingFolderTokens* classObject();   // made on the main thread at first use, following its key

    QString defaultsKey() const override;
    QVariantList defaultTokens() const override;

private:
    using MRVKLN_TokenizedString::MRVKLN_TokenizedString;
};
