# The web server's request parser, fed whole, byte by byte and in pieces.
quorvel_add_fuzzer(fuzz_web_request ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_web_request.cpp quorvel_webui)
