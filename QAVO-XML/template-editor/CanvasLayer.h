#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

// One layer of the template canvas's drawing: a picture (its contents) that shows unless the layer
// is hidden. Layers have no implicit animations: a change shows at the canvas's next paint, so the
// changes made in one call on the main thread appear together. The canvas owns its layers; anything
// else refers to them weakly (QPointer). Main thread only.
class CanvasLayer : public QObject
{
    Q_OBJECT

public:
    explicit CanvasLayer(QObject* parent = nullptr);
    // The copy the canvas paints from (a presentation copy): name, visibility and contents.
    CanvasLayer(const CanvasLayer& source, QObject* parent);
    ~CanvasLayer() override;

    // A copy of the same class, made through its copying constructor.
    virtual std::unique_ptr<CanvasLayer> presentationCopy() const;

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    // A null picture is no contents.
    QImage contents() const { return m_contents; }
    virtual void setContents(const QImage& contents);

Q_SIGNALS:
    // The visibility or the contents changed: the canvas paints anew.
    void changed();

private:
    QString m_name;
    bool m_hidden = false;
    QImage m_contents;
};
