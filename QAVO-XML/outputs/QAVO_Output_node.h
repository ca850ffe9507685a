#pragma once

#include "XmlElement.h"

#include <QMutex>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// A named layout slot of an output: its name picks the output's template of that name, its frames
// say where on the output canvas the rendered template is drawn (several frames: N-up), and the
// node says how the picture is cropped, fitted, shadowed, backed and oriented. Frames are kept as
// rectangle texts in the one canonical form ("{{x, y}, {w, h}}"), in output pixels, origin top left.
//
// A node may be read on any thread; its fields are guarded by a mutex of its own.
class QAVO_Output_node
{
public:
    static const QString kNodeType;          // "node": the value of "type" that marks a node element
    static const QString kGravityDefault;    // "resizeAspectFill"
    // A node keeps at most this many frames; more in a file are logged and skipped.
    static constexpr qsizetype kMaxFrames = 1024;

    explicit QAVO_Output_node(const QString& name);
    // The node an element describes: its name is the element's name. A frame or origin that is not
    // finite numbers within ±kMaxCoordinate is refused with a line naming `source` (the file) and
    // the key, and left out.
    static std::shared_ptr<QAVO_Output_node> nodeWithElement(const XmlElement& element, const QString& source = QString());
    static constexpr double kMaxCoordinate = 1'000'000;
    // Whether an element is a node's: it carries "type" = "node" (both without regard to case).
    static bool isNodeElement(const XmlElement& element);

    QString name() const { return m_name; }
    QStringList frames() const;
    void setFrames(const QStringList& frames);
    // Appends the rectangle's canonical text; a string is read as a rectangle first.
    void addOutputFrame(const QRectF& frame);
    void addOutputFrameString(const QString& frame);

    QString cropRectString() const;
    void setCropRectString(const QString& crop);
    // "resize", "resizeAspect" or "resizeAspectFill"; null when not set (gravityDefault applies).
    QString gravity() const;
    void setGravity(const QString& gravity);
    static QString gravityDefault() { return kGravityDefault; }
    QString shadowColor() const;
    void setShadowColor(const QString& color);
    QString shadowBlur() const;
    void setShadowBlur(const QString& blur);
    QString offsetPointString() const;
    void setOffsetPointString(const QString& offset);
    QString backgroundColor() const;
    void setBackgroundColor(const QString& color);
    std::optional<qint64> tiffOrientation() const;
    void setTiffOrientation(std::optional<qint64> orientation);

    // No frame: any size fits; one frame: only at (0, 0) with exactly that size; more: none.
    bool matchesOutputSize(const QSizeF& size) const;
    // Calls `block` with each frame in order, a zero-sized one given the node size, in drawing
    // coordinates (origin bottom left on a canvas of that height); the block may set `stop`.
    using FrameBlock = std::function<void(qsizetype index, bool& stop, const QRectF& frame)>;
    void enumerateOutputFrames(const QSizeF& canvasSize, const QSizeF& nodeSize, const FrameBlock& block) const;

    // The node element as written: "type" = "node", "croprect" when set, then the frames and the
    // settings the reader takes.
    QString xmlElementName() const { return m_name; }
    QList<XmlElement::Attribute> xmlElementAttributes() const;
    QList<XmlElement> xmlElementChildren() const;
    XmlElement asXMLElement() const;

    // "<name><crop>:<frames>".
    QString description() const;

    std::shared_ptr<QAVO_Output_node> copy() const;
    bool operator==(const QAVO_Output_node& other) const;
    bool operator!=(const QAVO_Output_node& other) const { return !(*this == other); }

private:
    struct Fields
    {
        QStringList frames;
        QString cropRectString;
        QString gravity;
        QString shadowColor;
        QString shadowBlur;
        QString offsetPointString;
        QString backgroundColor;
        std::optional<qint64> tiffOrientation;
        bool operator==(const Fields& other) const = default;
    };
    Fields fields() const;
    QString text(QString Fields::*field) const;
    void setText(QString Fields::*field, const QString& value);
    void read(const XmlElement& element, const QString& source);

    const QString m_name;
    mutable QMutex m_mutex;
    Fields m_fields;
    bool m_frameLimitReported = false;
};

using QAVO_Output_nodePtr = std::shared_ptr<QAVO_Output_node>;
