#pragma once

#include "QAVO_Template.h"

#include <QUrl>
#include <QWidget>

// The templates list of the workflow window, a template-editor controller: the template chosen in
// the list opens in the template area. The template editor library derives the real list from this
// class and registers it for the scene "FileObjectViewController"; every member does nothing until
// it is overridden. The controller is its own view. Main thread only.
class TemplateFileObjectController : public QWidget
{
    Q_OBJECT
public:
    explicit TemplateFileObjectController(QWidget* parent = nullptr);
    ~TemplateFileObjectController() override;

    // The template chosen in the list ("template").
    virtual QAVO_TemplatePtr templateObject() const;
    virtual void resetTemplatesList();
    virtual void revertToSavedTemplate();
    // Chooses the listed template of that file (the photo's orientation asked for it).
    virtual void setMatchingURL(const QUrl& templateFile);

Q_SIGNALS:
    void templateObjectChanged();
};
