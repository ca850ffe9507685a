#pragma once

// What the QAVO_Template_*.cpp files share.
#include "QAVO_Template.h"

#include <QByteArray>
#include <QUrl>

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
// Geometry texts ("{{x, y}, {w, h}}") are short; a longer stored text is cut before it is read.
inline constexpr qsizetype kMaxGeometryTextLength = 256;
// The photo keyed by the keying service, or none (one log line) when the service is unavailable,
// answers nothing or gives no readable image. Blocks the calling thread for at most the service's
// time-out and a margin.
std::shared_ptr<MRVKLN_Image> keyedByService(const QUrl& photo);
// The per-photo settings stage of an image layer `layer` rendered by `owner`: the photo's settings
// record (or the older sidecar beside it) keys the photo, removes its background and sets its
// filters, crop and rotation. Answers the content to draw, `content` itself or one in its place.
std::shared_ptr<MRVKLN_Image> applyPhotoSettings(const QAVO_Template& owner, const QAVO_Template& layer,
                                                 const QUrl& photo, std::shared_ptr<MRVKLN_Image> content);
// A file named by template or job data, as the template may read it: a path (text or file URL) only
// when it is absolute and lies, links resolved, where outside data may lead for the template's job
// (or beside the template's own document); then its resolved path. A refused path answers nothing,
// with one log line naming the key. Values that are no path (pictures, documents) are answered as
// they are, and so is a relative path: the renderer looks for it beside the template, never in the
// process's current folder.
QVariant confinedFile(const QVariant& value, const QAVO_Template& owner, const QString& key);
// The picture path a layer had in its file, kept by the reader beside the path it may change to: a
// path still as the file named it is outside data wherever the template lies, while one the station
// put in since (a browsed photo, a dropped one) is not. Never written to a file.
inline const QString kFilepathAsReadKey = QStringLiteral("filepathAsRead");
// Records, after a layer or layout was read, the picture path its file gave it (or that it has none).
void notePathAsRead(QAVO_Template& layer);
// Whether the layer's picture path is still the one its file gave it.
bool isPathAsRead(const QAVO_Template& layer);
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
