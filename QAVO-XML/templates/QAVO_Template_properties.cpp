// The property elements inside a layer element of a template file: each sets one or a few values of
// the layer. Names are tested in a fixed order, ignoring case; the first match decides.
#include "QAVO_Template.h"
#include "QAVO_Template_p.h"

#include "Logger.h"
#include "StatusImageTransformer.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Flags folded by yesOrNo are stored as one of these two words, not as booleans. Elements that go
// through plain() keep the text of the file instead.
const QString kPropertiesYes = QStringLiteral("yes");
const QString kPropertiesNo = QStringLiteral("no");
const QString kQavoComponent = QStringLiteral("QAVO");

// The whole name has to match, not just its beginning, so "shadow" and "shadowcolor" stay apart
// whichever is tested first.
bool sameName(const QString& name, const char* wanted)
{
    return name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0;
}

QString yesOrNo(const QString& text)
{
    return StatusImageTransformer::boolValue(text) ? kPropertiesYes : kPropertiesNo;
}

QVariant number(const QString& text)
{
    return QAVO_TemplatePrivate::numberFromText(text);
}

// One attribute of a property element: its name, the value key it fills and how the text is taken.
enum class Take { Text, Number, YesNo };
// For example, {"width", "borderWidth", Take::Number} on a border element takes width="2", parses
// the text as a number and stores the result under "borderWidth". A Text rule stores the
// characters unchanged.
struct AttributeRule
{
    const char* attribute;
    const char* key;   // null: the attribute's own name as written
    Take take;
};

// Applies the rules to the element's attributes; others are logged and ignored.
void readAttributes(QAVO_Template& layer, const XmlElement& element, std::initializer_list<AttributeRule> rules)
{
    // With an empty rule list this is only a check: each attribute the element carries is logged
    // as unknown and nothing is stored. Callers run it before they store the element's own text.
    for (const XmlElement::Attribute& attribute : element.attributes()) {
        const AttributeRule* rule = nullptr;
        for (const AttributeRule& candidate : rules) {
            if (sameName(attribute.first, candidate.attribute)) {
                // The pointer stays valid through the loop, because the array behind an
                // initializer list lives until the caller's full expression ends.
                rule = &candidate;
                break;
            }
        }
        if (!rule) {
            Logger::error(QStringLiteral("encountered unknown %1 attribute: %2").arg(Logger::escaped(element.name()), Logger::escaped(attribute.first)));
            continue;
        }
        // Without a key in the rule, the spelling of the file becomes the key: Size="12" on a font
        // element is passed on under "Size", not "size".
        const QString key = rule->key ? QString::fromLatin1(rule->key) : attribute.first;
        switch (rule->take) {
        case Take::Text: layer.setObject(attribute.second, key); break;
        case Take::Number: layer.setObject(number(attribute.second), key); break;
        case Take::YesNo: layer.setObject(yesOrNo(attribute.second), key); break;
        }
    }
}

// QFileInfo follows symbolic links, so a link to a file passes this test. Where the link leads is
// checked by insideBundle.
bool isRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// A file of the bundle, links resolved, that still lies inside the bundle.
bool insideBundle(const QString& path, const QString& bundle)
{
    // canonicalFilePath resolves links and ".." and gives an empty string for a path that does not
    // exist, hence the two tests for empty below.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(bundle).canonicalFilePath();
    // The added slash makes the prefix end at a folder boundary. Without it "/jobs/a2/x.png" would
    // count as lying inside "/jobs/a".
    return !canonical.isEmpty() && !root.isEmpty() && canonical.startsWith(root + u'/');
}

// An absolute path of the data folder ("/.../QAVO/Graphics/frame.png") as the bundle's own copy,
// when the job bundle carries that file; otherwise the text as written.
QString redirectedIntoBundle(const QString& text, const QUrl& jobContainer)
{
    // Relative names are left alone, and so is everything when the job has no local folder to look
    // in.
    if (jobContainer.isEmpty() || !jobContainer.isLocalFile() || !text.startsWith(u'/'))
        return text;
    const QStringList components = text.split(u'/');
    qsizetype qavo = -1;
    // The text starts with a slash, so component 0 is empty and the search begins at 1. The first
    // match counts: "/a/QAVO/b/QAVO/c.png" leaves "b/QAVO/c.png" as the rest.
    for (qsizetype i = 1; i < components.size(); ++i) {
        if (components.at(i).compare(kQavoComponent, Qt::CaseInsensitive) == 0) {
            qavo = i;
            break;
        }
    }
    if (qavo < 0)
        return text;
    const QStringList rest = components.mid(qavo + 1);
    const QString bundle = jobContainer.toLocalFile();
    // First place to look: "/data/QAVO/Graphics/frame.png" with the bundle "/jobs/j1" gives
    // "/jobs/j1/Graphics/frame.png". cleanPath folds any ".." in the text, which may lead out of
    // the bundle, so the result still has to pass insideBundle.
    const QString first = QDir::cleanPath(bundle + u'/' + rest.join(u'/'));
    if (isRegularFile(first) && insideBundle(first, bundle))
        return first;
    // Second place: the whole original path below the first folder of the rest, here
    // "/jobs/j1/Graphics/data/QAVO/Graphics/frame.png". If nothing follows the QAVO component,
    // value(0) gives an empty string instead of reading past the end.
    const QString second = QDir::cleanPath(bundle + u'/' + rest.value(0) + u'/' + text.mid(1));
    if (isRegularFile(second) && insideBundle(second, bundle))
        return second;
    return text;
}

} // namespace

// readLayer calls this for each child element in file order, after the layer's attributes. Some
// branches look at what is already stored (the key, the type), so the order of elements in a file
// can change the result. When two elements fill the same key, the later one wins.
void QAVO_Template::readPropertyElement(const XmlElement& element, const QUrl& jobContainer)
{
    const QString name = element.name();
    const QString text = element.stringValue();
    // Mind the argument order: store takes the key first, setObject takes the value first.
    auto store = [&](const QString& key, const QVariant& value) { setObject(value, key); };
    // For properties without attributes of their own: the text is stored unchanged, and any
    // attribute is logged as unknown.
    auto plain = [&](const QString& key) {
        readAttributes(*this, element, {});
        store(key, text);
    };

    if (sameName(name, "filepath") || sameName(name, "filename")) {
        readAttributes(*this, element, {});
        QString path = text;
        // The placeholder is stored as it stands and is not looked up in the bundle, since it
        // names no file.
        if (path.compare(kImageFilePlaceholder, Qt::CaseInsensitive) == 0) {
            // A keyed photo well: the first well unless the layer is keyed already.
            if (!hasValue(kKeyKey))
                store(kKeyKey, QStringLiteral("image1"));
        } else {
            path = redirectedIntoBundle(path, jobContainer);
        }
        store(sameName(name, "filepath") ? kFilepathKey : kFilenameKey, path);
    } else if (sameName(name, "alternates")) {
        readAttributes(*this, element, {});
        QStringList paths;
        // Paths are collected in file order and kept as written, without the redirection into the
        // bundle that filepath gets. An element with no matching child stores an empty list.
        for (const XmlElement& child : element.childElements()) {
            if (sameName(child.name(), "filepath"))
                paths.append(child.stringValue());
        }
        store(kAlternatesKey, paths);
    } else if (sameName(name, "type")) {
        readAttributes(*this, element, {});
        store(QStringLiteral("stamp"), text);
        // The type text serves as key only while the layer has none. A key attribute or an earlier
        // key element is kept, and a key element further down still replaces this fallback.
        if (!hasValue(kKeyKey))
            store(kKeyKey, text);
    } else if (sameName(name, "hideExtension")) {
        plain(kHideExtensionKey);
    } else if (sameName(name, "hideImageNumber")) {
        plain(kHideImageNumberKey);
    } else if (sameName(name, "key")) {
        plain(kKeyKey);
    } else if (sameName(name, "gravity")) {
        plain(kGravityKey);
    } else if (sameName(name, "imageSettings")) {
        plain(kImageSettingsKey);
    } else if (sameName(name, "croprect")) {
        readAttributes(*this, element, {{"normal", "normal", Take::Text}});
        store(kCropRectKey, text);
    } else if (sameName(name, "startx") || sameName(name, "starty") || sameName(name, "width") || sameName(name, "height")) {
        readAttributes(*this, element, {});
        // One component of the frame; the others stay as they are.
        QRectF rect = frameUnscaled();
        const double value = QAVO_TemplatePrivate::numberFromText(text);
        // moveLeft and moveTop shift the rectangle and keep its size, where setLeft would resize
        // it: with x 10 and width 100, moving to 30 keeps the width at 100, while setLeft(30)
        // would leave 80. This lets the four elements come in any order.
        if (sameName(name, "startx"))
            rect.moveLeft(value);
        else if (sameName(name, "starty"))
            rect.moveTop(value);
        else if (sameName(name, "width"))
            rect.setWidth(value);
        else
            rect.setHeight(value);
        setFrame(rect);
    } else if (sameName(name, "textAlignment")) {
        plain(kTextAlignmentKey);
    } else if (sameName(name, "overflowx")) {
        plain(QStringLiteral("overflowx"));
    } else if (sameName(name, "overflowy")) {
        plain(QStringLiteral("overflowy"));
    } else if (sameName(name, "prefixstring")) {
        plain(kPrefixStringKey);
    } else if (sameName(name, "string")) {
        plain(kStringKey);
    } else if (sameName(name, "format")) {
        readAttributes(*this, element, {});
        // The type must be known by now, either from the layer's type attribute or from what was
        // read earlier. For a layer that is not a stamp the text is dropped without a message.
        if (isTypeStamp())
            store(kStampFormatKey, text);
    } else if (sameName(name, "rotation")) {
        plain(kRotationKey);
    } else if (sameName(name, "doCKImage")) {
        plain(kDoCKImageKey);
    } else if (sameName(name, "autorotate")) {
        plain(kAutorotateKey);
    } else if (sameName(name, "color")) {
        readAttributes(*this, element, {{"optional", "textcolorOptional", Take::Text}});
        store(kColorKey, text);
    } else if (sameName(name, "textshadow") || sameName(name, "shadowcolor")) {
        // Both element names fill the same key, and their attributes the same three values.
        readAttributes(*this, element, {{"optional", "textshadowOptional", Take::Text},
                                        {"blur", "blur", Take::Number},
                                        {"offset", "offset", Take::Text}});
        store(kShadowColorKey, text);
    } else if (sameName(name, "shadow")) {
        readAttributes(*this, element, {{"blur", "blur", Take::Number},
                                        {"color", "shadowcolor", Take::Text},
                                        {"offset", "offset", Take::Text}});
        // Here the text only switches the shadow on or off. The color comes from the attribute,
        // unlike in the branch above, where the text is the color.
        store(kShadowEnabledKey, yesOrNo(text));
    } else if (sameName(name, "fontstyle")) {
        readAttributes(*this, element, {});
        // The cast to an integer cuts off any fraction.
        store(kFontStyleKey, qlonglong(QAVO_TemplatePrivate::numberFromText(text)));
    } else if (sameName(name, "font")) {
        readAttributes(*this, element, {{"name", nullptr, Take::Text}, {"size", nullptr, Take::Text}});
        store(kFontKey, text);
    } else if (sameName(name, "bordercolor")) {
        // clipsContent is kept as written here, while the border element below folds it to yes or
        // no.
        readAttributes(*this, element, {{"width", "borderWidth", Take::Number},
                                        {"shadowcolor", "borderShadowColor", Take::Text},
                                        {"blur", "borderShadowBlur", Take::Text},
                                        {"clipsContent", "clipsContent", Take::Text}});
        store(kBorderColorKey, text);
    } else if (sameName(name, "border")) {
        readAttributes(*this, element, {{"width", "borderWidth", Take::Number},
                                        {"color", "bordercolor", Take::Text},
                                        {"clipsContent", "clipsContent", Take::YesNo},
                                        {"shadowcolor", "borderShadowColor", Take::Text},
                                        {"blur", "borderShadowBlur", Take::Text}});
        store(kBorderEnabledKey, yesOrNo(text));
    } else if (sameName(name, "background")) {
        readAttributes(*this, element, {{"color", "backgroundcolor", Take::Text}});
        store(kBackgroundEnabledKey, yesOrNo(text));
    } else if (sameName(name, "barcode")) {
        plain(kBarcodeKey);
    } else if (sameName(name, "useForPrintToFile") || sameName(name, "excludeFromPrintToFile")) {
        readAttributes(*this, element, {});
        const bool truth = StatusImageTransformer::boolValue(text);
        // The two names have opposite meanings: useForPrintToFile with "no" and
        // excludeFromPrintToFile with "yes" both end in exclude being true.
        const bool exclude = sameName(name, "useForPrintToFile") ? !truth : truth;
        // Only an exclusion is recorded. The permitting value stores nothing, so it does not undo
        // an exclusion set by an earlier element.
        if (exclude) {
            store(kExcludeFromPrintToFileKey, kPropertiesYes);
            setRendersDifferentlyForPrintToFile(true);
            // The local variable name hides the method, so this-> is needed to log the template's
            // name and not the element's.
            Logger::error(QStringLiteral("template '%1' renders differently for print to file").arg(Logger::escaped(this->name())));
        }
    } else if (sameName(name, "excludeFromPrintToPrinter")) {
        plain(kExcludeFromPrintToPrinterKey);
    } else if (sameName(name, "photoEffect")) {
        plain(kPhotoEffectKey);
    } else if (sameName(name, "hasMovableFrame")) {
        plain(kHasMovableFrameKey);
    } else if (sameName(name, "hasReplaceableContent")) {
        plain(kHasReplaceableContentKey);
    }
    // Any other element is not a property of a layer and is passed over.
}
