// The browser's grid, keys, menus and the screen saver.
// Compiled together: they share the browser's header set, whose parsing is most of a file's compile time.

#include "ImageBrowserViewControllerQV_grid.cpp"
#include "ImageBrowserViewControllerQV_keys.cpp"
#include "ImageBrowserViewControllerQV_menus.cpp"
#include "ImageBrowserViewControllerQV_screensaver.cpp"
