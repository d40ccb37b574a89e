// A mutex of the bound threads library, and an ordered map guarded by one.
#pragma once
#include <map>
#include <pthread.h>

#include "passthru/common/thread_library.h"

class Lock {
public:
    Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    virtual ~Lock();

    void lock() { pthreads().mutex_lock(&mutex_); }
    void unlock() { pthreads().mutex_unlock(&mutex_); }

protected:
    pthread_mutex_t mutex_;
    bool initialised = false;
};

// Holds a `Lock` for a scope.
class LockGuard {
public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.lock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    ~LockGuard() { lock_.unlock(); }

private:
    Lock& lock_;
};

// An ordered map whose operations run only while its own mutex is held.
template <class K, class V>
class map_threadsafe : public Lock, public std::map<K, V> {
public:
    // The mapped value, or null when the key is absent.
    V lookup(const K& key)
    {
        LockGuard guard(*this);
        auto it = this->find(key);
        return it == this->end() ? V{} : it->second;
    }
    void insert_locked(const K& key, V value)
    {
        LockGuard guard(*this);
        (*this)[key] = value;
    }
    void erase_locked(const K& key)
    {
        LockGuard guard(*this);
        this->erase(key);
    }
};
