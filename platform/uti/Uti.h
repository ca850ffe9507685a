#pragma once

#include <QString>
#include <QStringList>

struct stat;

// Uniform type identifiers of the files and data the system handles: conformance, file-name
// extensions and MIME types from an own table (no system type database). Identifiers, extensions and
// MIME types are compared without regard to case.
class Uti
{
public:
    static const QString kItem;             // public.item
    static const QString kContent;          // public.content
    static const QString kData;             // public.data
    static const QString kDirectory;        // public.directory
    static const QString kFolder;           // public.folder
    static const QString kVolume;           // public.volume
    static const QString kPackage;          // com.apple.package
    static const QString kExecutable;       // public.executable
    static const QString kUnixExecutable;   // public.unix-executable
    static const QString kText;             // public.text
    static const QString kPlainText;        // public.plain-text
    static const QString kXML;              // public.xml
    static const QString kJSON;             // public.json
    static const QString kHTML;             // public.html
    static const QString kRTF;              // public.rtf
    static const QString kShellScript;      // public.shell-script
    static const QString kPropertyList;     // com.apple.property-list
    static const QString kImage;            // public.image
    static const QString kJPEG;             // public.jpeg
    static const QString kPNG;              // public.png
    static const QString kTIFF;             // public.tiff
    static const QString kGIF;              // com.compuserve.gif
    static const QString kBMP;              // com.microsoft.bmp
    static const QString kJPEG2000;         // public.jpeg-2000
    static const QString kHEIF;             // public.heif
    static const QString kHEIC;             // public.heic
    static const QString kSVG;              // public.svg-image
    static const QString kPhotoshopImage;   // com.adobe.photoshop-image
    static const QString kRawImage;         // public.camera-raw-image
    static const QString kPDF;              // com.adobe.pdf
    static const QString kColorSyncProfile; // com.apple.colorsync-profile
    static const QString kMovie;            // public.movie
    static const QString kMPEG4;            // public.mpeg-4
    static const QString kQuickTimeMovie;   // com.apple.quicktime-movie
    static const QString kQavoJob;          // com.vantorel.qavo.job, the job bundle (extension "qavojob")
    static const QString kQavoTemplate;     // com.vantorel.qavo.template, layers on the pasteboard

    // True when the type is the parent or conforms to it through the table (transitively).
    static bool conformsTo(const QString& type, const QString& parent);

    // The preferred type of a file-name extension (without the dot); empty when unknown.
    static QString typeForExtension(const QString& extension);
    static QString preferredExtension(const QString& type);
    static QStringList extensions(const QString& type);

    static QString mimeType(const QString& type);
    // Parameters such as "; charset=UTF-8" are ignored; empty when unknown.
    static QString typeForMimeType(const QString& mimeType);

    // The type of an existing item: a folder is public.folder (public.volume at a mount point), or
    // the bundle type its extension names; a regular file is typed by its extension, else
    // public.unix-executable when executable, else public.data. Empty when nothing exists there.
    static QString typeOfFile(const QString& path);
    // The same for an item whose status the caller has already taken (one stat instead of two).
    static QString typeOfFile(const QString& path, const struct stat& status);
    // False for items that do not exist, whatever the type.
    static bool fileConformsTo(const QString& path, const QString& type);
};
