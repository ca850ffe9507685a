/*
 * Turns a layout slot of an output from an XML element into fields and back, and hands its frames
 * to drawing code. Reading fills the fields through the same setters that callers use; writing
 * works from copies of them, so no lock is held while XML is built. Every access to the fields of
 * a shared node goes through one mutex, taken for a single copy or assignment. That mutex is not
 * recursive, so code holding it must not call another accessor of the same node. The name is fixed
 * at construction and needs no lock.
 */
#include "QAVO_Output_node.h"

#include "Logger.h"
#include "OutputXml_p.h"
#include "QAVO_Template.h"
#include "TextValue_p.h"

#include "GeometryText.h"

#include <utility>

using OutputXml::named;

const QString QAVO_Output_node::kNodeType = QStringLiteral("node");
const QString QAVO_Output_node::kGravityDefault = QStringLiteral("resizeAspectFill");

namespace {

// These names are used for writing only; read() and isNodeElement() compare against literals of
// their own. A name changed here has to change there too, or a written node would no longer be
// read back.
const QString kTypeAttribute = QStringLiteral("type");
const QString kFrameElement = QStringLiteral("frame");
const QString kCropRectAttribute = QStringLiteral("croprect");
const QString kGravityElement = QStringLiteral("gravity");
const QString kBackgroundColorElement = QStringLiteral("backgroundcolor");
const QString kTiffOrientationElement = QStringLiteral("tiffOrientation");
const QString kShadowColorElement = QStringLiteral("shadowcolor");
const QString kBlurAttribute = QStringLiteral("blur");
const QString kOffsetAttribute = QStringLiteral("offset");

} // namespace

QAVO_Output_node::QAVO_Output_node(const QString& name) : m_name(name) {}

std::shared_ptr<QAVO_Output_node> QAVO_Output_node::nodeWithElement(const XmlElement& element, const QString& source)
{
    // The element's name becomes the node's name and cannot change later, so it is given at
    // construction, before read() fills the rest.
    auto node = std::make_shared<QAVO_Output_node>(element.name());
    node->read(element, source);
    return node;
}

bool QAVO_Output_node::isNodeElement(const XmlElement& element)
{
    // The first attribute named "type" decides; a later one is not looked at. An element without
    // it is no node.
    for (const XmlElement::Attribute& attribute : element.attributes()) {
        if (named(attribute.first, QLatin1String("type")))
            return attribute.second.compare(kNodeType, Qt::CaseInsensitive) == 0;
    }
    return false;
}

void QAVO_Output_node::read(const XmlElement& element, const QString& source)
{
    // Geometry a file carries is taken only as finite numbers of a sane size: "NaN" read as 0 put a
    // photo at the wrong place, 1e308 asked the renderer for an impossible one.
    const auto refuse = [this, &source](const QString& key, const QString& text) {
        // The key is logged as the file spells it. A refusal drops this one rectangle or origin,
        // and the rest of the node is still read.
        Logger::error(QStringLiteral("output %1: node %2: %3 \"%4\" is refused: not finite numbers within \u00B1%5")
                          .arg(Logger::escaped(source.isEmpty() ? QStringLiteral("(no file)") : source), Logger::escaped(m_name), Logger::escaped(key), text.left(80))
                          .arg(kMaxCoordinate, 0, 'f', 0));
    };
    // Shared by the "frame" attribute and the "frame" child elements, so both pass the same range
    // check and count towards the same limit.
    const auto addFrame = [this, &refuse](const QString& key, const QString& text) {
        if (const std::optional<QRectF> frame = GeometryText::checkedRectFromString(text, kMaxCoordinate))
            addOutputFrame(*frame);
        else
            refuse(key, text);
    };
    // Attributes are read before children, so a frame given as an attribute comes first in the
    // list. The crop text is stored as it stands, without the number check that frames get.
    for (const XmlElement::Attribute& attribute : element.attributes()) {
        if (named(attribute.first, QLatin1String("frame")))
            addFrame(attribute.first, attribute.second);
        else if (named(attribute.first, QLatin1String("croprect")))
            setCropRectString(attribute.second);
    }
    // Frames and origins add up in file order, while of the other settings the last element of a
    // name wins. Children of other names are passed over without a log line.
    OutputXml::forEachChildElement(element, [this, &addFrame, &refuse](const XmlElement& child) {
        const QString name = child.name();
        const QString value = child.stringValue();
        if (named(name, QLatin1String("frame"))) {
            addFrame(name, value);
        } else if (named(name, QLatin1String("origin"))) {
            // A place without a size: drawing gives it the node's size.
            if (const std::optional<QPointF> origin = GeometryText::checkedPointFromString(value, kMaxCoordinate))
                addOutputFrame(QRectF(*origin, QSizeF(0, 0)));
            else
                refuse(name, value);
        } else if (named(name, QLatin1String("gravity"))) {
            // Normalising happens here and not in setGravity(), which stores whatever text it is
            // handed.
            setGravity(QAVO_Template::normalizedGravity(value));
        } else if (named(name, QLatin1String("backgroundcolor"))) {
            setBackgroundColor(value);
        } else if (named(name, QLatin1String("tiffOrientation"))) {
            // The element's presence alone sets the value: "6" gives 6, and a text without a
            // leading number gives 0, which is still written back.
            setTiffOrientation(TextValue::integerValue(value));
        } else if (named(name, QLatin1String("shadowcolor"))) {
            // Blur and offset are taken only from attributes of this element, which is why the
            // writer makes the element even for an empty colour.
            setShadowColor(value);
            for (const XmlElement::Attribute& attribute : child.attributes()) {
                if (named(attribute.first, QLatin1String("blur")))
                    setShadowBlur(attribute.second);
                else if (named(attribute.first, QLatin1String("offset")))
                    setOffsetPointString(attribute.second);
                else
                    Logger::error(QStringLiteral("encountered unknown %1 attribute: %2").arg(Logger::escaped(name), Logger::escaped(attribute.first)));
            }
        }
    });
}

// ---- Fields

QAVO_Output_node::Fields QAVO_Output_node::fields() const
{
    // One copy under one lock, so the fields seen together belong to the same moment; separate
    // getters could straddle a change from another thread.
    QMutexLocker locker(&m_mutex);
    return m_fields;
}

QStringList QAVO_Output_node::frames() const
{
    QMutexLocker locker(&m_mutex);
    return m_fields.frames;
}

void QAVO_Output_node::setFrames(const QStringList& frames)
{
    // Replaces the whole list as given: neither the canonical form nor kMaxFrames is applied on
    // this path.
    QMutexLocker locker(&m_mutex);
    m_fields.frames = frames;
}

void QAVO_Output_node::addOutputFrame(const QRectF& frame)
{
    // The text is made before the lock is taken, to keep the locked part short.
    const QString written = GeometryText::stringFromRect(frame);
    QMutexLocker locker(&m_mutex);
    if (m_fields.frames.size() >= kMaxFrames) {
        // Said once: a hostile file may hold any number of frames.
        const bool first = !std::exchange(m_frameLimitReported, true);
        // Unlocked before logging, so the logger never runs under the node's mutex. With a limit
        // of 1024 the 1025th frame is logged and the 1026th dropped silently.
        locker.unlock();
        if (first)
            Logger::error(QStringLiteral("output node %1 has more than %2 frames; the rest, from %3 on, are skipped").arg(Logger::escaped(m_name)).arg(kMaxFrames).arg(written));
        return;
    }
    m_fields.frames.append(written);
}

void QAVO_Output_node::addOutputFrameString(const QString& frame)
{
    // Read without the kMaxCoordinate check that read() makes; a caller with text from a file has
    // to check it first.
    addOutputFrame(GeometryText::rectFromString(frame));
}

// The member pointer picks the field, so all the text getters share this one locked read, and the
// setters the one in setText().
QString QAVO_Output_node::text(QString Fields::*field) const
{
    QMutexLocker locker(&m_mutex);
    return m_fields.*field;
}

void QAVO_Output_node::setText(QString Fields::*field, const QString& value)
{
    QMutexLocker locker(&m_mutex);
    m_fields.*field = value;
}

QString QAVO_Output_node::cropRectString() const { return text(&Fields::cropRectString); }
void QAVO_Output_node::setCropRectString(const QString& crop) { setText(&Fields::cropRectString, crop); }
QString QAVO_Output_node::gravity() const { return text(&Fields::gravity); }
void QAVO_Output_node::setGravity(const QString& gravity) { setText(&Fields::gravity, gravity); }
QString QAVO_Output_node::shadowColor() const { return text(&Fields::shadowColor); }
void QAVO_Output_node::setShadowColor(const QString& color) { setText(&Fields::shadowColor, color); }
QString QAVO_Output_node::shadowBlur() const { return text(&Fields::shadowBlur); }
void QAVO_Output_node::setShadowBlur(const QString& blur) { setText(&Fields::shadowBlur, blur); }
QString QAVO_Output_node::offsetPointString() const { return text(&Fields::offsetPointString); }
void QAVO_Output_node::setOffsetPointString(const QString& offset) { setText(&Fields::offsetPointString, offset); }
QString QAVO_Output_node::backgroundColor() const { return text(&Fields::backgroundColor); }
void QAVO_Output_node::setBackgroundColor(const QString& color) { setText(&Fields::backgroundColor, color); }

std::optional<qint64> QAVO_Output_node::tiffOrientation() const
{
    QMutexLocker locker(&m_mutex);
    return m_fields.tiffOrientation;
}

void QAVO_Output_node::setTiffOrientation(std::optional<qint64> orientation)
{
    QMutexLocker locker(&m_mutex);
    m_fields.tiffOrientation = orientation;
}

// ---- Frames

bool QAVO_Output_node::matchesOutputSize(const QSizeF& size) const
{
    const QStringList list = frames();
    // This includes a node whose frames were all refused on reading.
    if (list.isEmpty())
        return true;
    if (list.size() > 1)
        return false;
    // Width and height are compared exactly, without tolerance: "{{0, 0}, {1844, 1240}}" fits 1844
    // x 1240 but not 1844 x 1240.5.
    const QRectF frame = GeometryText::rectFromString(list.first());
    return frame.topLeft() == QPointF(0, 0) && frame.width() == size.width() && frame.height() == size.height();
}

void QAVO_Output_node::enumerateOutputFrames(const QSizeF& canvasSize, const QSizeF& nodeSize, const FrameBlock& block) const
{
    if (!block)
        return;
    // A copy: the block may change the node.
    const QStringList list = frames();
    bool stop = false;
    for (qsizetype index = 0; index < list.size() && !stop; ++index) {
        QRectF frame = GeometryText::rectFromString(list.at(index));
        // One missing side is enough to replace both. This comes before the flip, which needs the
        // final height: on a canvas 1240 high, a frame at y 100 and 300 high moves to 1240 - 300 -
        // 100 = 840.
        if (frame.width() <= 0 || frame.height() <= 0)
            frame.setSize(nodeSize);
        // Frames are stored with the origin at the top left; drawing has it at the bottom left.
        frame.moveTop(canvasSize.height() - frame.height() - frame.y());
        // The index is the frame's place in the copied list; `stop` is looked at before the next
        // frame, so the current one is always finished.
        block(index, stop, frame);
    }
}

// ---- Writing

QList<XmlElement::Attribute> QAVO_Output_node::xmlElementAttributes() const
{
    QList<XmlElement::Attribute> attributes{{kTypeAttribute, kNodeType}};
    const QString crop = cropRectString();
    if (!crop.isEmpty())
        attributes.append({kCropRectAttribute, crop});
    return attributes;
}

QList<XmlElement> QAVO_Output_node::xmlElementChildren() const
{
    // All children come from this one snapshot, so frames and settings match even if another
    // thread changes the node meanwhile.
    const Fields current = fields();
    QList<XmlElement> children;
    for (const QString& frame : current.frames)
        children.append(XmlElement::create(kFrameElement, frame));
    if (!current.gravity.isEmpty())
        children.append(XmlElement::create(kGravityElement, current.gravity));
    if (!current.backgroundColor.isEmpty())
        children.append(XmlElement::create(kBackgroundColorElement, current.backgroundColor));
    if (current.tiffOrientation)
        children.append(XmlElement::create(kTiffOrientationElement, QString::number(*current.tiffOrientation)));
    // Any one of the three is enough, since blur and offset have no element of their own and would
    // otherwise be lost.
    if (!current.shadowColor.isEmpty() || !current.shadowBlur.isEmpty() || !current.offsetPointString.isEmpty()) {
        XmlElement shadow = XmlElement::create(kShadowColorElement, current.shadowColor);
        if (!current.shadowBlur.isEmpty())
            shadow.setAttribute(kBlurAttribute, current.shadowBlur);
        if (!current.offsetPointString.isEmpty())
            shadow.setAttribute(kOffsetAttribute, current.offsetPointString);
        children.append(shadow);
    }
    return children;
}

XmlElement QAVO_Output_node::asXMLElement() const
{
    XmlElement element = XmlElement::create(xmlElementName());
    for (const XmlElement::Attribute& attribute : xmlElementAttributes())
        element.setAttribute(attribute.first, attribute.second);
    for (const XmlElement& child : xmlElementChildren())
        element.addChild(child);
    return element;
}

QString QAVO_Output_node::description() const
{
    const Fields current = fields();
    // The three texts are filled in at one go, so a "%2" inside a name is not taken for a
    // placeholder. A node "photo" without crop gives "photo:({{0, 0}, {1844, 1240}})".
    return QStringLiteral("%1%2:%3").arg(m_name, current.cropRectString, u'(' + current.frames.join(QStringLiteral(", ")) + u')');
}

std::shared_ptr<QAVO_Output_node> QAVO_Output_node::copy() const
{
    auto made = std::make_shared<QAVO_Output_node>(m_name);
    // Written without the new node's lock, as no other thread knows it yet. The copy has not
    // reported the frame limit, so it will log once for itself.
    made->m_fields = fields();
    return made;
}

bool QAVO_Output_node::operator==(const QAVO_Output_node& other) const
{
    // Each call locks, copies and unlocks before the other begins. The two mutexes are never held
    // together, so comparing a with b and b with a on two threads cannot deadlock, nor can
    // comparing a node with itself.
    return m_name == other.m_name && fields() == other.fields();
}
