// Spindrel, the keying service. Its socket listener is added with the service shell.
int main()
{
    return 0;
}
