list(APPEND QUORVEL_TSAN_TESTS KyCore_test ResultChunkStore_test ContactAddWaiters_test FriendSearch_test
     PeerListeners_test UpnpController_test PeerThreadCaps_test KyCoreStatistics_test HttpAddressWaiters_test)
quorvel_add_test_folder(client quorvel_client)
# The process tests run the program itself.
if(TARGET client_client_process_test)
  target_compile_definitions(client_client_process_test PRIVATE QUORVEL_CLIENT_BINARY="$<TARGET_FILE:quorvel>")
  add_dependencies(client_client_process_test quorvel)
endif()
# The tests that reach a gateway through miniupnpc take its suppressions (tests/asan.supp).
foreach(name UpnpController_test KyCore_test)
  if(TARGET client_${name})
    target_compile_definitions(client_${name} PRIVATE QUORVEL_ASAN_SUPPRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/asan.supp")
  endif()
endforeach()
