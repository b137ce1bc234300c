list(APPEND QUORVEL_TSAN_TESTS TransferHistoryDb_test TransferQueue_test TransferManager_test XferActionTarget_test
     TlsSocket_test PeerExchange_test PeerExchangeHostile_test TransferThreads_test TransferThreadsHostile_test
     TransferThreadsInOrder_test TransferSlots_test TransferScheduler_test HttpUploadThread_test)
list(APPEND QUORVEL_TSAN_TESTS TransferLists_test)
quorvel_add_test_folder(transfer quorvel_transfer)
# The TLS tests use the transfer certificate and the CAs the build makes; the
# cipher's vector was made once with libmcrypt and is kept as data.
if(TARGET transfer_tests)
  target_compile_definitions(transfer_tests PRIVATE
    QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}" QUORVEL_OTHER_CERTS_DIR="${QUORVEL_OTHER_CERTS_DIR}"
    QUORVEL_TRANSFER_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/transfer/data")
  add_dependencies(transfer_tests quorvel_test_certs)
endif()
