# The web server's request parser, fed whole, byte by byte and in pieces.
quorvel_add_fuzzer(fuzz_web_request ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_web_request.cpp quorvel_webui)
# A friend's album contents written again for the pages.
quorvel_add_fuzzer(fuzz_album_contents ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_album_contents.cpp quorvel_webui)
# The statistics' CDATA sections on any text.
quorvel_add_fuzzer(fuzz_cdata ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_cdata.cpp quorvel_webui)
# The relay upstream's reply head: status, headers, redirects and length.
quorvel_add_fuzzer(fuzz_proxy_head ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_proxy_head.cpp quorvel_webui)
# Requests through the web interface's dispatch, with a fake client behind it.
quorvel_add_fuzzer(fuzz_web_dispatch ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_web_dispatch.cpp quorvel_webui)
# The download headers the relay makes of a friend's reply head.
quorvel_add_fuzzer(fuzz_proxy_download ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_proxy_download.cpp quorvel_webui)
