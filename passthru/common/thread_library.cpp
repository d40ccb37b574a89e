/*
 * Fills one table with thirteen pthread functions, looked up either in the process itself or in a
 * threads library kept beside the registered interface library. pthreads() hands that table to
 * Lock and the other users. Lookups go into a local table, which is copied in only when every
 * symbol resolved. A failed load throws and leaves the earlier table and flag as they were. Once a
 * load succeeds, later loads return at once.
 */
#include "passthru/common/thread_library.h"

#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/settings.h"
#include "passthru/common/text.h"
#include "platform/library_loader.h"

namespace {

// Never destroyed: reader threads and locks may use the functions until the process ends.
cThreadFunctions bound_functions;
bool pthread_bound = false;

template <class Lookup>
bool bind_all(cThreadFunctions& f, Lookup lookup)
{
    bool all = true;
    // Each result is cast to its slot's pointer type. A null result clears `all`, but the
    // remaining names are still looked up.
    auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(lookup(name));
        all = all && slot != nullptr;
    };
    bind(f.create, "pthread_create");
    bind(f.join, "pthread_join");
    bind(f.mutex_init, "pthread_mutex_init");
    bind(f.mutex_lock, "pthread_mutex_lock");
    bind(f.mutex_unlock, "pthread_mutex_unlock");
    bind(f.mutex_destroy, "pthread_mutex_destroy");
    bind(f.condattr_init, "pthread_condattr_init");
    bind(f.condattr_setclock, "pthread_condattr_setclock");
    bind(f.condattr_destroy, "pthread_condattr_destroy");
    bind(f.cond_init, "pthread_cond_init");
    bind(f.cond_timedwait, "pthread_cond_timedwait");
    bind(f.cond_broadcast, "pthread_cond_broadcast");
    bind(f.cond_destroy, "pthread_cond_destroy");
    return all;
}

} // namespace

const cThreadFunctions& pthreads()
{
    return bound_functions;
}

std::wstring pthreads_path(const std::wstring& folder)
{
    return folder + to_wide(VZ_THREADS_LIBRARY_NAME);
}

void bind_pthreads_from_process()
{
    cThreadFunctions functions;
    if (!bind_all(functions, [](const char* name) { return vz::platform::process_symbol(name); }))
        throw valdraError(nullptr) << L"Failed to bind the threads functions of the process";
    // Copied in only after every symbol resolved.
    bound_functions = functions;
    pthread_bound = true;
}

void load_pthreads()
{
    if (pthread_bound)
        return;
#if defined(VZ_BIND_THREADS_FROM_PROCESS)
    // A sanitizer build must see every lock: bind the process's own (intercepted) functions.
    bind_pthreads_from_process();
#else
    // Throws when the registration is missing. A FunctionLibrary value without a separator gives
    // an empty folder, so only the bare library name is loaded.
    const std::wstring path = pthreads_path(registry_function_library_folder());
    auto library = vz::platform::LoadedLibrary::load(to_narrow(path));
    cThreadFunctions functions;
    if (!library.loaded() ||
        !bind_all(functions, [&](const char* name) { return library.symbol(name); }))
        throw valdraError(nullptr) << wformat_of(L"Failed to load %s", to_wide(VZ_THREADS_LIBRARY_NAME));
    bound_functions = functions;
    // The threads library stays loaded until the process ends.
    library.release();
    pthread_bound = true;
#endif
}

void unbind_pthreads_for_tests()
{
    // Only the flag is cleared. The table stays, so existing locks keep working until the next
    // load rebinds it.
    pthread_bound = false;
}
