// Compiles the test programs' shared precompiled header; it tests nothing.
#include <gtest/gtest.h>
