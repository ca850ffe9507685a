#include "CanvasLayer.h"

CanvasLayer::CanvasLayer(QObject* parent)
    : QObject(parent)
{
}

CanvasLayer::CanvasLayer(const CanvasLayer& source, QObject* parent)
    : QObject(parent), m_name(source.m_name), m_hidden(source.m_hidden), m_contents(source.m_contents)
{
}

CanvasLayer::~CanvasLayer() = default;

std::unique_ptr<CanvasLayer> CanvasLayer::presentationCopy() const
{
    return std::make_unique<CanvasLayer>(*this, nullptr);
}

void CanvasLayer::setHidden(bool hidden)
{
    if (m_hidden == hidden)
        return;
    m_hidden = hidden;
    Q_EMIT changed();
}

void CanvasLayer::setContents(const QImage& contents)
{
    m_contents = contents;
    Q_EMIT changed();
}
