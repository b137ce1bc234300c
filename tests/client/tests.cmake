list(APPEND QUORVEL_TSAN_TESTS KyCore_test ResultChunkStore_test ContactAddWaiters_test FriendSearch_test
     PeerListeners_test UpnpController_test PeerThreadCaps_test KyCoreStatistics_test HttpAddressWaiters_test)
quorvel_add_test_folder(client quorvel_client)
# The process tests run the program itself. The tests that reach a gateway
# through miniupnpc take its suppressions (tests/asan.supp), given to ASan by
# client/AsanDefaultOptions.cpp.
if(TARGET client_tests)
  target_sources(client_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/client/AsanDefaultOptions.cpp)
  target_compile_definitions(client_tests PRIVATE QUORVEL_CLIENT_BINARY="$<TARGET_FILE:quorvel>"
    QUORVEL_ASAN_SUPPRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/asan.supp"
    # The pages' templates come from a web host over TLS with the test CA's certificate.
    QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
  add_dependencies(client_tests quorvel quorvel_test_certs)
endif()
