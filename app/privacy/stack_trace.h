#pragma once
// The calling thread's stack as crash-report frames ({"function", "in_app"}), oldest
// call first. Empty where the platform offers no stack walk.
#include "core/json.h"

class StackTrace {
public:
    static Json captureFrames(int skip = 1, int maxFrames = 64);
};
