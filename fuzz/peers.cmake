quorvel_add_fuzzer(fuzz_history_file ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_history_file.cpp quorvel_peers)
quorvel_add_fuzzer(fuzz_nick ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_nick.cpp quorvel_peers)
quorvel_add_fuzzer(fuzz_browse_listing ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_browse_listing.cpp quorvel_peers)
quorvel_add_fuzzer(fuzz_album_list ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_album_list.cpp quorvel_peers)
# A user's database file made from a script and damage: opened, upgraded and read.
quorvel_add_fuzzer(fuzz_user_database ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_user_database.cpp quorvel_peers)
