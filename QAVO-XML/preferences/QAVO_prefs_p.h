#pragma once

// Small helpers the preference tabs and popovers share.

#include "Defaults.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

class QComboBox;
class QWidget;

namespace QAVO_prefs {

// Calls `callback` with the key's value now and after every change, while `context` lives (a
// controller's setter bound one way to a user default).
inline QMetaObject::Connection follow(const QString& key, const QObject* context,
                                      const std::function<void(const QVariant& value)>& callback)
{
    QMetaObject::Connection connection = Defaults::standard().observe(key, context, callback);
    callback(Defaults::standard().objectForKey(key));
    return connection;
}

// A pop-up whose selected index is the integer stored under the key: a stored number that is no
// index of the list selects nothing and stays stored; choosing an item stores its index.
void bindSelectedIndex(QComboBox* popup, const QString& key);

// The standard look of a tab: a scroll area around `content` when it may outgrow the window. The
// wheel scrolls the tab rather than the number fields and pop-ups it passes over, unless one of them
// has the focus. Call it once the content is filled.
QWidget* scrolled(QWidget* content, QWidget* parent);

// The tab's window when it has one, else null (panels then run application-modal).
QWidget* windowOf(QWidget* view);

} // namespace QAVO_prefs
