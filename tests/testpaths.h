// Where a test program finds its data and the programs it starts: the compile commands name a
// path by a call, not by the path itself, so that a clone in another folder compiles the tests
// to the same objects and the compiler cache serves them.
#pragma once

// The path the build gave to name ("" when it gave none); defined in each program's own
// generated source.
const char *qzTestPath(const char *name);
