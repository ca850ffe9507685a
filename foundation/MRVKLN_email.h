#pragma once

#include <QString>

class MRVKLN_email
{
public:
    // Whether the whole string, in lower case, is an address after RFC 5322.
    static bool isValidEmailAddress(const QString& string);
};
