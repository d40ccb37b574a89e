/*
 * Creates and destroys the mutex through the bound threads library's functions.
 */
#include "passthru/common/lock.h"

Lock::Lock()
{
    pthreads().mutex_init(&mutex_, nullptr);
    initialised = true;
}

Lock::~Lock()
{
    initialised = false;
    pthreads().mutex_destroy(&mutex_);
}
