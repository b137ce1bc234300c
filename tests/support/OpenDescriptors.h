#pragma once
// The descriptors the test process holds open: how many, to show that a
// piece of code left none behind, and the other end of a loopback TCP
// connection when this process holds both.
int OpenDescriptorCount();

// The descriptor of this process that is the other end of fd's IPv4
// connection; -1 when there is none.
int OtherEndOf(int fd);
