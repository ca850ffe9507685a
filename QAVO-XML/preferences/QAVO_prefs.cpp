#include "QAVO_prefs_p.h"

#include <QComboBox>
#include <QScrollArea>

namespace QAVO_prefs {

void bindSelectedIndex(QComboBox* popup, const QString& key)
{
    follow(key, popup, [popup](const QVariant& value) {
        bool ok = false;
        const qint64 index = value.toLongLong(&ok);
        popup->setCurrentIndex(ok && index >= 0 && index < popup->count() ? int(index) : -1);
    });
    QObject::connect(popup, &QComboBox::activated, popup, [key](int index) { Defaults::standard().setInteger(key, index); });
}

QWidget* scrolled(QWidget* content, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    return area;
}

QWidget* windowOf(QWidget* view)
{
    QWidget* window = view ? view->window() : nullptr;
    return window && window != view ? window : (view && view->isWindow() ? view : nullptr);
}

} // namespace QAVO_prefs
