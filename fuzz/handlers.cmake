# The handlers of received messages, on whatever a peer or the server may send.
quorvel_add_fuzzer(fuzz_message_handlers ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_message_handlers.cpp quorvel_protocol)
