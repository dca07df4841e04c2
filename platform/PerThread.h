#pragma once

// Internal to the platform layer: state that each thread keeps for itself.

#include <memory>

namespace platform::detail {

// Whether the calling thread is the process's main thread.
bool OnMainThread();

// The calling thread's object of type T, made by `make` on first use. The
// main thread's is never destroyed: completions dispatched late in the process
// and the destructors of static objects may still reach it. Another thread's
// is destroyed when that thread ends, before whatever `make` itself used per
// thread (which was made first).
template <typename T, typename Make>
T& PerThread(Make make)
{
    thread_local T* t_object = nullptr;
    if (t_object)
        return *t_object;
    std::unique_ptr<T> made = make();
    thread_local std::unique_ptr<T> t_owned;
    if (OnMainThread()) {
        [[maybe_unused]] static T* kept = nullptr;
        kept = made.release();
        t_object = kept;
    } else {
        t_owned = std::move(made);
        t_object = t_owned.get();
    }
    return *t_object;
}

} // namespace platform::detail
