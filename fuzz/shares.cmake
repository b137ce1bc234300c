quorvel_add_fuzzer(fuzz_friend_paths ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_friend_paths.cpp quorvel_shares)
quorvel_add_fuzzer(fuzz_browse_xml ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_browse_xml.cpp quorvel_shares)
quorvel_add_fuzzer(fuzz_picture ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_picture.cpp quorvel_shares)
