// Stands in for a launched program in the launching tests: appends one line with its process id
// and arguments (the first argument is the record file, given by the desktop entry) to the record
// file, then stays running until the test kills it, or a minute at most so nothing outlives a run.
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    if (FILE* record = std::fopen(argv[1], "a")) {
        std::fprintf(record, "%ld", long(::getpid()));
        for (int i = 2; i < argc; ++i)
            std::fprintf(record, "\t%s", argv[i]);
        std::fprintf(record, "\n");
        std::fclose(record);
    }
    for (int second = 0; second < 60; ++second)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
}
