list(APPEND QUORVEL_TSAN_TESTS KyContactListReload_test BrowseDbLocks_test BrowseDbTotals_test BrowseDbListing_test
     BrowseDbParse_test BrowseDbToMe_test)
quorvel_add_test_folder(peers quorvel_peers quorvel_shares)
# The parse tests read their listings from the source tree: __FILE__ is no
# guide, since ccache's base folder makes it relative to the build folder.
if(TARGET peers_tests)
  target_compile_definitions(peers_tests PRIVATE QUORVEL_PEERS_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/peers")
endif()
