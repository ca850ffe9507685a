#pragma once

#include <QString>
#include <QStringView>

// Matching that ignores case and diacritics, as the lists' "like[cd]" filters compare: both sides
// are folded (decomposed, combining marks dropped, case folded), then matched as a wildcard pattern
// in which "*" stands for any run and "?" for one character. Any thread.
class MRVKLN_FoldedMatch
{
public:
    // The text with case and diacritics folded away ("É" and "e" fold alike, "ß" to "ss").
    static QString folded(const QString& text);
    // Whether the folded text matches the folded pattern as a whole.
    static bool likeMatch(QStringView foldedText, QStringView foldedPattern);
    static bool hasWildcards(const QString& pattern);
    // Whether the typed text occurs anywhere in the text ("*<typed>*"): wildcards typed by the user
    // work as such. An empty typed text matches everything.
    static bool containsTyped(const QString& text, const QString& typed);
};
