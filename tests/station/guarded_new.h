// This program's global operator new, which places one allocation of a chosen size, made on the
// arming thread, at the end of memory followed by a guard page: a std::vector built right after
// the arming faults on the first read past its end, in every build, where no sanitizer watches.
// Every other allocation is malloc's. Link guarded_new.cpp into the program to use it.
#ifndef PRODLINE_TESTS_STATION_GUARDED_NEW_H
#define PRODLINE_TESTS_STATION_GUARDED_NEW_H

#include <cstddef>

class GuardNextAllocation {
public:
    // The next allocation of exactly n bytes (n > 0) on this thread is the guarded one.
    explicit GuardNextAllocation(size_t n);
    ~GuardNextAllocation();
    GuardNextAllocation(const GuardNextAllocation &) = delete;
    GuardNextAllocation &operator=(const GuardNextAllocation &) = delete;

    // Whether the allocation was made: a fixture checks that it placed what it meant to.
    bool Placed() const;
};

#endif
