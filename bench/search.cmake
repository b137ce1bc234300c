# A friend searched end to end through the local service, beside the
# friend's search alone and the storing of its files alone; a folder of
# 10,000 files listed by "/908" beside the browse database's listing alone.
add_executable(search_bench ${CMAKE_CURRENT_SOURCE_DIR}/search_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp ${CMAKE_SOURCE_DIR}/tests/support/FakeEventLoop.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeControlChannel.cpp ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/HttpTestClient.cpp)
target_link_libraries(search_bench PRIVATE quorvel_client quorvel_local_service_lib)
target_compile_definitions(search_bench PRIVATE QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
add_dependencies(search_bench quorvel_test_certs)
