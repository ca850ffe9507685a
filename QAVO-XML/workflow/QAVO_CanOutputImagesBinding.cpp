/*
 * Keeps one signal connection to the workflow controller: bind() drops the former one, connects
 * with the owner as context, then passes the current value; a null argument leaves it unbound.
 */
#include "QAVO_CanOutputImagesBinding.h"

#include "WorkflowViewControllerQV.h"

void QAVO_CanOutputImagesBinding::bind(QObject* owner, WorkflowViewControllerQV* workflow, Setter setter)
{
    unbind();
    if (!owner || !workflow || !setter)
        return;
    m_connection = QObject::connect(workflow, &WorkflowViewControllerQV::canOutputImagesChanged, owner, setter);
    setter(workflow->canOutputImages());
}

void QAVO_CanOutputImagesBinding::unbind()
{
    QObject::disconnect(m_connection);
    m_connection = {};
}

bool QAVO_CanOutputImagesBinding::isBound() const
{
    return static_cast<bool>(m_connection);
}
