/*
 * The macros let a lock type, the data it guards or a function state a locking rule in its
 * declaration, and they go through QUORVEL_THREAD_ANNOTATION, so one compiler test switches them
 * together.
 */
#pragma once
// Clang's thread-safety attributes: the clang build checks them with
// -Wthread-safety; other compilers see nothing.
#if defined(__clang__)
#define QUORVEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORVEL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUORVEL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUORVEL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUORVEL_THREAD_ANNOTATION(guarded_by(x))
// Covers the data pointed to; the pointer itself needs GUARDED_BY.
#define PT_GUARDED_BY(x) QUORVEL_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QUORVEL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUORVEL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller holds the lock before the call and still after it, where ACQUIRE and RELEASE change
// what is held.
#define REQUIRES(...) QUORVEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QUORVEL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) QUORVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QUORVEL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QUORVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QUORVEL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) QUORVEL_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken.
#define TRY_ACQUIRE(...) QUORVEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QUORVEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) QUORVEL_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUORVEL_THREAD_ANNOTATION(no_thread_safety_analysis)
