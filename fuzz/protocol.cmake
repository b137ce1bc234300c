# Block framing and Wire decoding of what the service's server sends.
quorvel_add_fuzzer(fuzz_wire_blocks ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_wire_blocks.cpp quorvel_protocol)
# A piece of a friend's search answer.
quorvel_add_fuzzer(fuzz_search_chunk ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_search_chunk.cpp quorvel_protocol)
