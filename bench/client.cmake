# Start-up time and idle memory of the client program beside the local service's.
add_executable(client_startup_bench ${CMAKE_CURRENT_SOURCE_DIR}/client_startup_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/ClientProcess.cpp ${CMAKE_SOURCE_DIR}/tests/support/ClientLog.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FileFixtures.cpp ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
target_link_libraries(client_startup_bench PRIVATE quorvel_base)
target_compile_definitions(client_startup_bench PRIVATE
  QUORVEL_CLIENT_BINARY="$<TARGET_FILE:quorvel>"
  QUORVEL_SERVICE_BINARY="$<TARGET_FILE:quorvel-local-service>"
  QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
add_dependencies(client_startup_bench quorvel quorvel-local-service quorvel_test_certs)
