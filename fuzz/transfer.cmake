# The peer transfer exchange's frames as a friend's client sends them.
quorvel_add_fuzzer(fuzz_transfer_wire ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_transfer_wire.cpp quorvel_transfer)
# The transfer files of earlier releases.
quorvel_add_fuzzer(fuzz_transfer_legacy ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_transfer_legacy.cpp quorvel_transfer)
# The HTTP transfer port's request head, its relay query and the decrypted request.
quorvel_add_fuzzer(fuzz_http_port_request ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_http_port_request.cpp quorvel_transfer)
