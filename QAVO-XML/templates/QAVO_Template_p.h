#pragma once

// What the QAVO_Template_*.cpp files share.
#include "QAVO_Template.h"

#include <QByteArray>

#include <charconv>
#include <cmath>

namespace QAVO_TemplatePrivate {
// Deeper than any template nests: a tree that refers to itself.
inline constexpr int kMaxTreeDepth = 200;
// A stored text copied out without sharing its reference count with the table: render threads read
// the same values at once, and a shared count is one cache line they would all write to. Literals
// have no count and are copied as they are.
inline QString unsharedCopy(const QString& text)
{
    return text.capacity() > 0 ? QString(text.constData(), text.size()) : text;
}
// The number a text starts with, after blanks and a "+" ("12.5pt" reads 12.5); 0 when it starts
// with none, as stored files are read.
inline double numberFromText(const QString& text)
{
    const QByteArray latin = text.trimmed().left(64).toLatin1();
    const char* begin = latin.constData();
    if (*begin == '+')
        ++begin;
    double number = 0;
    const auto [end, error] = std::from_chars(begin, latin.constData() + latin.size(), number);
    return end != begin && error == std::errc() && std::isfinite(number) ? number : 0.0;
}
} // namespace QAVO_TemplatePrivate

template<class Visit>
void QAVO_Template::walkUp(Visit&& visit) const
{
    // This object, its parent, ... up to the top or to an object that is its own parent.
    const QAVO_Template* at = this;
    QAVO_TemplatePtr holder;
    for (int depth = 0; at && depth < QAVO_TemplatePrivate::kMaxTreeDepth; ++depth) {
        if (visit(*at))
            return;
        QAVO_TemplatePtr next = at->parent();
        if (!next || next.get() == at)
            return;
        holder = std::move(next);
        at = holder.get();
    }
}
