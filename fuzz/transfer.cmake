# The peer transfer exchange's frames as a friend's client sends them.
quorvel_add_fuzzer(fuzz_transfer_wire ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_transfer_wire.cpp quorvel_transfer)
# The transfer files of earlier releases.
quorvel_add_fuzzer(fuzz_transfer_legacy ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_transfer_legacy.cpp quorvel_transfer)
