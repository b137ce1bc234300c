list(APPEND QUORVEL_TSAN_TESTS KyCore_test ResultChunkStore_test ContactAddWaiters_test FriendSearch_test
     PeerListeners_test PeerThreadCaps_test)
quorvel_add_test_folder(client quorvel_client)
# The process tests run the program itself.
if(TARGET client_client_process_test)
  target_compile_definitions(client_client_process_test PRIVATE QUORVEL_CLIENT_BINARY="$<TARGET_FILE:quorvel>")
  add_dependencies(client_client_process_test quorvel)
endif()
