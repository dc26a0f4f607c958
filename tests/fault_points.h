// The controls of the test-only plug-in builds with fault points (see fault_points.cpp).
#pragma once

// What the armed call was, once it has failed.
enum FaultKind {
    kFaultNone = 0,
    kFaultAllocation = 1,
    kFaultOpen = 2,
    kFaultWrite = 3,
    kFaultFlush = 4,
    kFaultClose = 5,
};

extern "C" {
// Makes the call-th allocation or stdio call from now on (counting from 0) fail; -1 makes none
// fail. Clears what the previous arming recorded.
using FaultArmFn = void (*)(long call);
// The kind of the fault that fired since arming, or kFaultNone.
using FaultFiredFn = int (*)();
// How many files the library had begun to open when the fault fired (0: none yet).
using FaultFileFn = int (*)();
// How many fault points the library passed since arming.
using FaultCallsFn = long (*)();
}
