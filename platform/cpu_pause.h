// A spinning thread's pause between two looks at a flag: it lets the core's other thread run and
// spares the memory bus, without giving up the processor.
#pragma once

namespace vz::platform {

inline void cpu_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#else
    asm volatile("" ::: "memory");
#endif
}

} // namespace vz::platform
