// The portable math library's choice of vector path for the block forms of mathlib.h. Every
// path gives the same bits; the choice only changes the speed.
#pragma once

// The environment variable that forces one path by name (for tests); unset: the widest one
// this processor has.
constexpr const char* kVectorVariable = "BIDGP_VECTOR";

// The paths this build knows, widest last, as a null-terminated list of names.
const char* const* mathVectorPaths();
// Whether the processor can run the named path.
bool mathVectorSupported(const char* name);
// The path in force.
const char* mathVectorPath();
// Switches to the named path; false (and no change) when it is unknown or not supported.
bool mathSelectVectorPath(const char* name);
