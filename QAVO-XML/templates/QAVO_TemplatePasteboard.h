#pragma once

#include "QAVO_Template.h"

#include <QDateTime>
#include <QStringList>

#include <functional>

class QMimeData;

// Templates and layers on the clipboard and in drag and drop. A template or layer travels as the
// keyed archive of its document under "com.vantorel.qavo.template"; reading gives it back as a new
// object without a parent. What other programs offer becomes a new layer: image data a graphic
// layer of a file written into the data folder's Graphics folder, rich or plain text a text box,
// and a local image file a graphic layer of a copy in Graphics. The editors add what comes out
// with addLayer(), as one undoable step.
//
// Types are the clipboard's format names: MIME types, and our own type by its identifier.
// Everything runs on the main thread; file writes are synchronous.
class QAVO_TemplatePasteboard
{
public:
    static const QString kTemplateType;   // "com.vantorel.qavo.template"
    // A pasted payload larger than this is refused (pictures, texts and archives alike).
    static constexpr qsizetype kMaxPayloadBytes = 256LL * 1024 * 1024;
    // Names tried for one pasted picture: the name, then "-1" to "-998" before its extension.
    static constexpr int kMaxNameAttempts = 999;

    // The class's own readable types: plain text, image, then the template type.
    static QStringList pasteboardReadableTypes();
    static QStringList writableTypes();
    // The types read from this clipboard content: rich and plain text, pictures and file lists,
    // then the class's own types that the content carries.
    static QStringList readableTypesForPasteboard(const QMimeData* data);

    // The archive of the object for the template type; empty (logged) for other types or a failure.
    static QByteArray pasteboardPropertyListForType(const QAVO_Template& object, const QString& type);
    // Puts the object on a clipboard content.
    static void writeObject(const QAVO_Template& object, QMimeData* data);

    // The object made from a payload of a type: the archived template itself; a bare document or a
    // layer for pictures and texts; nothing for what cannot become a layer.
    static QAVO_TemplatePtr initWithPasteboardPropertyList(const QByteArray& payload, const QString& type);
    // The object of a clipboard content, from the first type it carries in the order: template,
    // picture, file list, rich text, plain text. Nothing when it carries none of them.
    static QAVO_TemplatePtr readObject(const QMimeData* data);
    // Whether readObject makes something of the content, without reading or writing anything: the
    // first type it carries in that order, a file list only when it names a local picture file.
    // Paste is offered by this.
    static bool canReadObject(const QMimeData* data);

    // The name of a pasted picture: "pastedGraphic_yyyy-MM-dd_HH.mm.ss" and the type's extension.
    static QString pastedGraphicFileName(const QString& type);
    // The clock of the names (tests fix it); null restores the local time.
    static void setClock(std::function<QDateTime()> clock);
};
