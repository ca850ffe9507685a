// archnudge: its only task on the original platform was to make the system offer to install an
// x86_64 translation layer. Nothing needs that here; it logs its one line and ends.
#include <cstdio>

int main()
{
    std::fputs("Did Run\n", stderr);
    return 0;
}
