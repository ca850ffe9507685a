// The browser's keys: the navigation keys page through the grid and jump to its ends.
#include "ImageBrowserViewControllerQV.h"

#include "Logger.h"

#include <QKeyEvent>

namespace {

// The characters a key gives, modifiers ignored: the named keys count as one character, as their
// function-key character does on other platforms.
qsizetype characterCountOf(const QKeyEvent* event)
{
    const QString text = event->text();
    if (!text.isEmpty())
        return text.size();
    return event->key() != 0 && event->key() != Qt::Key_unknown ? 1 : 0;
}

} // namespace

void ImageBrowserViewControllerQV::keyPressEvent(QKeyEvent* event)
{
    keyDown(event);
}

void ImageBrowserViewControllerQV::keyDown(QKeyEvent* event)
{
    if (characterCountOf(event) != 1) {
        // Composed or several characters at once: not a key of the browser's.
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        pageBackwards(this);
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
    case Qt::Key_PageDown:
        pageForwards(this);
        break;
    case Qt::Key_Home:
        jumpToBeginning(this);
        break;
    case Qt::Key_End:
        jumpToEnd(this);
        break;
    default: {
        const QString text = event->text();
        Logger::debug(QStringLiteral("%1 (%2) char=%3, keycode=%4")
                          .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(text))
                          .arg(text.isEmpty() ? event->key() : int(text.at(0).unicode()))
                          .arg(event->nativeScanCode()));
        ImageBrowserViewController::keyPressEvent(event);
        return;
    }
    }
    event->accept();
}
