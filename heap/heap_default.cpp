#include "heap.h"

// Elsewhere the allocator's own way of growing the heap stands.
void prepareHeap() {}
