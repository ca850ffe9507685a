// The browser's marking, renaming, bulk settings and the links to the recorder and registration browser.
// Compiled together: they share the browser's header set, whose parsing is most of a file's compile time.

#include "ImageBrowserViewControllerQV_marking.cpp"
#include "ImageBrowserViewControllerQV_renaming.cpp"
#include "ImageBrowserViewControllerQV_settings.cpp"
#include "ImageBrowserViewControllerQV_links.cpp"
