#pragma once
// How many descriptors the test process holds open, to show that a piece
// of code left none behind.
int OpenDescriptorCount();
