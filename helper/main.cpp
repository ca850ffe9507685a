// QAVO-Helper, the privileged helper. Its socket listener is added with the helper itself.
int main()
{
    return 0;
}
