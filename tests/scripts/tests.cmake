# scripts/run's handling of a build folder made elsewhere.
add_test(NAME scripts.run_build COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/run_build_test.sh ${CMAKE_SOURCE_DIR}
                                           ${CMAKE_BINARY_DIR})
set_tests_properties(scripts.run_build PROPERTIES TIMEOUT 300)
