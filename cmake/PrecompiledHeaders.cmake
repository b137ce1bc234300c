# Precompiled headers for the test command's clang builds (QUORVEL_PCH). Most
# of an unoptimised build's time goes to parsing the same standard library,
# Boost.Asio and GoogleTest headers for every file; with these they are parsed
# once for each library and once for all test programs. A newcomer's build
# leaves them off: nothing here changes what the code means.
set(QUORVEL_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <deque> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
  <unordered_map> <vector>
  <boost/asio.hpp>)

if(QUORVEL_PCH)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVEL_PCH is meant for the clang builds of the test command")
  endif()
  # Without the time stamp in the header ccache can keep what was compiled with it.
  add_compile_options(-Xclang -fno-pch-timestamp)
endif()

# Each library parses the headers once for its own files.
function(quorvel_precompile_library target)
  if(QUORVEL_PCH)
    target_precompile_headers(${target} PRIVATE ${QUORVEL_PCH_HEADERS})
  endif()
endfunction()
