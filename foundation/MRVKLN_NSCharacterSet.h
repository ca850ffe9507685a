#pragma once

#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariantList>

// A set of Unicode code points, the form in which the string helpers take "characters to remove"
// or "characters allowed".
using MRVKLN_CharacterSet = QSet<char32_t>;
Q_DECLARE_METATYPE(MRVKLN_CharacterSet)

class MRVKLN_NSCharacterSet
{
public:
    // The characters of a string as a set.
    static MRVKLN_CharacterSet characterSetWithCharactersInString(const QString& characters);
    // The union of the character sets and of the characters of the strings in the list; other
    // values are ignored.
    static MRVKLN_CharacterSet characterSetByUnionOfCharactersInObjects(const QVariantList& objects);
    // Digits, A-Z, a-z, and line feed, "+", "/" and "=".
    static MRVKLN_CharacterSet base64CharacterSet();
};
