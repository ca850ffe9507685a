// qavo-watchdog: supervises the application whose process id it is given. The supervision itself
// is added with the watchdog and relaunch work; until then it ends at once.
int main()
{
    return 0;
}
