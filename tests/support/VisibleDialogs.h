#pragma once

// Alerts and file panels on screen, for tests that answer them as the operator would. Needs
// QtWidgets: included only by GUI test programs.
#include "SpinUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace QavoTest {

// The visible alert whose message is `text`, or null.
inline QMessageBox* visibleAlert(const QString& text)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && box->text() == text)
            return box;
    }
    return nullptr;
}

// Waits for the alert and presses its button with that title; false when either is missing.
inline bool answerAlert(const QString& text, const QString& title)
{
    QMessageBox* box = nullptr;
    if (!spinUntil([&] { return (box = visibleAlert(text)) != nullptr; }))
        return false;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title) {
            button->click();
            return true;
        }
    }
    return false;
}

// Waits for a file panel to show and answers it; null when none came.
inline QFileDialog* waitForFileDialog()
{
    QFileDialog* panel = nullptr;
    spinUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible())
                panel = found;
        return panel != nullptr;
    });
    return panel;
}

// Types the name into the visible file panel's name field (in `folder` when one is given) and
// accepts it as the panel's own button does; an empty name cancels. False when no panel came.
inline bool answerFilePanel(const QString& name, const QString& folder = {})
{
    QFileDialog* panel = waitForFileDialog();
    if (!panel)
        return false;
    if (name.isEmpty()) {
        panel->reject();
        return true;
    }
    if (!folder.isEmpty())
        panel->setDirectory(folder);
    // Typed into the field, as the operator does (selectFile leaves a focused field alone).
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!field)
        return false;
    field->setText(name);
    static_cast<QDialog*>(panel)->accept();
    return true;
}

} // namespace QavoTest
