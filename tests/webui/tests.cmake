# The real server's threads, connections and time-outs also run under TSan.
list(APPEND QUORVEL_TSAN_TESTS WebServer_test WebUI_test)
quorvel_add_test_folder(webui quorvel_webui)
