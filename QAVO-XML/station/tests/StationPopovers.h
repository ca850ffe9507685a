#pragma once

// Driving the browser's popovers and alerts as an operator does: find the editor that opened, press
// its buttons, answer the alert that follows.
#include "MRVKLN_NSObjectOpenSave.h"
#include "PopoverHostedViewController.h"
#include "SpinUntil.h"
#include "VisibleAlerts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QPushButton>

#include <optional>

namespace StationTest {

// The shown editor of class T, once it is on screen; null when none opens in time.
template <typename T>
T* openEditor(int timeoutMs = 10000)
{
    T* editor = nullptr;
    spinUntil([&] {
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* found = qobject_cast<T*>(widget); found && found->popover() && found->isVisible())
                editor = found;
        return editor != nullptr;
    }, timeoutMs);
    return editor;
}

// The editor's button whose "tag" property is `tag` (1 confirms, 0 cancels).
inline QPushButton* taggedButton(QWidget* editor, int tag)
{
    for (QPushButton* button : editor->findChildren<QPushButton*>())
        if (button->property("tag").isValid() && button->property("tag").toInt() == tag)
            return button;
    return nullptr;
}

struct AnsweredAlert
{
    QString text;
    QString informativeText;
};

// Waits for an alert, presses its button titled `answer` (the first button when empty) and tells
// what it said; nothing when none shows in time.
inline std::optional<AnsweredAlert> answerAlert(const QString& answer = {}, int timeoutMs = 10000)
{
    QMessageBox* alert = nullptr;
    if (!spinUntil([&] {
            const QList<QMessageBox*> alerts = visibleAlerts();
            alert = alerts.isEmpty() ? nullptr : alerts.first();
            return alert != nullptr;
        }, timeoutMs))
        return std::nullopt;
    AnsweredAlert seen{alert->text(), alert->informativeText()};
    const QList<QAbstractButton*> buttons = MRVKLN_NSObjectOpenSave::alertButtons(alert);
    QAbstractButton* pressed = buttons.isEmpty() ? nullptr : buttons.first();
    for (QAbstractButton* button : buttons)
        if (button->text() == answer)
            pressed = button;
    const QPointer<QMessageBox> shown(alert);
    if (pressed)
        pressed->click();
    spinUntil([&] { return !shown || !shown->isVisible(); }, 2000);
    return seen;
}

} // namespace StationTest
