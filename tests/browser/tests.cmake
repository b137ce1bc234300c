# The sign-in from a real browser (headless Chromium through chromedriver),
# against the real client and the local service. Its screenshots land in
# ${CMAKE_BINARY_DIR}/tests/browser. Skipped when chromium is absent.
if(NOT QUORVEL_TSAN)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME browser.signin_browser_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/browser/signin_browser_test.py
      --client $<TARGET_FILE:quorvel>
      --service $<TARGET_FILE:quorvel-local-service>
      --demo-config $<TARGET_FILE:quorvel-demo-config>
      --certs ${QUORVEL_TEST_CERTS_DIR}
      --templates ${QUORVEL_TEMPLATES_DIR}
      --out ${CMAKE_BINARY_DIR}/tests/browser)
  set_tests_properties(browser.signin_browser_test PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  add_dependencies(quorvel_tests quorvel quorvel-local-service quorvel-demo-config quorvel_test_certs)
endif()
