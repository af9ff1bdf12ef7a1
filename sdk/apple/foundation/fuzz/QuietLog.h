#pragma once

// Foundation fuzz targets drop NSLog lines: refused input logs on every run.
#include "sdk/apple/foundation/NSLog.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    NSLogSetCapture([](const std::string&) {});
    return 0;
}
