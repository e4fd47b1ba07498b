// Allocation-failure injection and accounting for the heap blocks that libprodline.so takes.
// The test executable replaces malloc and free (forwarding to the C library's allocator);
// only calls made from inside libprodline.so are counted, failed or tracked. Not available
// under a sanitizer, whose runtime owns the allocator: tests skip then.
#ifndef PRODLINE_TESTS_ALLOC_FAULT_H
#define PRODLINE_TESTS_ALLOC_FAULT_H

#include <cstddef>

namespace allocfault {

bool Available();
// From now on, the nth allocation (1-based) that the library makes fails; 0 fails none.
// Also restarts the counts below.
void FailAt(int nth);
int Allocations();       // allocations the library asked for since FailAt, failed ones included
size_t LargestRequest(); // the largest size the library asked for since FailAt
// Blocks that the library allocated since FailAt and that nobody has freed yet.
int Outstanding();
void Reset();

} // namespace allocfault

#endif
