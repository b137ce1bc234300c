# The time from close() of a written file to its notification, and a burst
# of 20k files, beside inotifywait watching the same tree in the same run.
quorvel_add_bench(watcher_bench ${CMAKE_CURRENT_SOURCE_DIR}/watcher_bench.cpp quorvel_shares)
target_sources(watcher_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
