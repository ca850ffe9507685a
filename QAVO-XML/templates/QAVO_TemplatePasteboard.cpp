/*
 * Turns templates and layers into clipboard bytes, and clipboard content back into layers. Reading
 * goes from readObject, which picks one format by a fixed order of preference, to
 * initWithPasteboardPropertyList, which checks the size and hands the bytes to a maker for
 * archives, pictures, text or file lists. canReadObject walks the same order without decoding a
 * payload, so the two lists have to change together. A failure gives either null or a bare object,
 * depending on the maker. The only changeable state is the clock for file names, guarded by a
 * mutex.
 */
#include "QAVO_TemplatePasteboard.h"

#include "ImageFileRewriter.h"
#include "ImageSource.h"
#include "KeyedArchiver.h"
#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Image.h"
#include "MRVKLN_NSColor.h"
#include "MRVKLN_NSDateAdditions.h"
#include "QAVO.h"
#include "Uti.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QMutex>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

const QString QAVO_TemplatePasteboard::kTemplateType = QStringLiteral("com.vantorel.qavo.template");

namespace {

const QString kPlainTextMime = QStringLiteral("text/plain");
const QString kHtmlMime = QStringLiteral("text/html");
const QString kUriListMime = QStringLiteral("text/uri-list");
// A file list names one file to paste; a longer one is not read further than this.
constexpr qsizetype kMaxUriListBytes = 64 * 1024;

QMutex& clockMutex()
{
    static QMutex mutex;
    return mutex;
}

std::function<QDateTime()>& nameClock()
{
    static std::function<QDateTime()> current;
    return current;
}

// The lock is held while the installed clock runs, so that function must not call setClock or
// pastedGraphicFileName: the mutex is not recursive and the thread would wait for itself.
QDateTime pasteboardNow()
{
    QMutexLocker lock(&clockMutex());
    return nameClock() ? nameClock()() : QDateTime::currentDateTime();
}

QStringList imageMimeTypes()
{
    QStringList types;
    for (const QByteArray& type : QImageReader::supportedMimeTypes())
        types.append(QString::fromLatin1(type));
    return types;
}

bool isImageType(const QString& type)
{
    return type.startsWith(QLatin1String("image/")) && imageMimeTypes().contains(type);
}

bool isTextType(const QString& type)
{
    return type == kHtmlMime || type == kPlainTextMime || type.startsWith(kPlainTextMime + QLatin1Char(';'));
}

// "pastedGraphic_….png" becomes "pastedGraphic_…-1.png": the number goes before the extension, so
// the picture keeps the extension that tells what it is.
QString numberedName(const QString& path, int number)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? info.fileName() : info.fileName().chopped(suffix.size() + 1);
    const QString name = QStringLiteral("%1-%2").arg(stem).arg(number) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    return info.dir().filePath(name);
}

// The file has to be in place already, since the frame's size is taken from it.
void becomeGraphicLayer(QAVO_Template& object, const QString& path)
{
    object.setGraphicPath(path);
    object.setLayerType(QAVO_Template::LayerTypeGraphic);
    object.setFrame(QRectF(QPointF(0, 0), MRVKLN_Image::orientedSizeForImage(QVariant(path))));
}

QAVO_TemplatePtr templateFromArchive(const QByteArray& payload)
{
    QAVO_Template::registerDocumentClass();
    Error error;
    // Only a template may come out: no other class, and no reading without the class check.
    const QVariant root = KeyedUnarchiver::unarchivedObject(payload, {QStringLiteral("QAVO_Template")}, &error);
    QAVO_TemplatePtr object = QAVO_Template::fromObject(QAVO_XML_object::documentInValue(root));
    if (!object) {
        // Decoding can succeed and still give something that is no template; the error is then
        // null and the fixed message is logged.
        Logger::error(Logger::escaped(error.isNull() ? QStringLiteral("the pasted archive holds no template") : error.localizedDescription()));
        return nullptr;
    }
    object->setParent(nullptr);
    return object;
}

QAVO_TemplatePtr graphicFromImageData(const QByteArray& payload, const QString& type)
{
    // Every failure below returns this bare object, so a result that is not null does not prove
    // that a picture was stored.
    QAVO_TemplatePtr object = QAVO_Template::makeBareObject();
    Error error;
    // Only a picture we can read is kept as a file.
    const ImageSource source = ImageSource::openData(payload, &error);
    if (!source.isValid() || source.pixelSize(0).isEmpty()) {
        Logger::error(QStringLiteral("pasted %1 data is no picture: %2").arg(Logger::escaped(type), Logger::escaped(error.localizedDescription())));
        return object;
    }
    const QString folder = QAVO::qavoDirectoryGraphics().toLocalFile();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        Logger::error(QStringLiteral("no Graphics folder for a pasted picture"));
        return object;
    }
    const QString first = QDir(folder).filePath(QAVO_TemplatePasteboard::pastedGraphicFileName(type));
    const QString written = ImageFileRewriter::writeWithoutReplacing(
        first, {payload},
        [first](const QString& taken) {
            // The first name counts as 0. For a taken name ending in "-4.png" the 4 is read back
            // and "-5" is built from the first name, so numbers do not pile up as "-4-5". After
            // 998 the limit is reached and an empty name is returned.
            int number = taken == first ? 0 : QFileInfo(taken).completeBaseName().section(QLatin1Char('-'), -1).toInt();
            return number + 1 < QAVO_TemplatePasteboard::kMaxNameAttempts ? numberedName(first, number + 1) : QString();
        },
        0644, &error);
    if (written.isEmpty()) {
        Logger::error(Logger::escaped(error.localizedDescription()));
        return object;
    }
    becomeGraphicLayer(*object, written);
    return object;
}

// Gives 0 for left, 1 for right, 2 for centred and 3 for justified. Flags with none of these, such
// as a purely vertical alignment, give -1, and the caller then leaves the layer's alignment alone.
int alignmentNumber(Qt::Alignment alignment)
{
    if (alignment & Qt::AlignJustify)
        return 3;
    if (alignment & Qt::AlignHCenter)
        return 2;
    if (alignment & Qt::AlignRight)
        return 1;
    if (alignment & Qt::AlignLeft)
        return 0;
    return -1;
}

QAVO_TemplatePtr textBoxFromText(const QByteArray& payload, const QString& type)
{
    QAVO_TemplatePtr object = QAVO_Template::makeBareObject();
    object->setLayerType(QAVO_Template::LayerTypeTextbox);
    QTextDocument document;
    // A margin would be counted in document.size() and so enlarge the layer's frame.
    document.setDocumentMargin(0);
    if (type == kHtmlMime)
        document.setHtml(QString::fromUtf8(payload));
    else
        document.setPlainText(QString::fromUtf8(payload));
    const QString text = document.toPlainText();
    // Markup without text also ends here: the result is a text box with neither string nor frame
    // set.
    if (text.isEmpty())
        return object;
    object->setStringValue(text);
    if (type == kHtmlMime) {
        QTextCursor cursor(&document);
        // charFormat() describes the character before the cursor, so one step forward gives the
        // first character's format. It is applied to the whole box; later style changes within the
        // text are not carried over.
        cursor.movePosition(QTextCursor::NextCharacter);
        const QTextCharFormat format = cursor.charFormat();
        if (format.hasProperty(QTextFormat::ForegroundBrush))
            object->setTextColorCode(MRVKLN_NSColor::hexcolor(format.foreground().color()));
        if (format.hasProperty(QTextFormat::FontFamilies) || format.hasProperty(QTextFormat::FontPointSize)) {
            const QFont font = format.font();
            object->setFontName(font.family());
            object->setFontSize(QString::number(font.pointSizeF()));
        }
        const QTextBlockFormat block = document.begin().blockFormat();
        const int alignment = block.hasProperty(QTextFormat::BlockAlignment) ? alignmentNumber(block.alignment()) : -1;
        if (alignment >= 0)
            object->setTextAlignment(alignment);
    }
    // No text width was set, so lines break only where the text itself breaks and the frame is as
    // wide as the longest line.
    object->setFrame(QRectF(QPointF(0, 0), document.size()));
    return object;
}

QAVO_TemplatePtr graphicFromFileList(const QByteArray& payload)
{
    QUrl url;
    for (const QByteArray& line : payload.left(kMaxUriListBytes).split('\n')) {
        // Trimming removes the carriage return that ends each line of a URI list; lines starting
        // with # are comments there. Without a usable entry the address stays empty and the local
        // file test below returns null.
        const QByteArray entry = line.trimmed();
        if (!entry.isEmpty() && !entry.startsWith('#')) {
            url = QUrl(QString::fromUtf8(entry));
            break;
        }
    }
    // Only a local image file becomes a layer.
    if (!url.isLocalFile() || !Uti::fileConformsTo(url.toLocalFile(), Uti::kImage))
        return nullptr;
    QAVO_TemplatePtr object = QAVO_Template::makeBareObject();
    const QUrl folder = QAVO::qavoDirectoryGraphics();
    if (folder.isEmpty() || !QDir().mkpath(folder.toLocalFile()))
        return object;
    const QUrl target = QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(url.fileName()));
    Error error;
    const QUrl copied = MRVKLN_Extras_NSURL::copyTo(url, target, false, true, &error);
    if (copied.isEmpty()) {
        Logger::error(Logger::escaped(error.localizedDescription()));
        return object;
    }
    becomeGraphicLayer(*object, copied.toLocalFile());
    return object;
}

} // namespace

QStringList QAVO_TemplatePasteboard::pasteboardReadableTypes()
{
    return {Uti::kText, Uti::kImage, kTemplateType};
}

QStringList QAVO_TemplatePasteboard::writableTypes()
{
    return {kTemplateType};
}

// The first formats are listed even when data is null; only the class's own types depend on the
// content. This order is not the one readObject prefers.
QStringList QAVO_TemplatePasteboard::readableTypesForPasteboard(const QMimeData* data)
{
    QStringList types{kHtmlMime, kPlainTextMime};
    types += imageMimeTypes();
    types.append(kUriListMime);
    if (data) {
        for (const QString& own : pasteboardReadableTypes()) {
            if (data->hasFormat(own) && !types.contains(own))
                types.append(own);
        }
    }
    return types;
}

QByteArray QAVO_TemplatePasteboard::pasteboardPropertyListForType(const QAVO_Template& object, const QString& type)
{
    if (type != kTemplateType)
        return {};
    Error error;
    const QByteArray archive = object.archivedData(&error);
    if (archive.isEmpty())
        Logger::error(Logger::escaped(error.localizedDescription()));
    return archive;
}

void QAVO_TemplatePasteboard::writeObject(const QAVO_Template& object, QMimeData* data)
{
    const QByteArray archive = pasteboardPropertyListForType(object, kTemplateType);
    // An empty archive is not stored: hasFormat would report the entry, and canReadObject would
    // offer a paste that yields nothing.
    if (data && !archive.isEmpty())
        data->setData(kTemplateType, archive);
}

QAVO_TemplatePtr QAVO_TemplatePasteboard::initWithPasteboardPropertyList(const QByteArray& payload, const QString& type)
{
    if (payload.size() > kMaxPayloadBytes) {
        Logger::error(QStringLiteral("pasted %1 of %2 bytes refused").arg(Logger::escaped(type)).arg(payload.size()));
        return nullptr;
    }
    if (type == kTemplateType)
        return templateFromArchive(payload);
    if (isImageType(type))
        return graphicFromImageData(payload, type);
    // The type is reduced to one of the two bare names because textBoxFromText compares it
    // exactly; "text/plain;charset=utf-8" becomes "text/plain".
    if (isTextType(type))
        return textBoxFromText(payload, type.startsWith(kHtmlMime) ? kHtmlMime : kPlainTextMime);
    if (type == kUriListMime)
        return graphicFromFileList(payload);
    return QAVO_Template::makeBareObject();
}

QAVO_TemplatePtr QAVO_TemplatePasteboard::readObject(const QMimeData* data)
{
    if (!data)
        return nullptr;
    QStringList order{kTemplateType};
    order += imageMimeTypes();
    order << kUriListMime << kHtmlMime << kPlainTextMime;
    for (const QString& type : order) {
        // The first format present decides alone. If its payload fails, no later one is tried:
        // content with both a picture and HTML is read as the picture.
        if (data->hasFormat(type))
            return initWithPasteboardPropertyList(data->data(type), type);
    }
    return nullptr;
}

bool QAVO_TemplatePasteboard::canReadObject(const QMimeData* data)
{
    if (!data)
        return false;
    QStringList order{kTemplateType};
    order += imageMimeTypes();
    order << kUriListMime << kHtmlMime << kPlainTextMime;
    for (const QString& type : order) {
        if (!data->hasFormat(type))
            continue;
        // Presence is enough here; a damaged archive still answers true, though readObject then
        // returns null.
        if (type != kUriListMime)
            return true;
        // The first address of the list is the one read: only a local picture file becomes a layer.
        const QList<QUrl> urls = data->urls();
        // A list that does not start with a local picture gives false even if text follows,
        // because readObject would stop at the list as well.
        return !urls.isEmpty() && urls.first().isLocalFile() && Uti::fileConformsTo(urls.first().toLocalFile(), Uti::kImage);
    }
    return false;
}

QString QAVO_TemplatePasteboard::pastedGraphicFileName(const QString& type)
{
    const QString extension = Uti::preferredExtension(Uti::typeForMimeType(type));
    // The stamp has whole seconds, so two pictures of one type pasted within a second ask for the
    // same name; graphicFromImageData then adds a number.
    const QString stamp = MRVKLN_NSDateAdditions::stringWithUTSFormat(pasteboardNow(), QStringLiteral("yyyy-MM-dd_HH.mm.ss"));
    return QStringLiteral("pastedGraphic_") + stamp + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
}

void QAVO_TemplatePasteboard::setClock(std::function<QDateTime()> newClock)
{
    // pasteboardNow takes the same lock, so the clock is not replaced while it is being called.
    QMutexLocker lock(&clockMutex());
    nameClock() = std::move(newClock);
}
