quorvel_add_fuzzer(fuzz_control_request ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_control_request.cpp quorvel_client)
quorvel_add_fuzzer(fuzz_update_manifest ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_update_manifest.cpp quorvel_client)
quorvel_add_fuzzer(fuzz_http_reply ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_http_reply.cpp quorvel_client)
# A friend's album contents scanned for the thumbnails to fetch.
quorvel_add_fuzzer(fuzz_album_entries ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_album_entries.cpp quorvel_client)
# The order and numbers of the pieces of friends' answers, received and sent.
quorvel_add_fuzzer(fuzz_answer_chunks ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_answer_chunks.cpp quorvel_client)
# Download paths built from a friend's file path, nick and album item names.
quorvel_add_fuzzer(fuzz_download_paths ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_download_paths.cpp quorvel_client)
