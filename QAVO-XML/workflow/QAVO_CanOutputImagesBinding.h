#pragma once

#include <QMetaObject>
#include <QPointer>

#include <functional>

class QObject;
class WorkflowViewControllerQV;

// Binds a controller's "canOutputImages" to the workflow controller's: the setter runs at once
// with the current value and again at every change, until unbound or either side goes. The package
// buttons and the print canvas enable their controls by it.
class QAVO_CanOutputImagesBinding
{
public:
    using Setter = std::function<void(bool canOutputImages)>;

    void bind(QObject* owner, WorkflowViewControllerQV* workflow, Setter setter);
    void unbind();
    bool isBound() const;

private:
    QMetaObject::Connection m_connection;
};
