#include "PrivilegedHelperProtocol.h"

#include <QtGlobal>

// Filled with the helper link.
void PrivilegedHelperProtocol::makeQAVOFolderWithReply(FolderReply reply)
{
    Q_UNUSED(reply);
}
