#pragma once

#include <functional>

// What the daily relaunch asks of the processor's job queue: ending the process in the middle of a
// job would restart that job from its start and print it twice. The job queue sets both hooks
// (QAVO::setJobActivity); without them no job is ever in progress. Both are called on the main thread.
struct QAVO_JobActivity
{
    // True while a job is being processed and has not yet been filed into Completed or Failed.
    std::function<bool()> isProcessingJob;
    // Runs `filed` once, on the main queue, after the job in progress has been filed. The queue
    // should also hold back its next job while QAVO::isAutoRelaunchPending() answers true.
    std::function<void(std::function<void()> filed)> whenJobFiled;
};
