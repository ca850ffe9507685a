/*
 * Keeps window frames in the user defaults as text and puts them back later. Naming a window
 * stores the name as a property on it, applies a saved frame if one can be read, and installs an
 * event filter that writes the frame on later moves and resizes. The filter looks the name up at
 * each event, so a renamed window saves under its new name without a second filter. The two
 * UsingName methods work on a given name and leave the window's own name alone.
 */
#include "QAVO_WindowFrameAutosave.h"

#include "Defaults.h"

#include <QEvent>
#include <QRect>
#include <QStringList>
#include <QWidget>

const QString QAVO_WindowFrameAutosave::kWorkflowName = QStringLiteral("com.vantorel.qavo.window.autosave.workflow");
const QString QAVO_WindowFrameAutosave::kNewCustomerName = QStringLiteral("com.vantorel.qavo.window.autosave.newCustomer");

namespace {

constexpr char kNameProperty[] = "frameAutosaveName";
constexpr char kSaverProperty[] = "frameAutosaveSaver";

// "x y width height": where the window stood and how big it was.
QString frameText(const QRect& frame)
{
    return QStringLiteral("%1 %2 %3 %4 ").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

// Returns an invalid QRect for fewer than four parts, a part that is not an integer, or a size of
// zero or less; callers test isValid() before moving a window. "10 20 300 200 " gives x 10, y 20,
// 300 wide, 200 high, the trailing space being skipped.
QRect frameFromText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return {};
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts.at(i).toInt(&ok);
        if (!ok)
            return {};
    }
    const QRect frame(values[0], values[1], values[2], values[3]);
    return frame.width() > 0 && frame.height() > 0 ? frame : QRect();
}

class FrameSaver : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Move && event->type() != QEvent::Resize)
            return false;
        auto* window = qobject_cast<QWidget*>(watched);
        // Full-screen and minimised geometry must not replace the normal frame, nor may changes
        // made before the window is shown.
        if (!window || !window->isVisible() || window->isFullScreen() || window->isMinimized())
            return false;
        const QString name = QAVO_WindowFrameAutosave::frameAutosaveName(window);
        if (!name.isEmpty())
            Defaults::standard().setString(QAVO_WindowFrameAutosave::defaultsKey(name), frameText(window->geometry()));
        return false;
    }
};

} // namespace

void QAVO_WindowFrameAutosave::setFrameAutosaveName(QWidget* window, const QString& name)
{
    if (!window)
        return;
    // Set before the frame is applied, so that a filter already installed saves under the new
    // name. An empty name stops saving, since the filter skips it.
    window->setProperty(kNameProperty, name);
    if (name.isEmpty())
        return;
    const QRect saved = frameFromText(Defaults::standard().stringForKey(defaultsKey(name)));
    if (saved.isValid())
        window->setGeometry(saved);
    // One saver per window, owned by it.
    if (!window->property(kSaverProperty).toBool()) {
        window->setProperty(kSaverProperty, true);
        window->installEventFilter(new FrameSaver(window));
    }
}

QString QAVO_WindowFrameAutosave::frameAutosaveName(const QWidget* window)
{
    return window ? window->property(kNameProperty).toString() : QString();
}

QString QAVO_WindowFrameAutosave::defaultsKey(const QString& name)
{
    return QStringLiteral("NSWindow Frame %1").arg(name);
}

bool QAVO_WindowFrameAutosave::hasSavedFrame(const QString& name)
{
    // Tests presence only: unreadable text counts as saved here, yet setFrameUsingName() returns
    // false for it.
    return Defaults::standard().objectForKey(defaultsKey(name)).isValid();
}

void QAVO_WindowFrameAutosave::saveFrameUsingName(const QWidget* window, const QString& name)
{
    if (window && !name.isEmpty())
        Defaults::standard().setString(defaultsKey(name), frameText(window->geometry()));
}

bool QAVO_WindowFrameAutosave::setFrameUsingName(QWidget* window, const QString& name)
{
    if (!window || name.isEmpty())
        return false;
    const QRect saved = frameFromText(Defaults::standard().stringForKey(defaultsKey(name)));
    if (!saved.isValid())
        return false;
    window->setGeometry(saved);
    return true;
}
