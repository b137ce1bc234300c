# The real server's threads, connections, time-outs and relays also run under TSan.
list(APPEND QUORVEL_TSAN_TESTS WebServer_test WebUI_test WebUISharing_test WebUIContacts_test ProxyResponse_test)
list(APPEND QUORVEL_TSAN_TESTS WebUITransfers_test)
list(APPEND QUORVEL_TSAN_TESTS WebUIStatus_test)
quorvel_add_test_folder(webui quorvel_webui)
# These tests talk TLS to an upstream with the certificates the build makes.
foreach(target webui_ProxyResponse_test webui_WebUITemplates_test)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE
      QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}" QUORVEL_OTHER_CERTS_DIR="${QUORVEL_OTHER_CERTS_DIR}")
    add_dependencies(${target} quorvel_test_certs)
  endif()
endforeach()
# The transfer pages' test fetches a page over TLS too.
if(TARGET webui_WebUITransfers_test)
  target_compile_definitions(webui_WebUITransfers_test PRIVATE QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
  add_dependencies(webui_WebUITransfers_test quorvel_test_certs)
endif()
