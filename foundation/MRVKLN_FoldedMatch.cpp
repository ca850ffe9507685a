/*
 * Reduces text to a form without case or accents and matches it against wildcard patterns. The
 * search for typed text folds both sides, wraps the typed side in stars and hands both to the
 * matcher. The matcher compares code units exactly, so it relies on its callers having folded the
 * text and the pattern alike.
 */
#include "MRVKLN_FoldedMatch.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <string>

namespace {

bool isAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QString MRVKLN_FoldedMatch::folded(const QString& text)
{
    if (text.isEmpty())
        return {};
    // ASCII has no marks to drop and lowercases the same way as it case-folds, so ICU is not
    // needed.
    if (isAscii(text))
        return text.toLower();
    // Decompose, drop the combining marks (the diacritics), then fold the case.
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status))
        return text.toCaseFolded();
    // Room for four units per input unit, the longest canonical decomposition. A buffer too short
    // would set a failing status and end in the fallback, which keeps diacritics.
    std::u16string decomposed(size_t(text.size()) * 4 + 4, u'\0');
    int32_t length = unorm2_normalize(nfd, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()),
                                      reinterpret_cast<UChar*>(decomposed.data()), int32_t(decomposed.size()), &status);
    if (U_FAILURE(status))
        return text.toCaseFolded();
    std::u16string bare;
    bare.reserve(size_t(length));
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(decomposed.data(), i, length, c);
        // "é" is now "e" followed by U+0301, and only the "e" is kept.
        if (u_charType(c) == U_NON_SPACING_MARK)
            continue;
        if (U_IS_BMP(c)) {
            bare.push_back(char16_t(c));
        } else {
            bare.push_back(char16_t(U16_LEAD(c)));
            bare.push_back(char16_t(U16_TRAIL(c)));
        }
    }
    std::u16string caseFolded(bare.size() * 3 + 4, u'\0');
    length = u_strFoldCase(reinterpret_cast<UChar*>(caseFolded.data()), int32_t(caseFolded.size()),
                           reinterpret_cast<const UChar*>(bare.data()), int32_t(bare.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return text.toCaseFolded();
    return QString(reinterpret_cast<const QChar*>(caseFolded.data()), length);
}

// Greedy matching with one remembered star: linear in practice, never recursive.
bool MRVKLN_FoldedMatch::likeMatch(QStringView text, QStringView pattern)
{
    // For "banana" and "*na", the star first takes "ba" and "na" matches, but text remains. The
    // star then takes one unit more per retry until it holds "bana" and the final "na" ends both
    // sides.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || (pattern[p] != u'*' && pattern[p] == text[t]))) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool MRVKLN_FoldedMatch::hasWildcards(const QString& pattern)
{
    return pattern.contains(u'*') || pattern.contains(u'?');
}

bool MRVKLN_FoldedMatch::containsTyped(const QString& text, const QString& typed)
{
    if (typed.isEmpty())
        return true;
    const QString pattern = QLatin1Char('*') + folded(typed) + QLatin1Char('*');
    return likeMatch(folded(text), pattern);
}
