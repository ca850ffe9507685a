// Stamps and keyed values: the text a stamp layer shows, the keyed photos and texts a template asks
// for, a photo's settings for one layer, and the property list beside a photo.
#include "QAVO_Template.h"
#include "QAVO_Template_p.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSDateAdditions.h"
#include "QAVO_EditableText.h"
#include "QAVO_Job.h"
#include "QAVO_Package.h"
#include "StatusImageTransformer.h"

#include "Plist.h"
#include "Uti.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Resolves what a template tree shows or stores without drawing anything. stampValue turns a
// layer's placeholder kind into text by trying the sources for that kind: photo, package, top
// template, job or clock. The renderer must set the stamp's parent and key image first, because
// the preview test and the photo lookup depend on them. The keyed getters walk the stored layers
// and collect values by layer key, while the sidecar reader works from a photo's path alone. The
// replaceable clock is shared by all templates and guarded by a mutex.
const QString kFileNameKind = QStringLiteral("filename");
const QString kPackageKind = QStringLiteral("package");
const QString kTemplateKind = QStringLiteral("template");
const QString kFileNamePartKind = QStringLiteral("customfilenamepart");
const QString kGroupCodeKind = QStringLiteral("groupcode");
const QString kDateKind = QStringLiteral("date");
const QString kTimeKind = QStringLiteral("time");
const QString kEditTextBoxKind = QStringLiteral("edittextbox");
const QString kDefaultPhotoKey = QStringLiteral("image1");
const QString kStampKey = QStringLiteral("stamp");
const QString kOsierbankJobType = QStringLiteral("QAVO_Job_osierbank");

struct DateFormat
{
    const char* name;
    const char* pattern;
};
// stampValue compares these names exactly, case included. stampFormats offers the same three
// names, so a format added here has to be added there as well.
constexpr DateFormat kDateFormats[] = {{"shortDate", "MM-dd-yyyy"}, {"abrevDate", "EEE, MMM d, yyyy"}, {"longDate", "EEEE, MMMM d, yyyy"}};
const QString kTimePattern = QStringLiteral("h:mm:ss aa");

// Guards s_clock, which setStampClock may replace while another thread is rendering a date or time
// stamp.
QMutex s_clockMutex;
QAVO_Template::Clock s_clock;

// The clock runs while the mutex is held, so it must not call setStampClock itself: QMutex is not
// recursive and the thread would lock itself out. With no clock set, the system time is used.
QDateTime now()
{
    QMutexLocker locker(&s_clockMutex);
    return s_clock ? s_clock() : QDateTime::currentDateTime();
}

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A file name's extension and the name without it, as the platform splits them: after the last
// ".", unless that is the first character.
QString pathExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// The result is a leading part of the name, so a position found in it is also valid in the full
// name; withoutImageNumber relies on this. Only the last extension goes: "Smith.v2.jpg" gives
// "Smith.v2".
QString deletingPathExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

QString lastPathComponentOf(const QVariant& value)
{
    QString path;
    if (value.typeId() == QMetaType::QUrl)
        path = value.toUrl().isLocalFile() ? value.toUrl().toLocalFile() : value.toUrl().path();
    else if (value.typeId() == QMetaType::QString)
        path = value.toString();
    // Without this, "/photos/Smith/" would give an empty last component instead of "Smith". A lone
    // "/" is kept by the size test and ends up as an empty name.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path.section(u'/', -1);
}

// The file name stamp with its image number cut off: Smith_0012.jpg becomes Smith.jpg (or Smith).
QString withoutImageNumber(const QString& name, bool hideExtension)
{
    // Anchored at the end of the stem, so only the last number goes: "A_1_2.jpg" becomes
    // "A_1.jpg", and "Smith_12a.jpg" stays as it is.
    static const QRegularExpression imageNumber(QStringLiteral("_[0-9]+$"), QRegularExpression::CaseInsensitiveOption);
    const QString stem = deletingPathExtension(name);
    const QRegularExpressionMatch match = imageNumber.match(stem);
    if (!match.hasMatch())
        return hideExtension ? stem : name;
    const QString kept = name.left(match.capturedStart());
    return hideExtension ? kept : kept + u'.' + pathExtension(name);
}

// A photo file's image type, for the keyed photos and the sidecar.
bool isImageFile(const QString& path)
{
    return !path.isEmpty() && MRVKLN_Extras_NSURL::conformsToUTType(QUrl::fromLocalFile(path), Uti::kImage);
}

// The sidecar's bytes: a regular file opened without following a link and without blocking (a pipe
// or a device named like a sidecar is passed over), at most `limit` bytes. Nothing when the file
// is no such file; `tooLarge` when it is larger.
std::optional<QByteArray> readSidecar(const QString& path, qint64 limit, bool* tooLarge)
{
    const QByteArray encoded = QFile::encodeName(path);
    // O_NONBLOCK matters for a pipe, whose opening for reading would otherwise wait for a writer.
    // O_NOFOLLOW refuses a link only in the last path component; folders on the way may still be
    // links.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    // Closes the descriptor on each return below, including the early ones.
    struct Closer { int fd; ~Closer() { ::close(fd); } } closer{fd};
    struct stat info {};
    // Checks the opened descriptor rather than the path, so the file examined is the one read even
    // if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // A file of exactly `limit` bytes is still read. The flag is only ever set here, never
    // cleared, so the caller must start it at false.
    if (info.st_size > limit) {
        *tooLarge = true;
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    // read may deliver fewer bytes than asked for, so it is repeated until the size seen by fstat
    // is reached. A signal's interruption is retried; an error or an early end of file stops the
    // loop.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    // Cuts off the part of the buffer that was never filled, for instance when the file shrank
    // after fstat.
    bytes.truncate(done);
    return bytes;
}

} // namespace

// An empty clock brings the system time back.
void QAVO_Template::setStampClock(Clock clock)
{
    QMutexLocker locker(&s_clockMutex);
    s_clock = std::move(clock);
}

// ---- Stamps

QString QAVO_Template::stampValue() const
{
    const QString kind = keyPlaceholder();
    const QString lowered = kind.toLower();
    // The renderer marks the template it renders; a stamp inside it asks up the tree.
    bool preview = false;
    // Returning true ends the walk at the first template marked as preview or thumbnail, so the
    // value left behind is true if one of those visited is marked.
    walkUp([&](const QAVO_Template& at) {
        preview = at.isRenderingPreview.load() || at.isRenderingThumbnail.load();
        return preview;
    });
    const std::shared_ptr<QAVO_Package> ownPackage = package();
    const QAVO_JobPtr job = ownPackage ? ownPackage->job() : nullptr;

    // The file name of the photo the stamp describes.
    auto photoFileName = [&]() -> QString {
        // A null key and an empty one differ here: null means the default photo at once, while
        // empty first asks the containing node for its key and falls back to the default only if
        // that is empty too.
        QString photoKey = keyImage();
        if (photoKey.isNull())
            photoKey = kDefaultPhotoKey;
        if (photoKey.isEmpty()) {
            const QAVO_TemplatePtr owner = parent();
            if (owner && owner.get() != this && owner->isTypeContainer())
                photoKey = owner->key();
        }
        if (photoKey.isEmpty())
            photoKey = kDefaultPhotoKey;
        // The template's own replacements win over the job's replacement for the key, and the
        // job's general graphic path comes last. If none is valid the file name is empty.
        QVariant photo = replacements().value(photoKey);
        if (!photo.isValid() && job)
            photo = job->replacementForKey(photoKey);
        if (!photo.isValid() && job)
            photo = job->graphicPath();
        return lastPathComponentOf(photo);
    };
    // The top-most template: its file and its package.
    auto topMost = [&]() {
        const QAVO_Template* top = this;
        // Returning false keeps the walk going to the root, so the last template visited remains
        // in `top`.
        walkUp([&](const QAVO_Template& at) {
            top = &at;
            return false;
        });
        return top;
    };

    // A stamp with no placeholder at all counts as a file name stamp.
    if (kind.isNull() || sameText(kind, kFileNameKind)) {
        const QString name = photoFileName();
        if (name.isEmpty())
            return preview ? QStringLiteral("<filename>") : QStringLiteral("");
        if (hideImageNumber())
            return withoutImageNumber(name, hideExtension());
        return hideExtension() ? deletingPathExtension(name) : name;
    }
    if (lowered.startsWith(kPackageKind)) {
        const std::shared_ptr<QAVO_Package> topPackage = topMost()->package();
        const QString name = topPackage ? topPackage->name() : QString();
        // Unlike the file name stamp, the bracketed text is returned in outputs too, not just in
        // previews.
        return name.isEmpty() ? QStringLiteral("<package_name>") : name;
    }
    if (lowered.startsWith(kTemplateKind)) {
        const QString name = topMost()->filename();
        return name.isEmpty() ? QStringLiteral("<template_name>") : name;
    }
    if (lowered.startsWith(kFileNamePartKind)) {
        const QString letter = QString(kind).remove(kFileNamePartKind).toLower();
        const QString stem = deletingPathExtension(photoFileName());
        const QStringList parts = stem.split(u'_');
        static const QString kLetters = QStringLiteral("abcde");
        // The letter picks a part by position: for "Smith_Anna_0012.jpg", "a" gives "Smith", "b"
        // gives "Anna" and "c" gives "0012". The length test is needed because indexOf would find
        // an empty text, or "ab", at position 0. With "e" there is no fifth part, so a preview
        // shows the whole stem and an output nothing.
        const qsizetype index = letter.size() == 1 ? kLetters.indexOf(letter) : -1;
        QString part;
        if (index >= 0 && index < parts.size())
            part = parts.at(index);
        else
            part = preview ? stem : QStringLiteral("");
        // Only barcodes get the prefix. It is added before the emptiness test below, so a prefixed
        // part is never replaced by the bracketed preview text.
        const QString prefix = prefixString();
        if (!prefix.isEmpty() && !barcodeType().isEmpty())
            part = prefix + part;
        if (preview && part.isEmpty())
            return QStringLiteral("<filename_part_%1>").arg(letter);
        return part;
    }
    if (sameText(kind, kGroupCodeKind)) {
        const QString code = job ? job->groupCode() : QString();
        if (!code.isEmpty())
            return code;
        return preview ? QStringLiteral("<group code>") : QStringLiteral("");
    }
    if (sameText(kind, kDateKind)) {
        // The stamp format comes first, and the layer's string serves as the format name only when
        // there is none.
        QString format = stampFormat();
        if (format.isNull())
            format = stringValue();
        if (format.isNull())
            return {};
        for (const DateFormat& known : kDateFormats) {
            if (format == QLatin1String(known.name))
                return MRVKLN_NSDateAdditions::stringWithUTSFormat(now(), QString::fromLatin1(known.pattern));
        }
        // A format outside the table, such as "custom", shows the layer's string as literal text
        // and no date.
        return stringValue();
    }
    if (sameText(kind, kTimeKind))
        return MRVKLN_NSDateAdditions::stringWithUTSFormat(now(), kTimePattern);
    if (sameText(kind, kEditTextBoxKind) && isOsierbankJob()) {
        const QString number = storedString(kStampKey);
        // With a stored number "3" the key "3" is tried first, then "text 3". Only a null result
        // leads to the second try; an existing but empty text is kept.
        QString text = QAVO_EditableText::editableTextForKey(number);
        if (text.isNull())
            text = QAVO_EditableText::editableTextForKey(QStringLiteral("text %1").arg(number));
        return text;
    }
    // Reached by unknown kinds, and by edit text boxes outside the one job type. A layer without a
    // string shows the placeholder itself, so a kind can serve as plain text.
    const QString own = stringValue();
    return own.isNull() ? kind : own;
}

QStringList QAVO_Template::stampFormats() const
{
    if (key() != kDateKind)
        return {};
    return {QStringLiteral("shortDate"), QStringLiteral("abrevDate"), QStringLiteral("longDate"), QStringLiteral("custom")};
}

bool QAVO_Template::isOsierbankJob() const
{
    const std::shared_ptr<QAVO_Package> ownPackage = package();
    const QAVO_JobPtr job = ownPackage ? ownPackage->job() : nullptr;
    return job && job->jobType() == kOsierbankJobType;
}

// Decides whether render adds the photo's orientation angle and draws the border over the content.
// Version 1.0 counts as old, 1.1 does not, and a template without a job is never old.
bool QAVO_Template::isJobQAVO32() const
{
    const std::shared_ptr<QAVO_Package> ownPackage = package();
    const QAVO_JobPtr job = ownPackage ? ownPackage->job() : nullptr;
    if (!job)
        return false;
    const QString type = job->jobType();
    return !type.isEmpty() && type == QStringLiteral("QAVO_Job").toLower() && job->version() < 1.1;
}

// ---- Keyed texts and photos

QVariantMap QAVO_Template::keyedTexts() const
{
    QVariantMap texts;
    for (const QAVO_TemplatePtr& layer : storedLayers()) {
        // The layer list may hold the template itself; without this test the recursion below would
        // not end for a container.
        if (layer.get() == this)
            continue;
        if (layer->isTypeContainer()) {
            // Nested texts join one flat map, so a key used at several levels has a single entry.
            texts.insert(layer->keyedTexts());
        } else if (layer->isTextboxType()) {
            const QString layerKey = layer->key();
            if (layerKey.isEmpty())
                continue;
            // A null text is left out of the map, while an empty one is kept as a value.
            const QString text = QAVO_EditableText::editableTextForKey(layerKey);
            if (!text.isNull())
                texts.insert(layerKey, text);
        }
    }
    return texts;
}

QVariantMap QAVO_Template::keyedImagesMutable() const
{
    auto photoOf = [](const QAVO_Template& layer) -> QVariant {
        // A path counts only when it is stored as a string and names an image file; otherwise the
        // placeholder marks the key as still waiting for a photo.
        const QVariant path = layer.objectForKeyedSubscript(kFilepathKey);
        const QString text = path.typeId() == QMetaType::QString ? path.toString() : QString();
        return isImageFile(text) ? QVariant(text) : QVariant(kImageFilePlaceholder);
    };
    QVariantMap images;
    for (const QAVO_TemplatePtr& layer : storedLayers()) {
        if (layer.get() == this)
            continue;
        if (layer->layerType() == LayerTypeImage) {
            const QString layerKey = layer->key();
            if (!layerKey.isEmpty())
                images.insert(layerKey, photoOf(*layer));
        } else if (layer->isTypeContainer()) {
            // A container shows one photo: its first image layer's, under its own key.
            const QString containerKey = layer->key();
            // A container without a key is skipped whole, even when the image layers inside have
            // keys of their own.
            if (containerKey.isEmpty())
                continue;
            // Looks one level down only. A container with no image layer directly inside gets no
            // entry, not even the placeholder.
            for (const QAVO_TemplatePtr& inside : layer->storedLayers()) {
                if (inside->layerType() == LayerTypeImage) {
                    images.insert(containerKey, photoOf(*inside));
                    break;
                }
            }
        }
    }
    return images;
}

QVariantMap QAVO_Template::keyedImagesValid() const
{
    QVariantMap images = keyedImagesMutable();
    // Drops the keys that keyedImagesMutable filled with the placeholder, leaving those with a
    // real photo.
    images.removeIf([](const QVariantMap::iterator& it) { return it.value().toString() == kImageFilePlaceholder; });
    return images;
}

// ---- Photo settings and the sidecar

QVariant QAVO_Template::imageProperties(const QVariantMap& record, const QString& key) const
{
    // Goes from the most specific source to the most general: this layer's map, the template's
    // map, the layer's own adjustments, then the record itself. Validity decides, not the value,
    // so a 0 or false stored for the layer overrides a 1 at the top of the record.
    const QVariant forLayer = record.value(keyXMPCustom()).toMap().value(key);
    if (forLayer.isValid())
        return forLayer;
    const QVariant forTemplate = record.value(keyXMP()).toMap().value(key);
    if (forTemplate.isValid())
        return forTemplate;
    if (const std::optional<QVariantMap> adjustments = imageAdjustments()) {
        const QVariant adjusted = adjustments->value(key);
        if (adjusted.isValid())
            return adjusted;
    }
    return record.value(key);
}

std::optional<QVariantMap> QAVO_Template::sidecarPropertiesForImage(const QUrl& photo)
{
    const QString path = photo.isLocalFile() ? photo.toLocalFile() : QString();
    if (!isImageFile(path))
        return std::nullopt;
    const QFileInfo file(path);
    // For "Smith.jpg" the order is "Smith.jpg.ticket", "Smith.jpg.plist", "Smith.ticket". The
    // first one that can be read settles the result.
    const QStringList candidates{path + QStringLiteral(".ticket"), path + QStringLiteral(".plist"),
                                 file.dir().filePath(deletingPathExtension(file.fileName()) + QStringLiteral(".ticket"))};
    for (const QString& candidate : candidates) {
        bool tooLarge = false;
        const std::optional<QByteArray> bytes = readSidecar(candidate, kMaxSidecarBytes, &tooLarge);
        // An oversized sidecar ends the search; a later candidate is not used in its place.
        if (tooLarge) {
            Logger::error(QStringLiteral("sidecar %1 for %2 is larger than %3 bytes; not read")
                              .arg(Logger::escaped(QFileInfo(candidate).fileName()), Logger::escaped(file.fileName()))
                              .arg(kMaxSidecarBytes));
            return std::nullopt;
        }
        if (!bytes)
            continue;
        Logger::error(QStringLiteral("found sidecar ticket %1 for %2").arg(Logger::escaped(QFileInfo(candidate).fileName()), Logger::escaped(file.fileName())));
        const QVariant list = Plist::fromData(*bytes);
        // A sidecar whose content is not a dictionary also ends the search without a result.
        if (list.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        return list.toMap();
    }
    return std::nullopt;
}
