# The real server's threads, connections, time-outs and relays also run under TSan.
list(APPEND QUORVEL_TSAN_TESTS WebServer_test WebUI_test WebUISharing_test WebUIContacts_test ProxyResponse_test)
list(APPEND QUORVEL_TSAN_TESTS WebUITransfers_test)
list(APPEND QUORVEL_TSAN_TESTS WebUIStatus_test)
quorvel_add_test_folder(webui quorvel_webui)
# Some tests talk TLS to an upstream, or fetch a page over TLS, with the
# certificates the build makes.
if(TARGET webui_tests)
  target_compile_definitions(webui_tests PRIVATE
    QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}" QUORVEL_OTHER_CERTS_DIR="${QUORVEL_OTHER_CERTS_DIR}")
  add_dependencies(webui_tests quorvel_test_certs)
endif()
