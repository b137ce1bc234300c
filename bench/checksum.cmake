# ComputeFileChecksum and FileHasher against md5sum on the same cached 1 GiB file (not run in CI).
quorvel_add_bench(checksum_bench ${CMAKE_CURRENT_LIST_DIR}/checksum_bench.cpp quorvel_base)
