// The browser's customer sessions, sittings, codes, the queue and finding customers.
// Compiled together: they share the browser's header set, whose parsing is most of a file's compile time.

#include "ImageBrowserViewControllerQV_customer.cpp"
#include "ImageBrowserViewControllerQV_codes.cpp"
#include "ImageBrowserViewControllerQV_sitting.cpp"
#include "ImageBrowserViewControllerQV_ending.cpp"
#include "ImageBrowserViewControllerQV_queue.cpp"
#include "ImageBrowserViewControllerQV_find.cpp"
#include "ImageBrowserViewControllerQV_groups.cpp"
