# A friend's album of 500 pictures: list, contents and every thumbnail over
# loopback, beside the same thumbnails made locally by the album code.
add_executable(albums_bench ${CMAKE_CURRENT_SOURCE_DIR}/albums_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp ${CMAKE_SOURCE_DIR}/tests/support/FakeEventLoop.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeControlChannel.cpp ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
target_link_libraries(albums_bench PRIVATE quorvel_client quorvel_local_service_lib)
target_compile_definitions(albums_bench PRIVATE QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
add_dependencies(albums_bench quorvel_test_certs)
