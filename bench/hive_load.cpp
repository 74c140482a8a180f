// For the hive's figures: the settings' load that the tool's start-up does, in a program of
// its own, so that every load starts from a fresh heap as the tool's does. Prints the seconds
// it took.

#include "heap.h"
#include "registry.h"

#include <chrono>
#include <cstdio>

int main() {
    prepareHeap();
    const auto start = std::chrono::steady_clock::now();
    TRegistry registry;
    registry.OpenKey("\\SOFTWARE\\HALVERN");
    for (const char* name : {"FileName", "ComPort", "PortIndex"})
        registry.ReadString(name);
    registry.CloseKey();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.9f\n", took.count());
    return 0;
}
