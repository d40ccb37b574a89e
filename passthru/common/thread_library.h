// The POSIX-threads functions of the library, bound by name at run time from the threads library
// beside the registered interface library. Every thread, mutex and condition variable goes through them.
#pragma once
#include <pthread.h>
#include <string>

struct cThreadFunctions {
    int (*create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = nullptr;
    int (*join)(pthread_t, void**) = nullptr;
    int (*mutex_init)(pthread_mutex_t*, const pthread_mutexattr_t*) = nullptr;
    int (*mutex_lock)(pthread_mutex_t*) = nullptr;
    int (*mutex_unlock)(pthread_mutex_t*) = nullptr;
    int (*mutex_destroy)(pthread_mutex_t*) = nullptr;
    int (*condattr_init)(pthread_condattr_t*) = nullptr;
    int (*condattr_setclock)(pthread_condattr_t*, clockid_t) = nullptr;
    int (*condattr_destroy)(pthread_condattr_t*) = nullptr;
    int (*cond_init)(pthread_cond_t*, const pthread_condattr_t*) = nullptr;
    int (*cond_timedwait)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*) = nullptr;
    int (*cond_broadcast)(pthread_cond_t*) = nullptr;
    int (*cond_destroy)(pthread_cond_t*) = nullptr;
};

// The bound functions; valid once `load_pthreads` (or `bind_pthreads_from_process`) has succeeded.
const cThreadFunctions& pthreads();

// Binds the threads library once per process from the registered library folder; throws
// `valdraError` when it cannot be loaded or lacks a function.
void load_pthreads();

// `folder` + the threads library's file name.
std::wstring pthreads_path(const std::wstring& folder);

// Binds the functions from the process's own symbols: sanitizer builds (which must see every lock)
// and unit tests that link the core without a registry.
void bind_pthreads_from_process();

// Forgets the binding, so the next `load_pthreads` binds again (tests only).
void unbind_pthreads_for_tests();
