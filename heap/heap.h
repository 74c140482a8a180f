#pragma once
// How the process's heap takes memory from the system.

// Called first thing in main(), before any window exists. Start-up allocates megabytes in
// thousands of small pieces, and a window's first paint fills a buffer of more than one;
// where the first touch of each fresh 4 KB page is costly (virtual machines), a heap backed
// by 2 MB pages takes one fault where it took five hundred. Where the system grants no huge
// pages, the heap only grows in larger steps.
void prepareHeap();
