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

# Sign-in against the local service beside a bare TLS sign-on round trip and a database open.
add_executable(client_signin_bench ${CMAKE_CURRENT_SOURCE_DIR}/client_signin_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeEnv.cpp ${CMAKE_SOURCE_DIR}/tests/support/FakeEventLoop.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeControlChannel.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
target_link_libraries(client_signin_bench PRIVATE quorvel_client quorvel_local_service_lib)
target_compile_definitions(client_signin_bench PRIVATE QUORVEL_TEST_CERTS_DIR="${QUORVEL_TEST_CERTS_DIR}")
add_dependencies(client_signin_bench quorvel_test_certs)
