# The real server's threads, connections and time-outs also run under TSan.
list(APPEND QUORVEL_TSAN_TESTS WebServer_test WebUI_test)
quorvel_add_test_folder(webui quorvel_webui)
# The proxy's tests talk TLS to an upstream with the certificates the build makes.
if(TARGET webui_ProxyResponse_test)
  target_compile_definitions(webui_ProxyResponse_test PRIVATE
    QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}" QUORVEL_OTHER_CERTS_DIR="${QUORVEL_OTHER_CERTS_DIR}")
  add_dependencies(webui_ProxyResponse_test quorvel_test_certs)
endif()
