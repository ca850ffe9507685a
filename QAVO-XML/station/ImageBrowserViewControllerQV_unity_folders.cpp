// The browser's hot folders, intake, today's folder, the working day, the lists and previews.
// Compiled together: they share the browser's header set, whose parsing is most of a file's compile time.

#include "ImageBrowserViewControllerQV_hotfolder.cpp"
#include "ImageBrowserViewControllerQV_intake.cpp"
#include "ImageBrowserViewControllerQV_todaysfolder.cpp"
#include "ImageBrowserViewControllerQV_workingday.cpp"
#include "ImageBrowserViewControllerQV_lists.cpp"
#include "ImageBrowserViewControllerQV_preview.cpp"
