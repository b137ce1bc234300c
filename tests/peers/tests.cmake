list(APPEND QUORVEL_TSAN_TESTS KyContactListReload_test BrowseDbLocks_test BrowseDbTotals_test BrowseDbListing_test BrowseDbParse_test BrowseDbToMe_test)
quorvel_add_test_folder(peers quorvel_peers quorvel_shares)
# The listings beside the test, found wherever the test runs (__FILE__ may be relative to the build).
if(TARGET peers_BrowseDbParse_test)
  target_compile_definitions(peers_BrowseDbParse_test PRIVATE QUORVEL_PEERS_LISTINGS="${CMAKE_CURRENT_SOURCE_DIR}/peers/listings")
endif()
