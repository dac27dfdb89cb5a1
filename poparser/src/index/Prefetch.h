// A hint to start loading memory that the index will read soon; no effect where the
// compiler offers none.
#pragma once

namespace poparser::detail {

inline void Prefetch(const void* p)
{
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

} // namespace poparser::detail
