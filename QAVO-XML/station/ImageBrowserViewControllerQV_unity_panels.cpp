// The browser's layout, the customer information beside the grid, registration, the countdown and the
// browser's own controls.
// Compiled together: they share the browser's header set, whose parsing is most of a file's compile time.

#include "ImageBrowserViewControllerQV_layout.cpp"
#include "ImageBrowserViewControllerQV_customerinfo.cpp"
#include "ImageBrowserViewControllerQV_reginfo.cpp"
#include "ImageBrowserViewControllerQV_countdown.cpp"
#include "ImageBrowserViewControllerQV_scene.cpp"
