# A friend's share of 100k files browsed end to end through the local
# service, beside bob's listing made alone and alice's reading of it alone.
add_executable(browse_e2e_bench ${CMAKE_CURRENT_SOURCE_DIR}/browse_e2e_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp ${CMAKE_SOURCE_DIR}/tests/support/FakeEventLoop.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeControlChannel.cpp ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
target_link_libraries(browse_e2e_bench PRIVATE quorvel_client quorvel_local_service_lib)
target_compile_definitions(browse_e2e_bench PRIVATE QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
add_dependencies(browse_e2e_bench quorvel_test_certs)
