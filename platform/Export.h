#pragma once
// Marks a symbol the shared library exports to its clients.
#define KTO_EXPORT __attribute__((visibility("default")))
