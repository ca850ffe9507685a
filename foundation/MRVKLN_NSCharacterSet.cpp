/*
 * Builds sets of code points from strings and from mixed lists, and the list form reuses the
 * string form for its text elements.
 */
#include "MRVKLN_NSCharacterSet.h"

MRVKLN_CharacterSet MRVKLN_NSCharacterSet::characterSetWithCharactersInString(const QString& characters)
{
    MRVKLN_CharacterSet set;
    // Going through UCS-4 makes a character outside the basic plane one entry instead of two
    // surrogate halves; duplicates collapse in the set.
    for (const char32_t c : characters.toUcs4())
        set.insert(c);
    return set;
}

MRVKLN_CharacterSet MRVKLN_NSCharacterSet::characterSetByUnionOfCharactersInObjects(const QVariantList& objects)
{
    MRVKLN_CharacterSet set;
    for (const QVariant& object : objects) {
        // Types must match exactly, so a number is skipped even though it could convert to text.
        if (object.metaType() == QMetaType::fromType<MRVKLN_CharacterSet>())
            set.unite(object.value<MRVKLN_CharacterSet>());
        else if (object.metaType() == QMetaType::fromType<QString>())
            set.unite(characterSetWithCharactersInString(object.toString()));
    }
    return set;
}

MRVKLN_CharacterSet MRVKLN_NSCharacterSet::base64CharacterSet()
{
    static const MRVKLN_CharacterSet set = characterSetWithCharactersInString(QStringLiteral(
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\n+/="));
    return set;
}
