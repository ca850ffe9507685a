#pragma once

#include <functional>

// Splits row work in bands over a fixed pool of worker threads (one per core). Each call blocks
// until every band is done; a call made from inside a band runs inline, so kernels may nest.
class BandRunner
{
public:
    // Runs body(firstRow, endRow) for consecutive bands covering [0, rows).
    static void run(int rows, int rowsPerBand, const std::function<void(int, int)>& body);
    static int workerCount();
};
